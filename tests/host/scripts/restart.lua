-- Restarts: a fresh state per pass, the arguments, and the clock. The pass number is kept in a
-- file, since nothing else survives a pass.
local t = require("t")

local function readPass()
    local file = io.open("pass.txt")
    if not file then
        return 1
    end
    local n = tonumber(file:read("*a"))
    file:close()
    return n
end

local pass = readPass()
local out = assert(io.open("pass.txt", "w"))
out:write(tostring(pass + 1))
out:close()
print("pass " .. pass)

if pass == 1 then
    t.case("the first pass has no arguments", function() t.eq(#sys.args(), 0) end)
    marker = "set in pass 1"
    local frames = 0
    sys.displayFunc(function()
        frames = frames + 1
        if frames == 1 then
            sys.sleep(1000)
        else
            t.case("the clock ran in the first pass", function() t.truthy(sys.time() >= 1.0, sys.time()) end)
            local at = assert(io.open("restarted-at.txt", "w"))
            at:write(string.format("%.17g", sys.clock()))
            at:close()
            sys.restart({"again", 7})
        end
    end)
elseif pass == 2 then
    t.case("a restart gives a fresh state", function() t.eq(marker, nil) end)
    t.case("the restart's arguments, numbers as text", function()
        local args = sys.args()
        t.eq(#args, 2)
        t.eq(args[1], "again")
        t.eq(args[2], "7")
    end)
    t.case("until the first display call the clock keeps the last pass's values", function()
        t.truthy(sys.time() >= 1.0, sys.time())
    end)
    local file = assert(io.open("restarted-at.txt"))
    local restartedAt = tonumber(file:read("*a"))
    file:close()
    sys.displayFunc(function()
        -- However slow the new pass's start, its clock counts from after the restart was asked.
        t.case("sys.time restarts with the pass", function()
            t.truthy(sys.time() <= sys.clock() - restartedAt, sys.time())
        end)
        t.case("the first delta of a pass is 1/60", function() t.eq(sys.deltaTime(), 0.01666666753590107) end)
        sys.restart()
    end)
else
    t.case("a restart without a table keeps the arguments", function()
        local args = sys.args()
        t.eq(#args, 2)
        t.eq(args[1], "again")
    end)
    t.case("three passes", function() t.eq(pass, 3) end)
    t.done()
end
