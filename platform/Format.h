// The process locale, and printf-style formatting that ignores it.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace platform {

// "C" for false, the user's environment for true. The main thread keeps formatting and parsing
// numbers in "C" either way.
void setUserLocale(bool user);

// vsnprintf under a per-thread "C" locale, so a script changing the locale cannot change our
// text. Returns what vsnprintf returns.
int formatV(char* buffer, size_t size, const char* format, va_list args);

} // namespace platform
