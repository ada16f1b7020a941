// The modal choosers and the dialogs built from records.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

struct FileDialogRequest
{
    void* owner = nullptr;   // the owner's GtkWindow, or null
    bool save = false;
    std::string title;
    std::string description;
    std::string extension;
    std::string initialDir;
    std::string initialName;
};

// What a file chooser opens with.
struct FileChooserSetup
{
    bool save = false;
    std::string title;
    std::string filterName;   // "%s (*.%s)"
    std::string pattern;      // "*" for wildcard extensions, else "*." with every letter in both cases
    std::string folder;       // "" keeps the chooser's own choice
    std::string name;         // the base name offered (saving) or the file selected (opening)
};

FileChooserSetup fileChooserSetup(const FileDialogRequest& request);

// The default extension appended when the last component has no '.'. Wildcard or empty
// extensions are never appended.
std::string withDefaultExtension(const std::string& path, const std::string& extension);

// The chosen path with '/' separators, or "" on cancel, failure or when headless.
std::string fileDialog(const FileDialogRequest& request);
std::string folderDialog(void* owner, const std::string& title);

// Test hook replacing the choosers, headless too: it gets the setup (the folder dialog's with
// only the title) and answers with the chosen path. Null restores the choosers.
using ChooserHandler = std::string (*)(const FileChooserSetup& setup);
ChooserHandler setChooserHandler(ChooserHandler handler);

// One control of a dialog made from records. Positions are in dialog units.
struct DialogControl
{
    enum Kind { Label, Button, CheckBox, Edit, DropDown };
    Kind kind = Label;
    std::string text;
    int x = 0, y = 0, width = 0, height = 0;
    int id = 0;
    bool checked = false;                // CheckBox
    std::string editText;                // Edit
    std::vector<std::string> entries;    // DropDown
    int selection = -1;                  // DropDown
};

struct DialogRecord
{
    std::string title;
    bool centered = false;
    std::string fontName;   // "" for the default sans
    int pointSize = 8;
    int width = 0, height = 0;
    std::vector<DialogControl> controls;
};

// Runs the dialog modally with no owner. 1 after the button with id 1, whose press first writes
// the widgets' values back into the controls; 2 after id 2, Escape or the close box; -1 when
// headless or the dialog cannot be made.
int runDialog(DialogRecord& dialog);

// Test hook: each dialog of this file that is shown (chooser, overwrite question, dialog from
// records) takes the first queued function and calls it with its GtkDialog once mapped.
void queueDialogHook(std::function<void(void* dialog)> hook);

} // namespace platform
