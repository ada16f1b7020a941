/*
 * Shows modal GTK dialogs and blocks until they are answered: file and folder choosers, and
 * dialogs laid out from a DialogRecord. A file request becomes a FileChooserSetup, which goes to
 * the installed chooser handler or else to a real chooser; a path chosen for saving may then get a
 * default extension. A record's dialog copies its controls back into the record when the button
 * with id 1 is clicked. Handler and hook queue are globals, and a hook must be queued before the
 * call that shows its dialog, because that call returns after the dialog has ended.
 */
#include "platform/Dialogs.h"

#include "platform/Files.h"
#include "platform/GtkHelpers.h"
#include "platform/Toolkit.h"
#include "platform/Utf8.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <deque>

#include <gtk/gtk.h>

namespace platform {

namespace {

// While set, it answers in place of the real choosers, and it is asked before the UI check, so it
// also works headless.
ChooserHandler g_chooserHandler = nullptr;
// Used up from the front, one for each armHook call.
std::deque<std::function<void(void*)>> g_dialogHooks;

bool isWildcard(const std::string& extension)
{
    return extension.find_first_of("*?") != std::string::npos;
}

std::string slashes(std::string path)
{
    for (char& c : path) {
        if (c == '\\')
            c = '/';
    }
    return path;
}

// rest taken relative to folder, unless it is absolute.
std::string resolvePath(const std::string& folder, const std::string& rest)
{
    if (rest.empty())
        return folder;
    if (rest[0] == '/')
        return rest;
    return joinPath(folder, rest);
}

std::string workingDirectory()
{
    std::string cwd;
    return getCurrentDirectory(cwd) ? cwd : ".";
}

// Test hooks.

void armHook(GtkWidget* dialog)
{
    if (g_dialogHooks.empty())
        return;
    // The hook leaves the queue before it runs and the lambda below holds its own copy, so a hook
    // may queue further ones.
    std::function<void(void*)> hook = std::move(g_dialogHooks.front());
    g_dialogHooks.pop_front();
    // A chooser run again after the overwrite question is still on screen; the action then
    // runs at once from the idle loop.
    gtk::runWhenMapped(dialog, [hook](GtkWidget* shown) { hook(shown); });
}

// Runs a dialog that belongs to this file and destroys it, so that it has gone before the
// caller continues.
void finish(GtkWidget* dialog)
{
    gtk_widget_destroy(dialog);
    gtk::drainEvents();
}

// File chooser.

bool askOverwrite(GtkWidget* chooser, const std::string& path)
{
    const char* slash = std::strrchr(path.c_str(), '/');
    std::string name = slash ? slash + 1 : path;
    // The chooser is the parent, so the question stays above it and goes away with it.
    GtkWidget* question = gtk_message_dialog_new(GTK_WINDOW(chooser), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                 GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO,
                                                 "A file named \"%s\" already exists. Do you want to replace it?",
                                                 toUtf8(name).c_str());
    armHook(question);
    int response = gtk_dialog_run(GTK_DIALOG(question));
    finish(question);
    // Closing the question without an answer counts as no.
    return response == GTK_RESPONSE_YES;
}

// The filter is returned with a floating reference, which the chooser takes over when it is added;
// the caller does not free it.
GtkFileFilter* makeFilter(const FileChooserSetup& setup)
{
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, toUtf8(setup.filterName).c_str());
    gtk_file_filter_add_pattern(filter, setup.pattern.c_str());
    return filter;
}

std::string chosenFilename(GtkWidget* chooser)
{
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    if (!name)
        return std::string();
    std::string result = name;
    g_free(name);
    return result;
}

std::string runFileChooser(const FileDialogRequest& request, const FileChooserSetup& setup)
{
    GtkFileChooserAction action = setup.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWidget* chooser = gtk_file_chooser_dialog_new(toUtf8(setup.title).c_str(), GTK_WINDOW(request.owner), action,
                                                     "_Cancel", GTK_RESPONSE_CANCEL,
                                                     setup.save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
    gtk_file_chooser_set_local_only(files, TRUE);
    // GTK asks about the name as the user typed it. A name that is changed afterwards by the
    // default extension is checked in the loop below.
    if (setup.save)
        gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    gtk_file_chooser_add_filter(files, makeFilter(setup));
    if (!setup.folder.empty())
        gtk_file_chooser_set_current_folder(files, setup.folder.c_str());
    if (setup.save && !setup.name.empty())
        gtk_file_chooser_set_current_name(files, toUtf8(setup.name).c_str());
    // When opening, an existing initial file is selected in the chooser; a name that does not
    // exist is dropped and just the folder is shown.
    std::string initialPath = resolvePath(setup.folder, setup.name);
    if (!setup.save && !setup.name.empty() && pathExists(initialPath))
        gtk_file_chooser_set_filename(files, initialPath.c_str());

    std::string result;
    // Runs again solely when the user declines to replace a completed name. Typing "a" with
    // extension "txt" while a.txt exists asks about a.txt; on no, the same chooser comes back.
    // Each round arms a hook, so that sequence uses three: chooser, question, chooser.
    for (;;) {
        armHook(chooser);
        int response = gtk_dialog_run(GTK_DIALOG(chooser));
        if (response != GTK_RESPONSE_ACCEPT)
            break;
        std::string path = chosenFilename(chooser);
        if (path.empty())
            break;
        // A path that does not exist ends an open request with an empty result, the same as
        // cancelling.
        if (!setup.save) {
            if (pathExists(path))
                result = path;
            break;
        }
        std::string completed = withDefaultExtension(path, request.extension);
        // The chooser asked only about the name as typed.
        if (completed != path && pathExists(completed) && !askOverwrite(chooser, completed))
            continue;
        result = completed;
        break;
    }
    finish(chooser);
    return result;
}

// Dialogs from records.

struct DialogWidgets
{
    DialogRecord* record;
    GtkWidget* dialog;
    std::vector<GtkWidget*> widgets;   // one per control
};

// Relies on widgets[i] belonging to controls[i], and must run while the dialog still exists.
// Labels and buttons have nothing to read. A drop-down with no active entry gives -1.
void readBack(DialogWidgets& state)
{
    for (size_t i = 0; i < state.record->controls.size(); ++i) {
        DialogControl& control = state.record->controls[i];
        GtkWidget* widget = state.widgets[i];
        switch (control.kind) {
        case DialogControl::CheckBox:
            control.checked = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget));
            break;
        case DialogControl::Edit:
            control.editText = gtk_entry_get_text(GTK_ENTRY(widget));
            break;
        case DialogControl::DropDown:
            control.selection = gtk_combo_box_get_active(GTK_COMBO_BOX(widget));
            break;
        default:
            break;
        }
    }
}

