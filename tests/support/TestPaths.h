// Paths that tests and benchmarks read at run time, by the names their targets give them in
// CMake (delvhold_paths). Force-included where those names are used.
#pragma once

namespace testing_support {

struct TestPathRow
{
    const char* name;
    const char* value;
};

// The generated table, ended by a row of nulls.
extern const TestPathRow g_testPaths[];

// The path named so; a name the build did not give is a fault of the build and aborts.
const char* testPath(const char* name);

} // namespace testing_support
