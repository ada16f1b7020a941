// The toolkit: started lazily on the main thread, or never when headless.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Starts the toolkit on first use and remembers the result. False when headless:
// DELVHOLD_HEADLESS=1, or no display could be opened.
bool uiAvailable();

// Text for the toolkit: valid UTF-8 passes unchanged, anything else is read as CP1252.
std::string toUtf8(const std::string& text);

// Modal box with a warning icon. Kinds 0..4: OK; OK/Cancel; Yes/No; Yes/No/Cancel; Retry/Cancel.
// Result 1 for the first button, 2 for the second, 3 for Cancel of kind 3; the close box gives
// the last answer of the kind. Other kinds show nothing and return 1. Headless, the caption
// and text go to stderr and the dismissal answer comes back at once.
int messageBox(const std::string& caption, const std::string& text, int kind);

// Replaces the box for tests; null restores the real one. Returns the previous handler.
using MessageBoxHandler = int (*)(const char* caption, const char* text, int kind);
MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler);

// Test hook: the next dialog shown is answered by pressing the named button ("ok", "cancel",
// "yes", "no", "retry") or, with "close", by its close box. Empty turns the hook off.
void setDialogAutoAnswer(const std::string& answer);

// Size of the primary monitor (else monitor 0); 0 x 0 headless.
void desktopSize(int& width, int& height);

struct DisplayDevice
{
    std::string name;
    std::string description;
    uint32_t stateFlags = 0;   // 0x5 primary, 0x1 otherwise
};
std::vector<DisplayDevice> displayDevices();

// The CLIPBOARD selection. Headless, set does nothing and get returns "".
void setClipboardText(const std::string& text);
std::string clipboardText();
// Hands the clipboard to the clipboard manager; called at normal exit.
void storeClipboard();

} // namespace platform