// One is allocated per button and owned by its signal connection. The state it points to lives on
// runDialog's stack, which works because the dialog is destroyed before runDialog returns.
struct ButtonClick
{
    DialogWidgets* state;
    int id;
};

void onDialogButton(GtkButton*, gpointer data)
{
    ButtonClick* click = static_cast<ButtonClick*>(data);
    // Id 1 accepts, so the values are read before the response ends the dialog's loop. Id 2 leaves
    // the record as it was, and other ids leave the dialog open.
    if (click->id == 1) {
        readBack(*click->state);
        gtk_dialog_response(GTK_DIALOG(click->state->dialog), 1);
    } else if (click->id == 2) {
        gtk_dialog_response(GTK_DIALOG(click->state->dialog), 2);
    }
}

// GLib calls this when the connection goes away, which happens when the button is destroyed.
void freeButtonClick(gpointer data, GClosure*)
{
    delete static_cast<ButtonClick*>(data);
}

GtkWidget* makeControl(const DialogControl& control)
{
    std::string text = toUtf8(control.text);
    switch (control.kind) {
    case DialogControl::Label: {
        GtkWidget* label = gtk_label_new(text.c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
        return label;
    }
    case DialogControl::Button:
        return gtk_button_new_with_label(text.c_str());
    case DialogControl::CheckBox: {
        GtkWidget* check = gtk_check_button_new_with_label(text.c_str());
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), control.checked);
        return check;
    }
    case DialogControl::Edit: {
        GtkWidget* entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(entry), toUtf8(control.editText).c_str());
        return entry;
    }
    case DialogControl::DropDown: {
        GtkWidget* combo = gtk_combo_box_text_new();
        for (const std::string& entry : control.entries)
            gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), toUtf8(entry).c_str());
        // A negative selection leaves the drop-down with no active entry.
        if (control.selection >= 0)
            gtk_combo_box_set_active(GTK_COMBO_BOX(combo), control.selection);
        return combo;
    }
    }
    // Reached for a kind outside the cases above: an empty label keeps one widget per control, as
    // readBack needs.
    return gtk_label_new("");
}

