-- Boot script of the sample game: a banner, then a frame loop that reports the time once a
-- second and ends after three seconds, or after N frames when started with --frames N.
-- The globals vec and mat, through which native code hands back vectors and matrices.
require("vecmath")
local greeting = require("greeting")

local args = sys.args()
local maxFrames
for i = 1, #args do
    if args[i] == "--frames" then
        maxFrames = tonumber(args[i + 1])
    end
end

print(greeting.banner(sys.platform(), args))

sys.setMaxFrameRate(60)

local frames = 0
local nextReport = 1

sys.displayFunc(function()
    frames = frames + 1
    local now = sys.time()
    if now >= nextReport then
        print(string.format("time %.2f s after %d frames", now, frames))
        nextReport = nextReport + 1
    end
    if (maxFrames and frames >= maxFrames) or (not maxFrames and now >= 3) then
        print(string.format("done after %d frames", frames))
        sys.exit()
    end
end)
