-- Frame, Menu and Cursor and the sys input functions with no display.
local t = require("t")

t.run({
    {"the classes and their functions are there", function()
        local names = {
            Frame = {"create", "setTitle", "setMenuBar", "setCursor", "showCursor", "setMouseMotionMode",
                     "hasFocus", "hide", "getPosition", "getSize", "pollEvents", "pumpMessages"},
            Menu = {"create", "addItem", "addSubMenu", "addSeparator", "enableItem"},
            Cursor = {"createSystemCursor", "create"},
        }
        for class, functions in pairs(names) do
            t.eq(_G[class].type, class)
            for _, name in ipairs(functions) do
                t.eq(type(_G[class][name]), "function", class .. "." .. name)
            end
            t.eq(type(_G[class].dispose), "function")
        end
        for _, name in ipairs({"keyDown", "keyPressed", "getKeyName", "mouseDown", "mousePressed",
                               "mouseReleased", "mousePos"}) do
            t.eq(type(sys[name]), "function", "sys." .. name)
        end
    end},
    {"no window without a display, and the script goes on", function()
        local before = sys.proxyCount and sys.proxyCount()
        local ok, err = pcall(Frame.create)
        t.eq(ok, false)
        t.eq(err, "CreateWindowEx failed")
        ok, err = pcall(Frame.create, {title = "again", autoClose = false, width = 10})
        t.eq(err, "CreateWindowEx failed")
        if before then t.eq(sys.proxyCount(), before) end
    end},
    {"the input functions before any frame", function()
        t.eq(sys.keyDown("A"), false)
        t.eq(sys.keyPressed("escape"), false)
        for b = -1, 3 do
            t.eq(sys.mouseDown(b), false)
            t.eq(sys.mousePressed(b), false)
            t.eq(sys.mouseReleased(b), false)
        end
        t.eq(select("#", sys.mousePos()), 2)
        local x, y = sys.mousePos()
        t.eq(x, 0)
        t.eq(y, 0)
        t.eq(sys.getKeyName(27), "escape")
        t.eq(sys.getKeyName(12), nil)
    end},
    {"pumping with no frame", function()
        t.eq(select("#", Frame.pumpMessages()), 0)
        Frame.pumpMessages()
    end},
    {"menus are built without a display", function()
        local bar = Menu.create()
        local game = Menu.create()
        game:addItem(1, "&Restart", "Super+R")
        game:addSeparator()
        game:addItem(2, "&Quit")
        game:enableItem(2, false)
        game:enableItem(99, true)
        bar:addSubMenu(game, "&Game")
        local deeper = Menu.create()
        game:addSubMenu(deeper, "&More")
        deeper:addItem(3, "Deep", nil)
        t.raises(function() bar:addSubMenu(bar, "self") end, "invalid sub%-menu")
        t.raises(function() deeper:addSubMenu(bar, "loop") end, "invalid sub%-menu")
        t.raises(function() game:addSubMenu(bar, "loop") end, "invalid sub%-menu")
        -- A shared sub-menu is no cycle.
        bar:addSubMenu(deeper, "Again")
        game = nil
        deeper = nil
        collectgarbage()
        collectgarbage()
        bar:addItem(4, "After")
        t.truthy(tostring(bar):find("^Menu: 0x"))
        bar:dispose()
        t.eq(bar:isDisposed(), true)
    end},
    {"cursors", function()
        local c = Cursor.createSystemCursor("hand")
        t.truthy(tostring(c):find("^Cursor: 0x"))
        t.raises(function() Cursor.createSystemCursor("Wait") end, "invalid enum")
        t.raises(function() Cursor.create("missing.png", 1, 2) end, "File not found: missing.png")
        t.raises(function() Cursor.create("init.lua", 1, 2) end, "Unknown file format: init.lua")
        t.raises(function() Cursor.create("missing.png", 1) end, "number expected")
    end},
    {"argument errors", function()
        local m = Menu.create()
        local c = Cursor.createSystemCursor("arrow")
        local gone = Menu.create()
        gone:dispose()
        t.raises(function() Frame.setTitle(m, "x") end, "Frame expected")
        t.raises(function() Frame.pollEvents({}) end, "Frame expected")
        t.raises(function() Menu.addItem(c, 1, "x") end, "Menu expected")
        t.raises(function() Menu.addSubMenu(m, c, "x") end, "Menu expected")
        t.raises(function() gone:addSeparator() end, "object disposed")
        t.raises(function() m:addSubMenu(gone, "x") end, "object disposed")
        t.raises(function() Frame.create(5) end, "table expected, got number")
        t.raises(function() Frame.create("big") end, "table expected, got string")
        t.raises(function() Frame.create({fullscreen = "yes"}) end, "boolean expected, got string")
        t.raises(function() Frame.create({autoClose = 0}) end, "boolean expected, got number")
        t.raises(function() Frame.create({parent = m}) end, "Frame expected")
        t.raises(function() Frame.create({parent = {}}) end, "Frame expected")
        t.raises(function() m:addItem("one", "x") end, "number expected")
        -- Huge numbers wrap; nothing crashes.
        m:addItem(1e300, "huge")
        m:addItem(-1e300, "tiny")
        m:enableItem(0 / 0, false)
    end},
})

-- The run loop pumps nothing without a main frame; a few frames go by all the same.
local frames = 0
sys.displayFunc(function()
    frames = frames + 1
    if frames == 3 then
        t.case("frames run with no window", function() t.eq(sys.keyDown("escape"), false) end)
        t.done()
    end
end)
