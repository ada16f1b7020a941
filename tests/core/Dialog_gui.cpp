// The choosers and dialogs on the real toolkit, driven through the dialog hooks.
#include "core/src/Desktop"
#include "core/src/Dialog"
#include "core/src/FileDialog"
#include "core/src/Platform"
#include "core/src/Window"
#include "platform/Dialogs.h"
#include "platform/Toolkit.h"
#include "support/Strings.h"
#include "support/TempDir.h"
#include "support/WindowFakes.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "support/GtkWindow.h"

namespace {

using testing_support::str;

// Runs while statics are initialised, before the first test body. unsetenv returns 0 on success,
// which the first test asserts.
const bool kUnset = unsetenv("DELVHOLD_HEADLESS") == 0;

// Presses accept once the chooser has a file, until it takes the press: a save chooser drops a
// response that comes while it is still checking the typed name, and an open chooser selects its
// file once the folder has loaded. Gives up with cancel after half a minute, a bound for a hang.
struct Acceptor
{
    // Holds a reference of its own, so the widget stays valid for the last tick even if the dialog
    // has been destroyed by then.
    GtkWidget* chooser;
    gulong handler;
    bool answered;
    int tries;
};

// Connected to run after the chooser's own handling, so a response whose emission the chooser
// stops never gets here and answered stays false.
void onAnswered(GtkDialog*, int, gpointer data)
{
    static_cast<Acceptor*>(data)->answered = true;
}

// Runs once directly, then every 50 ms. gtk_dialog_response emits the signal before it returns, so
// answered may turn true inside this call and the clean-up follows at once. From the 601st call,
// after 600 ticks or 30 seconds, it sends cancel instead of accept.
gboolean pressAccept(gpointer data)
{
    Acceptor* acceptor = static_cast<Acceptor*>(data);
    if (!acceptor->answered) {
        gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(acceptor->chooser));
        bool ready = name != nullptr;
        g_free(name);
        bool giveUp = ++acceptor->tries > 600;
        if (ready || giveUp)
            gtk_dialog_response(GTK_DIALOG(acceptor->chooser), giveUp ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_ACCEPT);
        if (!acceptor->answered)
            return G_SOURCE_CONTINUE;
    }
    // The handler has the acceptor as its data, so it must be disconnected before the delete, and
    // while the chooser is still referenced.
    g_signal_handler_disconnect(acceptor->chooser, acceptor->handler);
    g_object_unref(acceptor->chooser);
    delete acceptor;
    return G_SOURCE_REMOVE;
}

void acceptChooser(GtkWidget* chooser)
{
    Acceptor* acceptor = new Acceptor{GTK_WIDGET(g_object_ref(chooser)), 0, false, 0};
    acceptor->handler = g_signal_connect_after(chooser, "response", G_CALLBACK(onAnswered), acceptor);
    // If the first press was taken, pressAccept has already deleted the acceptor, and no timer may
    // be started with it.
    if (pressAccept(acceptor))
        g_timeout_add(50, pressAccept, acceptor);
}

// The hook runs later, when the dialog is up, so it must be queued before the call that opens the
// dialog, and it keeps its own copy of the name.
void typeNameAndAccept(const std::string& name)
{
    platform::queueDialogHook([name](void* dialog) {
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), name.c_str());
        acceptChooser(GTK_WIDGET(dialog));
    });
}

// text is captured by reference and filled when the question appears, so the string must outlive
// that dialog.
void answerQuestion(std::string& text, int response)
{
    platform::queueDialogHook([&text, response](void* dialog) {
        gchar* shown = nullptr;
        g_object_get(G_OBJECT(dialog), "text", &shown, nullptr);
        text = shown ? shown : "";
        g_free(shown);
        gtk_dialog_response(GTK_DIALOG(dialog), response);
    });
}

bool filterAccepts(const std::string& pattern, const char* name)
{
    GtkFileFilter* filter = gtk_file_filter_new();
    // A new filter has a floating reference; sinking it makes it ours, so the unref below frees
    // it.
    g_object_ref_sink(filter);
    gtk_file_filter_add_pattern(filter, pattern.c_str());
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    bool accepted = gtk_file_filter_filter(filter, &info);
    g_object_unref(filter);
    return accepted;
}

