-- The frame clock and the display driver.
local t = require("t")

local frame = 0
local slowStart
local paceStart

sys.displayFunc(function()
    frame = frame + 1
    if frame == 1 then
        t.case("the first delta is 1/60 in single precision", function()
            t.eq(sys.deltaTime(), 0.01666666753590107)
        end)
        slowStart = sys.time()
        sys.sleep(250)
    elseif frame == 2 then
        t.case("a long frame reports a delta of 0.1", function() t.eq(sys.deltaTime(), 0.1) end)
        t.case("sys.time advances by the whole long frame", function()
            t.truthy(sys.time() - slowStart >= 0.25, sys.time() - slowStart)
        end)
    elseif frame == 3 then
        paceStart = sys.time()
    elseif frame == 13 then
        -- Each frame lasts at least 1 ms at the default rate; the two ends may each be a little
        -- late into their frames.
        t.case("the default pace is at most 1000 frames a second", function()
            t.truthy(sys.time() - paceStart >= 0.0095, sys.time() - paceStart)
        end)
    elseif frame == 20 then
        t.done()
    end
    return "results are dropped", 1, 2
end)
