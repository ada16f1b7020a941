/*
 * Reports a failed index check on stderr, then aborts, so control never returns to the caller.
 */
#include "core/src/Array"

#include <cstdio>
#include <cstdlib>

namespace core {

void failArrayIndex(const char* expression, const char* file, int line)
{
    fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, file, line);
    fflush(stderr);
    abort();
}

} // namespace core
