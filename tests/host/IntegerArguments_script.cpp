// Every integer and size argument of the host's bindings gets the values at the edges of the
// number line (the table in integer_arguments.lua beside this file); in the sanitizer build any
// overflow or bad access ends the process with a report.
#include "support/ScriptTest.h"

namespace {

TEST(IntegerArgumentsTest, EdgeValuesGiveResultsOrLuaErrorsNeverSanitizerReports)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    folder.copyFrom(std::string(SCRIPTS_DIR) + "/../integer_arguments.lua", "integer_arguments.lua");
    folder.write("init.lua", "dofile('integer_arguments.lua') sys.exit()");
    ScriptRun run = folder.run();
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_TRUE(contains(run.out(), "swept 37 bindings in ")) << run;
    EXPECT_FALSE(contains(run.err(), "runtime error")) << run;
    EXPECT_FALSE(contains(run.err(), "Sanitizer")) << run;
}

} // namespace