TEST(DialogGui, FilterIgnoresCaseAndWildcardsMatchEverything)
{
    ASSERT_TRUE(kUnset);
    ASSERT_TRUE(platform::uiAvailable()) << "no display; run under xvfb-run";
    platform::FileDialogRequest request;
    request.extension = "tga";
    std::string pattern = platform::fileChooserSetup(request).pattern;
    EXPECT_TRUE(filterAccepts(pattern, "a.TGA"));
    EXPECT_TRUE(filterAccepts(pattern, "b.tga"));
    EXPECT_TRUE(filterAccepts(pattern, "c.TgA"));
    EXPECT_FALSE(filterAccepts(pattern, "c.txt"));
    // Stands for any file here: as a plain glob it would demand a dot and refuse "noextension".
    request.extension = "*.*";
    pattern = platform::fileChooserSetup(request).pattern;
    EXPECT_TRUE(filterAccepts(pattern, "c.txt"));
    EXPECT_TRUE(filterAccepts(pattern, "noextension"));
}

TEST(DialogGui, SaveAsksAgainForTheCompletedName)
{
    ASSERT_TRUE(platform::uiAvailable());
    testing_support::TempDir dir;
    dir.write("x.tga", "old");
    std::string firstQuestion;
    std::string secondQuestion;
    // Hooks are queued in the order the dialogs appear: chooser, question, chooser, question. NO
    // to the first question brings the chooser back, YES accepts the path. All four run inside the
    // single fileDialog call below.
    typeNameAndAccept("x");
    answerQuestion(firstQuestion, GTK_RESPONSE_NO);
    typeNameAndAccept("x");
    answerQuestion(secondQuestion, GTK_RESPONSE_YES);
    core::String chosen = core::fileDialog(nullptr, true, "Save", "Targa", "tga", dir.path().c_str(), "");
    EXPECT_EQ(str(chosen), dir.path() + "/x.tga");
    EXPECT_NE(firstQuestion.find("\"x.tga\""), std::string::npos) << firstQuestion;
    EXPECT_NE(secondQuestion.find("\"x.tga\""), std::string::npos) << secondQuestion;
    EXPECT_EQ(dir.read("x.tga"), "old");

    // A new name is taken as it is, with the extension added; cancel gives "".
    typeNameAndAccept("fresh");
    EXPECT_EQ(str(core::fileDialog(nullptr, true, "Save", "Targa", "tga", dir.path().c_str(), "")),
              dir.path() + "/fresh.tga");
    platform::queueDialogHook([](void* dialog) { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL); });
    EXPECT_EQ(str(core::fileDialog(nullptr, true, "Save", "", "*.*", dir.path().c_str(), "")), "");
}

TEST(DialogGui, OpenAndFolderReturnTheChosenPaths)
{
    ASSERT_TRUE(platform::uiAvailable());
    testing_support::TempDir dir;
    dir.write("sub/a.TGA", "a");
    platform::queueDialogHook([](void* dialog) { acceptChooser(GTK_WIDGET(dialog)); });
    // The start name uses a backslash and comes back with a forward slash. The hook names no file,
    // so the press waits until the chooser has selected this one.
    core::String opened = core::fileDialog(nullptr, false, "Open", "Targa", "tga", dir.path().c_str(), "sub\\a.TGA");
    EXPECT_EQ(str(opened), dir.path() + "/sub/a.TGA");

    std::string folder = dir.path() + "/sub";
    platform::queueDialogHook([folder](void* dialog) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
        acceptChooser(GTK_WIDGET(dialog));
    });
    EXPECT_EQ(str(core::browseFolderDialog(nullptr, "Folder")), folder);
}

// Cancels the chooser once the owner's handler has seen a Resize, or after half a minute.
struct ResizeWatch
{
    GtkWidget* dialog;
    const testing_support::RecordingHandler* handler;
    bool* resized;
    int tries;
};

// Polls every 10 ms and cancels in both outcomes, since that is what lets fileDialog return; 3000
// tries make about 30 seconds. The watch lives on the test's stack, so the timer has to remove
// itself in the call that cancels.
gboolean watchResize(gpointer data)
{
    ResizeWatch* watch = static_cast<ResizeWatch*>(data);
    *watch->resized = !watch->handler->ofType(core::EventType::Resize).empty();
    if (!*watch->resized && ++watch->tries < 3000)
        return G_SOURCE_CONTINUE;
    gtk_dialog_response(GTK_DIALOG(watch->dialog), GTK_RESPONSE_CANCEL);
    return G_SOURCE_REMOVE;
}

