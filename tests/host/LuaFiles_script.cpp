// Each file of scripts/ is a boot script using lib/t.lua; it passes when the program ends with 0
// and no case failed in any pass.
#include "support/ScriptTest.h"

#include <algorithm>
#include <filesystem>

namespace {

std::vector<std::string> scriptNames()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(SCRIPTS_DIR)) {
        if (entry.is_regular_file() && entry.path().extension() == ".lua")
            names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class LuaScript : public ::testing::TestWithParam<std::string>
{
};

TEST_P(LuaScript, Passes)
{
    ScriptFolder folder;
    folder.copyFrom(std::string(SCRIPTS_DIR) + "/" + GetParam() + ".lua", "init.lua");
    folder.copyFrom(std::string(SCRIPTS_DIR) + "/lib/t.lua", "lib/t.lua");
    folder.writeEmptyArchive();
    ScriptRun run = folder.run();
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_EQ(run.out().find("FAIL "), std::string::npos) << run;
    EXPECT_NE(run.out().find(" cases passed"), std::string::npos) << run;
}

INSTANTIATE_TEST_SUITE_P(Scripts, LuaScript, ::testing::ValuesIn(scriptNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
