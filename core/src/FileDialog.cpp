/*
 * Turns nullable C-string arguments into a platform dialog request, and the platform's std::string
 * answer back into a String.
 */
#include "core/src/FileDialog"

#include "core/src/Window"
#include "platform/Dialogs.h"
#include "platform/Window.h"

#include <string>

namespace core {

namespace {

// Null both for no owner and for an owner without a native window, so the platform sees one case.
void* toolkitOwner(Window* owner)
{
    platform::NativeWindow* native = owner ? owner->getHandle() : nullptr;
    return native ? native->toolkitWindow() : nullptr;
}

std::string text(const char* value)
{
    // A std::string must not be built from a null pointer, so an omitted argument becomes empty
    // text here.
    return value ? value : "";
}

String toString(const std::string& value)
{
    return String(value.data(), static_cast<int>(value.size()));
}

} // namespace

String fileDialog(Window* owner, bool save, const char* title, const char* description, const char* extension,
                  const char* initialDir, const char* initialName)
{
    platform::FileDialogRequest request;
    request.owner = toolkitOwner(owner);
    request.save = save;
    request.title = text(title);
    request.description = text(description);
    request.extension = text(extension);
    request.initialDir = text(initialDir);
    request.initialName = text(initialName);
    return toString(platform::fileDialog(request));
}

String browseFolderDialog(Window* owner, const char* title)
{
    return toString(platform::folderDialog(toolkitOwner(owner), text(title)));
}

} // namespace core