// Average character width and line height of the dialog's font, in pixels.
void fontUnits(GtkWidget* dialog, const DialogRecord& record, int& charWidth, int& charHeight)
{
    std::string family = record.fontName.empty() ? std::string("Sans") : record.fontName;
    PangoFontDescription* font = pango_font_description_from_string(family.c_str());
    // Pango sizes are in 1/PANGO_SCALE of a point, and the metrics below come back in the same
    // fraction of a pixel. A size of 0 or less means 8 points.
    pango_font_description_set_size(font, (record.pointSize > 0 ? record.pointSize : 8) * PANGO_SCALE);
    PangoFontMetrics* metrics = pango_context_get_metrics(gtk_widget_get_pango_context(dialog), font, nullptr);
    charWidth = pango_font_metrics_get_approximate_char_width(metrics) / PANGO_SCALE;
    charHeight = (pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics)) / PANGO_SCALE;
    pango_font_metrics_unref(metrics);
    pango_font_description_free(font);
    // A metric that rounds down to 0 would collapse the whole layout, so fixed values step in.
    if (charWidth < 1)
        charWidth = 6;
    if (charHeight < 1)
        charHeight = 13;
}

// Records are measured in dialog units: 4 to a character width across, 8 to a line height down.
// With a character 7 pixels wide, 200 units across give 200 * 7 / 4 = 350 pixels. The product is
// taken in 64 bits so that it cannot overflow before the division.
int toPixels(int units, int scale, int divisor)
{
    return int(int64_t(units) * scale / divisor);
}

} // namespace

FileChooserSetup fileChooserSetup(const FileDialogRequest& request)
{
    FileChooserSetup setup;
    setup.save = request.save;
    setup.title = request.title;
    setup.filterName = request.description + " (*." + request.extension + ")";
    if (isWildcard(request.extension)) {
        setup.pattern = "*";
    } else {
        // The extension matches without regard to case.
        setup.pattern = "*.";
        // Letters become two-character sets and the rest is copied: "mp3" gives "*.[mM][pP]3".
        for (char c : request.extension) {
            unsigned char byte = static_cast<unsigned char>(c);
            if (std::isalpha(byte)) {
                setup.pattern += '[';
                setup.pattern += char(std::tolower(byte));
                setup.pattern += char(std::toupper(byte));
                setup.pattern += ']';
            } else {
                setup.pattern += c;
            }
        }
    }

    // A folder inside the initial name moves to setup.folder. With initialDir "/home/u" and
    // initialName "maps\a.txt", the folder is "/home/u/maps" and the name "a.txt". An absolute
    // folder in the name replaces initialDir, and with no initialDir a relative one starts at the
    // working directory.
    std::string name = slashes(request.initialName);
    std::string folderPart;
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) {
        folderPart = name.substr(0, slash + 1);
        name = name.substr(slash + 1);
    }
    setup.name = name;
    std::string base = request.initialDir.empty() ? std::string() : slashes(request.initialDir);
    if (!folderPart.empty()) {
        std::string folder = resolvePath(base.empty() ? workingDirectory() : base, folderPart);
        // Trailing slashes go, but the root stays "/".
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        setup.folder = folder;
    } else {
        setup.folder = base;
    }
    return setup;
}

