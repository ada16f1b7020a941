// The CLIPBOARD selection.
#pragma once

#include <string>

namespace platform {

// Headless, set does nothing and get returns "".
void setClipboardText(const std::string& text);
std::string clipboardText();
// Hands the clipboard to the clipboard manager; called at normal exit.
void storeClipboard();

} // namespace platform