// The chooser is modal on its owner, and the owner's window keeps dispatching its events to the
// owner's handler while the chooser runs.
TEST(DialogGui, AChooserIsModalOnItsOwnerWhoseEventsStillArrive)
{
    ASSERT_TRUE(platform::uiAvailable());
    testing_support::RecordingHandler handler;
    core::Window owner(&handler);
    owner.create(nullptr, 0, 0, 200, 100, 0, "Owner");
    GtkWidget* ownerWindow = testing_support::toplevel(owner);
    owner.pumpMessages();
    // Creating the window may already have reported a size; without this an old Resize could pass
    // the test.
    handler.events.clear();

    bool transient = false;
    bool modal = false;
    bool resized = false;
    ResizeWatch watch{nullptr, &handler, &resized, 0};
    platform::queueDialogHook([&](void* dialog) {
        transient = gtk_window_get_transient_for(GTK_WINDOW(dialog)) == GTK_WINDOW(ownerWindow);
        modal = gtk_window_get_modal(GTK_WINDOW(dialog));
        // Resized from inside the hook, so the event has to be delivered while fileDialog is still
        // running.
        owner.setSize(300, 150);
        watch.dialog = GTK_WIDGET(dialog);
        g_timeout_add(10, watchResize, &watch);
    });
    EXPECT_EQ(str(core::fileDialog(&owner, false, "Open", "Targa", "tga", "", "")), "");
    EXPECT_TRUE(transient);
    EXPECT_TRUE(modal);
    EXPECT_TRUE(resized) << "no Resize reached the owner's handler during the chooser";
}

// Searches depth first, testing the root before its children, and gives null when no widget has
// the name. The list of children is a new one to be freed; the widgets in it are not ours.
GtkWidget* findByName(GtkWidget* root, const std::string& name)
{
    if (name == gtk_widget_get_name(root))
        return root;
    if (!GTK_IS_CONTAINER(root))
        return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(root));
    GtkWidget* found = nullptr;
    for (GList* child = children; child && !found; child = child->next)
        found = findByName(GTK_WIDGET(child->data), name);
    g_list_free(children);
    return found;
}

struct Seen
{
    bool checked = false;
    std::string text;
    // GTK reports -1 for no selection, so -2 shows that the hook never got this far.
    int selection = -2;
    int entries = 0;
};

// Records what the widgets opened with, changes them all, then ends the dialog with finish.
void changeAndEnd(Seen& seen, std::function<void(GtkWidget*)> finish)
{
    platform::queueDialogHook([&seen, finish](void* dialog) {
        GtkWidget* root = GTK_WIDGET(dialog);
        // The check box, edit field and list are named from 1000 up in the order the test adds
        // them.
        GtkWidget* check = findByName(root, "1000");
        GtkWidget* edit = findByName(root, "1001");
        GtkWidget* list = findByName(root, "1002");
        ASSERT_TRUE(check && edit && list);
        seen.checked = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check));
        seen.text = gtk_entry_get_text(GTK_ENTRY(edit));
        seen.selection = gtk_combo_box_get_active(GTK_COMBO_BOX(list));
        seen.entries = gtk_tree_model_iter_n_children(gtk_combo_box_get_model(GTK_COMBO_BOX(list)), nullptr);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), FALSE);
        gtk_entry_set_text(GTK_ENTRY(edit), std::string(300, 'y').c_str());
        gtk_combo_box_set_active(GTK_COMBO_BOX(list), 2);
        finish(root);
    });
}

