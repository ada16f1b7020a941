// Finalisers of the script's that raise: reported as a debug line and dropped, never passed into
// the collection step that ran them (which, on leaving a compiled loop, crashed LuaJIT).
#include "support/ScriptTest.h"

namespace {

TEST(FinalisersTest, ErrorsInScriptFinalisersAreReportedAndIgnored)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    folder.write("init.lua", R"(
        local function churn()
            local t
            for i = 1, 3000000 do t = {i} end
            collectgarbage()
        end
        -- Through newproxy: a function, a value that cannot be called, a proxy sharing it.
        local p = newproxy(true)
        getmetatable(p).__gc = function() error("proxy boom") end
        local q = newproxy(true)
        getmetatable(q).__gc = "not a function"
        local shared = newproxy(q)
        p, q, shared = nil, nil, nil
        churn()
        -- Through the file handles' metatable.
        local f = io.open("scratch.txt", "w")
        getmetatable(f).__gc = function(h) error("file boom " .. io.type(h)) end
        f = nil
        churn()
        print(pcall(newproxy, {}))
        print(rawequal(getmetatable(newproxy(true)).__gc, nil))
        print("survived")
        sys.exit())");
    ScriptRun run = folder.run();
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_TRUE(contains(run.out(), "false\tbad argument #1 to '?' (boolean or proxy expected)\ntrue\nsurvived\n"))
        << run;
    EXPECT_TRUE(contains(run.err(), "error in __gc: ")) << run;
    EXPECT_TRUE(contains(run.err(), ": proxy boom\n")) << run;
    EXPECT_TRUE(contains(run.err(), "error in __gc: attempt to call a string value\n")) << run;
    EXPECT_TRUE(contains(run.err(), ": file boom file\n")) << run;
}

// A finaliser that collects garbage while the state closes runs the held-reference record's
// finaliser with its own frames below, then makes engine objects; all of it is released once
// the state is gone (the sanitizer build reports any leak as a failed exit).
TEST(FinalisersTest, FinalisersThatMakeObjectsWhileTheStateClosesLeaveNothing)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    folder.write("init.lua", R"(
        local made = {}
        holder = newproxy(true)
        getmetatable(holder).__gc = function()
            collectgarbage()
            made[#made + 1] = Mesh.create(3)
            made[#made + 1] = Material.create("closing")
            collectgarbage()
            made[#made + 1] = Mesh.createBox()
            print("finaliser made " .. #made)
        end
        sys.exit())");
    ScriptRun run = folder.run();
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_TRUE(contains(run.out(), "finaliser made 3\n")) << run;
    EXPECT_FALSE(contains(run.err(), "LeakSanitizer")) << run;
}

} // namespace
