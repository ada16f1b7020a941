// The toolkit: started lazily on the main thread, or never when headless.
#pragma once

namespace platform {

// Starts the toolkit on first use and remembers the result. False when headless:
// DELVHOLD_HEADLESS=1, or no display could be opened.
bool uiAvailable();

// Whether the toolkit runs and this is its thread; never starts it.
bool uiStarted();

} // namespace platform
