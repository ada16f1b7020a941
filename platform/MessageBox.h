// Modal message boxes, and their test hooks.
#pragma once

#include <string>

namespace platform {

// Modal box with a warning icon. Kinds 0..4: OK; OK/Cancel; Yes/No; Yes/No/Cancel; Retry/Cancel.
// Result 1 for the first button, 2 for the second, 3 for Cancel of kind 3; the close box gives
// the last answer of the kind. Other kinds show nothing and return 1. Headless, the caption
// and text go to stderr and the dismissal answer comes back at once.
int messageBox(const std::string& caption, const std::string& text, int kind);

// An OK box for an error that ends the program: its caption and text go to stderr with a
// display too, so a game started from a terminal or a script says why it waits.
int errorBox(const std::string& caption, const std::string& text);

// Replaces the box for tests; null restores the real one. Returns the previous handler.
using MessageBoxHandler = int (*)(const char* caption, const char* text, int kind);
MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler);

// Test hook: the next dialog shown is answered by pressing the named button ("ok", "cancel",
// "yes", "no", "retry") or, with "close", by its close box. Empty turns the hook off.
void setDialogAutoAnswer(const std::string& answer);

} // namespace platform
