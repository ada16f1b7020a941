/*
 * Looks a name up by linear search in the generated table, whose null name ends the loop; the
 * first match wins.
 */
#include "support/TestPaths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace testing_support {

const char* testPath(const char* name)
{
    for (const TestPathRow* row = g_testPaths; row->name; ++row) {
        if (std::strcmp(row->name, name) == 0)
            return row->value;
    }
    std::fprintf(stderr, "no test path named %s in this build\n", name);
    std::abort();
}

} // namespace testing_support
