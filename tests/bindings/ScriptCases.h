// Tables of Lua cases run by the real executable: one boot script per table, each case a chunk
// whose results are joined by ", " (through tostring), or "error: <text>" for a case that must
// fail with an error containing <text>. The script prints one line per case; the test compares
// them case by case.
#pragma once

#include "support/ScriptTest.h"

#include <sstream>
#include <string>
#include <vector>

struct ScriptCase
{
    const char* name;
    const char* chunk;
    const char* expected;
};

// Runs setup (after require("vecmath")), then every case in its own protected call.
inline void expectScriptCases(const std::string& setup, const std::vector<ScriptCase>& cases)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    folder.copyFrom(std::string(SAMPLE_DIR) + "/lib/vecmath.lua", "lib/vecmath.lua");
    std::ostringstream script;
    script << "require('vecmath')\n"
           << "local function show(ok, ...)\n"
           << "    if not ok then return 'error: ' .. tostring((...)) end\n"
           << "    local t = {}\n"
           << "    for i = 1, select('#', ...) do t[i] = tostring((select(i, ...))) end\n"
           << "    return table.concat(t, ', ')\n"
           << "end\n"
           << setup << "\n";
    for (const ScriptCase& c : cases) {
        script << "do local f = assert(loadstring([==[" << c.chunk << "]==]))\n"
               << "io.write('[[', show(pcall(f)), ']]\\n') end\n";
    }
    script << "sys.exit()\n";
    folder.write("init.lua", script.str());
    ScriptRun run = folder.run();
    ASSERT_EQ(run.exitCode(), 0) << run;

    std::vector<std::string> lines;
    const std::string& out = run.out();
    for (size_t at = out.find("[["); at != std::string::npos; at = out.find("[[", at)) {
        size_t end = out.find("]]\n", at);
        if (end == std::string::npos)
            break;
        lines.push_back(out.substr(at + 2, end - at - 2));
        at = end + 3;
    }
    ASSERT_EQ(lines.size(), cases.size()) << run;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        std::string expected = cases[i].expected;
        if (expected.compare(0, 7, "error: ") == 0) {
            EXPECT_EQ(lines[i].compare(0, 7, "error: "), 0) << lines[i];
            EXPECT_NE(lines[i].find(expected.substr(7)), std::string::npos) << "got: " << lines[i];
        } else {
            EXPECT_EQ(lines[i], expected);
        }
    }
}
