-- Boot script of the sample game: a window with a menu bar. The arrow keys move a marker whose
-- position shows in the title, a left click picks the mesh under it, Escape or Game > Quit ends
-- the game and Game > Restart (or Ctrl+R) starts it again. Without a display it says so and ends
-- after a few frames; --frames N ends it after N frames. The world (lib/world.lua) draws with
-- OpenGL's light pre-pass (--notebook: in notebook mode; --d3d9: on Direct3D 9), into the window
-- or, without one, off-screen; without a renderer it prints what it would draw.
require("vecmath")
local greeting = require("greeting")

local args = sys.args()
local maxFrames, notebook, d3d9
for i = 1, #args do
    if args[i] == "--frames" then
        maxFrames = tonumber(args[i + 1])
    elseif args[i] == "--notebook" then
        notebook = true
    elseif args[i] == "--d3d9" then
        d3d9 = true
    end
end

print(greeting.banner(sys.platform(), args))

sys.setMaxFrameRate(60)

local TITLE = "delvhold sample"
local MENU_RESTART = 1
local MENU_QUIT = 2
local SPEED = 200   -- pixels a second

local width, height = 640, 480
local ok, frame = pcall(Frame.create, {title = TITLE, width = width, height = height})
if ok then
    local bar = Menu.create()
    local game = Menu.create()
    game:addItem(MENU_RESTART, "&Restart", "Super+R")
    game:addSeparator()
    game:addItem(MENU_QUIT, "&Quit")
    bar:addSubMenu(game, "&Game")
    frame:setMenuBar(bar)
    local position, size = frame:getPosition(), frame:getSize()
    print(string.format("window at %d, %d, %d x %d", position[1], position[2], size[1], size[2]))
    width, height = size[1], size[2]
else
    print("no window (" .. tostring(frame) .. "), so the game ends after a few frames")
    frame = nil
    maxFrames = maxFrames or 10
end

-- The world after the window: the engine, the scene and what it prints.
local world = require("world").create(frame and width, frame and height, frame ~= nil, notebook, d3d9)
local renderer = world.renderer

-- The marker starts in the middle of the client area.
local x, y = width / 2, height / 2
local shownX, shownY = math.floor(x), math.floor(y)

local frames = 0
local nextReport = 1

local function quit(why)
    print(why)
    sys.exit()
end

local function restart(why)
    print(why)
    sys.restart()
end

-- True when the game ends or restarts.
local function handleEvents()
    for event in function() return frame:pollEvents() end do
        if event.type == "menu" and event.id == MENU_QUIT then
            quit("quit from the menu")
            return true
        elseif event.type == "menu" and event.id == MENU_RESTART then
            restart("restart from the menu")
            return true
        elseif event.type == "resize" and event.resizeType ~= "minimize" then
            width, height = event.width, event.height
            world:resize(width, height)
        end
    end
    return false
end

local function moveMarker()
    local step = SPEED * sys.deltaTime()
    local dx = (sys.keyDown("right") and 1 or 0) - (sys.keyDown("left") and 1 or 0)
    local dy = (sys.keyDown("down") and 1 or 0) - (sys.keyDown("up") and 1 or 0)
    x = math.max(0, math.min(width - 1, x + dx * step))
    y = math.max(0, math.min(height - 1, y + dy * step))
    local newX, newY = math.floor(x), math.floor(y)
    if newX ~= shownX or newY ~= shownY then
        shownX, shownY = newX, newY
        frame:setTitle(string.format("%s - marker at %d, %d", TITLE, shownX, shownY))
    end
end

sys.displayFunc(function()
    frames = frames + 1
    if frame then
        if handleEvents() then
            return
        end
        if sys.keyPressed("escape") then
            quit("bye")
            return
        elseif sys.keyPressed("R") and sys.keyDown("control") then
            restart("restart with Ctrl+R")
            return
        end
        moveMarker()
        if sys.mousePressed(0) then
            local mx, my = sys.mousePos()
            world:pick(mx / width, my / height)
        end
    end

    local now = sys.time()
    world:frame(sys.deltaTime(), now >= nextReport)
    if now >= nextReport then
        print(string.format("time %.2f s after %d frames", now, frames))
        nextReport = nextReport + 1
    end
    if maxFrames and frames >= maxFrames then
        print(string.format("done after %d frames", frames))
        sys.exit()
    end
end)
