/*
 * Shows a modal box and turns whatever ends it into one of the answers of its kind. messageBox
 * tries an installed handler first, then checks the kind, then chooses between stderr and a GTK
 * dialog. The handler and the pending auto-answer are plain globals without a lock. An auto-answer
 * must be set before the box opens, because it is picked up just before the dialog runs.
 */
#include "platform/MessageBox.h"

#include "platform/GtkHelpers.h"
#include "platform/Toolkit.h"
#include "platform/Utf8.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace platform {

namespace {

MessageBoxHandler g_messageBoxHandler = nullptr;
std::string g_autoAnswer;

struct Button
{
    const char* label;
    const char* answer;   // the name the auto-answer hook uses
    int response;
};

struct BoxKind
{
    Button buttons[3];
    int count;
    int dismissal;   // the close box, Escape and anything unexpected
};

// Indexed by kind. Responses count from 1 in button order, and the dismissal is the last button's
// response. GTK's own responses are negative, so they cannot be mistaken for a button.
const BoxKind kBoxKinds[] = {
    {{{"_OK", "ok", 1}}, 1, 1},
    {{{"_OK", "ok", 1}, {"_Cancel", "cancel", 2}}, 2, 2},
    {{{"_Yes", "yes", 1}, {"_No", "no", 2}}, 2, 2},
    {{{"_Yes", "yes", 1}, {"_No", "no", 2}, {"_Cancel", "cancel", 3}}, 3, 3},
    {{{"_Retry", "retry", 1}, {"_Cancel", "cancel", 2}}, 2, 2},
};
constexpr int kBoxKindCount = int(sizeof(kBoxKinds) / sizeof(kBoxKinds[0]));

// Arms the test hook on a dialog about to be run; it fires once, when the dialog is mapped.
void armAutoAnswer(GtkWidget* dialog, const Button* buttons, int count)
{
    if (g_autoAnswer.empty())
        return;
    // Taken and cleared before the dialog runs, so one setting answers one dialog and a later box
    // waits for the user.
    std::string answer = g_autoAnswer;
    g_autoAnswer.clear();
    std::vector<Button> choices(buttons, buttons + count);
    // Has to be armed before gtk_dialog_run, which blocks; the action then fires from the loop
    // inside it. The lambda holds its own copies of the answer and the buttons.
    gtk::runWhenMapped(dialog, [answer, choices](GtkWidget* shown) {
        GtkWidget* button = nullptr;
        for (const Button& candidate : choices) {
            if (answer == candidate.answer)
                button = gtk_dialog_get_widget_for_response(GTK_DIALOG(shown), candidate.response);
        }
        if (button) {
            gtk_button_clicked(GTK_BUTTON(button));
        } else {
            if (answer != "close")
                std::fprintf(stderr, "dialog auto-answer: no button '%s', closing\n", answer.c_str());
            gtk_window_close(GTK_WINDOW(shown));
        }
    });
}

void printBox(const std::string& caption, const std::string& text)
{
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
}

int headlessBox(const std::string& caption, const std::string& text, const BoxKind& kind)
{
    printBox(caption, text);
    return kind.dismissal;
}

int toolkitBox(const std::string& caption, const std::string& text, const BoxKind& kind)
{
    // Passing the text through "%s" keeps a percent sign in it from being read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE,
                                               "%s", toUtf8(text).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), toUtf8(caption).c_str());
    for (int i = 0; i < kind.count; ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), kind.buttons[i].label, kind.buttons[i].response);
    // Enter presses the first button.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kind.buttons[0].response);
    armAutoAnswer(dialog, kind.buttons, kind.count);

    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    gtk::drainEvents();

    // Closing a Yes/No/Cancel box gives a negative response that matches no button, so the result
    // is its dismissal, 3.
    for (int i = 0; i < kind.count; ++i) {
        if (response == kind.buttons[i].response)
            return response;
    }
    return kind.dismissal;
}

} // namespace

int messageBox(const std::string& caption, const std::string& text, int kind)
{
    // Asked before the kind is checked, so a handler also sees kinds outside the table.
    if (g_messageBoxHandler)
        return g_messageBoxHandler(caption.c_str(), text.c_str(), kind);
    if (kind < 0 || kind >= kBoxKindCount)
        return 1;
    if (!uiAvailable())
        return headlessBox(caption, text, kBoxKinds[kind]);
    return toolkitBox(caption, text, kBoxKinds[kind]);
}

int errorBox(const std::string& caption, const std::string& text)
{
    // Headless, the box itself prints; a handler replaces the whole box.
    if (!g_messageBoxHandler && uiAvailable())
        printBox(caption, text);
    return messageBox(caption, text, 0);
}

MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler)
{
    MessageBoxHandler previous = g_messageBoxHandler;
    g_messageBoxHandler = handler;
    return previous;
}

void setDialogAutoAnswer(const std::string& answer)
{
    g_autoAnswer = answer;
}

} // namespace platform
