// The benchmark table's runner over the built benchmark programs (a filter that matches none of
// them, one cheap row repeated) and over stand-in programs in a folder of the test's own.
#include "support/ProcessRunner.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>
#include <string>

using testing_support::TempDir;

TEST(BenchTable, AnUnknownFilterSaysSoUnderTheHeader)
{
    TempDir dir;
    testing_support::ProcessOptions options;
    options.args = {BENCHTABLE_PATH, BENCH_DIR, "--filter", "NoSuchBenchmark"};
    options.environment = testing_support::sanitizerEnvironment();
    options.outputPrefix = dir.file("benchtable");
    options.timeoutSeconds = 120;
    testing_support::ProcessResult result = testing_support::runProcess("/bin/bash", options);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(0, result.exitCode) << result.err;

    // The first line, its columns padded with spaces.
    std::istringstream header(result.out.substr(0, result.out.find('\n')));
    std::string columns, column;
    while (header >> column)
        columns += (columns.empty() ? "" : " ") + column;
    EXPECT_EQ("benchmark figure baseline ratio target holds", columns);
    EXPECT_NE(std::string::npos, result.out.find("\nno benchmark matches \"NoSuchBenchmark\"\n")) << result.out;
    // Every program was asked.
    for (const char* program : {"archive_bench", "bindings_bench", "image_bench", "stream_bench"})
        EXPECT_NE(std::string::npos, result.err.find(std::string("running ") + program)) << result.err;
}

// Repeated runs show one row a benchmark, its median under the benchmark's own name; a count
// that is not a positive number is refused.
TEST(BenchTable, RepetitionsGiveOneMedianRow)
{
    TempDir dir;
    testing_support::ProcessOptions options;
    options.args = {BENCHTABLE_PATH, BENCH_DIR, "--filter", "^BM_Bindings_a_RawUserdata$", "--repetitions", "2"};
    options.environment = testing_support::sanitizerEnvironment();
    options.outputPrefix = dir.file("benchtable");
    options.timeoutSeconds = 120;
    testing_support::ProcessResult result = testing_support::runProcess("/bin/bash", options);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(0, result.exitCode) << result.err;
    const std::string row = "\nBM_Bindings_a_RawUserdata ";
    const size_t at = result.out.find(row);
    ASSERT_NE(std::string::npos, at) << result.out;
    EXPECT_EQ(std::string::npos, result.out.find(row, at + 1)) << result.out;
    EXPECT_EQ(std::string::npos, result.out.find("_median")) << result.out;

    options.args = {BENCHTABLE_PATH, BENCH_DIR, "--repetitions", "0"};
    result = testing_support::runProcess("/bin/bash", options);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(2, result.exitCode);
}

// A program that fails is named with its own exit status, the others' rows still show, and the
// table exits 1.
TEST(BenchTable, AFailingProgramIsNamedWithItsStatus)
{
    TempDir dir;
    dir.makeDir("bench");
    dir.write("bench/good_bench", "#!/bin/sh\nprintf 'BM_Good\\t1 ns\\t-\\t-\\t-\\t-\\n'\n");
    dir.write("bench/bad_bench", "#!/bin/sh\nexit 3\n");
    for (const char* name : {"bench/good_bench", "bench/bad_bench"})
        ASSERT_EQ(0, chmod(dir.file(name).c_str(), 0755)) << name;
    testing_support::ProcessOptions options;
    options.args = {BENCHTABLE_PATH, dir.file("bench")};
    options.outputPrefix = dir.file("benchtable");
    options.timeoutSeconds = 120;
    testing_support::ProcessResult result = testing_support::runProcess("/bin/bash", options);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(1, result.exitCode) << result.err;
    EXPECT_NE(std::string::npos, result.err.find("bad_bench failed (exit 3)\n")) << result.err;
    EXPECT_NE(std::string::npos, result.out.find("\nBM_Good ")) << result.out;
}
