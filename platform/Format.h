// printf-style formatting that ignores the process locale.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace platform {

// vsnprintf under a per-thread "C" locale, so a script changing the locale cannot change our
// text. Returns what vsnprintf returns.
int formatV(char* buffer, size_t size, const char* format, va_list args);

} // namespace platform
