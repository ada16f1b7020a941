-- Rates outside 1..1000 are clamped where the loop paces: 0 and below give 1 frame a second.
local t = require("t")

local starts = {}
sys.setMaxFrameRate(0)

sys.displayFunc(function()
    starts[#starts + 1] = sys.time()
    if #starts == 2 then
        sys.setMaxFrameRate(-5)
    elseif #starts == 3 then
        t.case("rate 0 paces one frame a second", function()
            t.truthy(starts[2] - starts[1] >= 0.99, starts[2] - starts[1])
        end)
        t.case("a negative rate paces one frame a second", function()
            t.truthy(starts[3] - starts[2] >= 0.99, starts[3] - starts[2])
        end)
        t.done()
    end
end)