// Looks for a dot in the last path component alone: with "dat", "/a.b/save" becomes
// "/a.b/save.dat", while "/a/save.txt" and a path ending in a slash stay unchanged. An empty or
// wildcard extension adds nothing.
std::string withDefaultExtension(const std::string& path, const std::string& extension)
{
    if (extension.empty() || isWildcard(extension))
        return path;
    size_t slash = path.rfind('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (last.empty() || last.find('.') != std::string::npos)
        return path;
    return path + "." + extension;
}

std::string fileDialog(const FileDialogRequest& request)
{
    FileChooserSetup setup = fileChooserSetup(request);
    if (g_chooserHandler) {
        // The handler's path gets the same extension rule as a real save, but no existence check
        // and no overwrite question.
        std::string chosen = slashes(g_chooserHandler(setup));
        if (chosen.empty() || !setup.save)
            return chosen;
        return withDefaultExtension(chosen, request.extension);
    }
    if (!uiAvailable())
        return std::string();
    return runFileChooser(request, setup);
}

std::string folderDialog(void* owner, const std::string& title)
{
    if (g_chooserHandler) {
        // Apart from the title, the handler sees a default setup here.
        FileChooserSetup setup;
        setup.title = title;
        return slashes(g_chooserHandler(setup));
    }
    if (!uiAvailable())
        return std::string();
    GtkWidget* chooser = gtk_file_chooser_dialog_new(toUtf8(title).c_str(), GTK_WINDOW(owner),
                                                     GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                                     GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    armHook(chooser);
    std::string result;
    if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT)
        result = chosenFilename(chooser);
    finish(chooser);
    return result;
}

// The previous handler is returned so that a caller can put it back; null brings back the real
// choosers.
ChooserHandler setChooserHandler(ChooserHandler handler)
{
    ChooserHandler previous = g_chooserHandler;
    g_chooserHandler = handler;
    return previous;
}

// Returns 1 when accepted, 2 for any other way of closing, and -1 if no dialog could be shown. The
// record's controls change only with 1.
int runDialog(DialogRecord& record)
{
    if (!uiAvailable())
        return -1;
    GtkWidget* dialog = gtk_dialog_new();
    if (!dialog)
        return -1;
    gtk_window_set_title(GTK_WINDOW(dialog), toUtf8(record.title).c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    if (record.centered)
        gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);

    int charWidth = 0;
    int charHeight = 0;
    // Needs the dialog widget for its Pango context, and must come before the sizes and positions
    // below, which are multiples of these two values.
    fontUnits(dialog, record, charWidth, charHeight);
    GtkWidget* fixed = gtk_fixed_new();
    gtk_widget_set_size_request(fixed, toPixels(record.width, charWidth, 4), toPixels(record.height, charHeight, 8));
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), fixed, TRUE, TRUE, 0);

    // Buttons keep a pointer to this object, so it must stay in place until finish has destroyed
    // the dialog.
    DialogWidgets state{&record, dialog, {}};
    for (const DialogControl& control : record.controls) {
        GtkWidget* widget = makeControl(control);
        // The widget name carries the control's id, so a hook can find a control by it.
        gtk_widget_set_name(widget, std::to_string(control.id).c_str());
        gtk_widget_set_size_request(widget, toPixels(control.width, charWidth, 4), toPixels(control.height, charHeight, 8));
        gtk_fixed_put(GTK_FIXED(fixed), widget, toPixels(control.x, charWidth, 4), toPixels(control.y, charHeight, 8));
        if (control.kind == DialogControl::Button) {
            g_signal_connect_data(widget, "clicked", G_CALLBACK(onDialogButton), new ButtonClick{&state, control.id},
                                  freeButtonClick, GConnectFlags(0));
        }
        state.widgets.push_back(widget);
    }
    gtk_widget_show_all(dialog);
    // Armed after the widgets are shown and just before the loop that lets the hook run.
    armHook(dialog);

    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    finish(dialog);
    return response == 1 ? 1 : 2;
}

void queueDialogHook(std::function<void(void* dialog)> hook)
{
    g_dialogHooks.push_back(std::move(hook));
}

} // namespace platform
