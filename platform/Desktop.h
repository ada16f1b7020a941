// Handing things to the desktop.
#pragma once

#include <string>

namespace platform {

// Hands the text to xdg-open as its one argument, never through a shell. Nothing headless.
void openUrl(const std::string& text);

} // namespace platform