TEST(DialogGui, DialogOpensWithItsValuesAndReadsThemBackAfterOk)
{
    ASSERT_TRUE(platform::uiAvailable());
    core::Dialog dialog("Options", 160, 100);
    dialog.addLabel("Name", 5, 5, 40, 10);
    int check = dialog.addCheckBox("Fast", true, 5, 20, 60, 10);
    int edit = dialog.addEditField("caf\xe9", 5, 35, 100, 12);
    int list = dialog.addDropDownList(5, 50, 100, 60);
    dialog.addListEntry(list, "one", false);
    dialog.addListEntry(list, "two", true);
    dialog.addListEntry(list, "three", false);
    dialog.addButton("OK", 1, 5, 80, 40, 14);
    dialog.addButton("Cancel", 2, 50, 80, 40, 14);

    // The same dialog is shown four times and must open with its original values each time. A
    // cancelled run therefore may not keep its changes, and ok has to come last because it does
    // keep them. Escape and the close box give 2, as the Cancel button does.
    struct Ending
    {
        const char* name;
        std::function<void(GtkWidget*)> finish;
        int result;
    } endings[] = {
        {"cancel", [](GtkWidget* root) { gtk_button_clicked(GTK_BUTTON(findByName(root, "2"))); }, 2},
        {"escape", [](GtkWidget* root) { g_signal_emit_by_name(root, "close"); }, 2},
        {"close box", [](GtkWidget* root) { gtk_window_close(GTK_WINDOW(root)); }, 2},
        {"ok", [](GtkWidget* root) { gtk_button_clicked(GTK_BUTTON(findByName(root, "1"))); }, 1},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        Seen seen;
        changeAndEnd(seen, ending.finish);
        EXPECT_EQ(dialog.show(), ending.result);
        EXPECT_TRUE(seen.checked);
        // The lone byte 0xe9 is not valid UTF-8 and reaches the toolkit as the two bytes c3 a9.
        EXPECT_EQ(seen.text, "caf\xc3\xa9");
        EXPECT_EQ(seen.selection, 1);
        EXPECT_EQ(seen.entries, 3);
    }
    // After OK, the whole edit text and the other values.
    EXPECT_FALSE(dialog.getCheckBox(check));
    EXPECT_EQ(std::string(dialog.getEditText(edit).c_str()), std::string(300, 'y'));
    EXPECT_EQ(dialog.getListSelection(list), 2);
}

TEST(DialogGui, ClipboardAndScreen)
{
    ASSERT_TRUE(platform::uiAvailable());
    // Pairs of text set and text read back. A lone 0xe9 is converted, but text that is already
    // UTF-8 must stay: converting it again would give c3 83 c2 a9.
    const char* texts[][2] = {{"plain", "plain"}, {"", ""}, {"caf\xe9", "caf\xc3\xa9"}, {"\xc3\xa9", "\xc3\xa9"}};
    for (auto& t : texts) {
        core::setClipboard(t[0]);
        EXPECT_EQ(str(core::getClipboard()), t[1]) << t[0];
    }
    // The screen given on the xvfb-run command line.
    int width = 0;
    int height = 0;
    core::getDesktopDisplayMode(width, height);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 1024);
    int left = -1, top = -1, right = 0, bottom = 0;
    ASSERT_TRUE(core::getWorkArea(left, top, right, bottom));
    EXPECT_EQ(left, 0);
    EXPECT_EQ(top, 0);
    EXPECT_EQ(right, 1280);
    EXPECT_EQ(bottom, 1024);
}

TEST(DialogGui, OpenUrlPassesTheTextAsOneArgument)
{
    ASSERT_TRUE(platform::uiAvailable());
    testing_support::TempDir dir;
    std::string out = dir.file("argv");
    // The script prints each argument in brackets, so a split would show as [a;][touch][x]. It
    // writes under a temporary name and renames the file, so the polling loop below cannot read
    // half a result.
    dir.write("bin/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"" + out + ".tmp\"\nmv \"" +
                                  out + ".tmp\" \"" + out + "\"\n");
    ASSERT_EQ(chmod(dir.file("bin/xdg-open").c_str(), 0755), 0);
    // Copied into a string before setenv, which may invalidate the pointer getenv gave.
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir.file("bin") + ":" + path).c_str(), 1);
    core::openURL("a; touch x");
    setenv("PATH", path.c_str(), 1);
    // The script may still be running when openURL returns, so this waits up to about 30 seconds
    // for its output.
    for (int i = 0; i < 3000 && dir.read("argv").empty(); ++i)
        core::sleep(10);
    EXPECT_EQ(dir.read("argv"), "[a; touch x]");
    EXPECT_FALSE(core::pathExists(dir.file("x").c_str()));
}

} // namespace
