-- The globals and the sys functions that need nothing but the folder.
local t = require("t")

local function writeFile(path, text)
    local out = assert(io.open(path, "wb"))
    out:write(text)
    out:close()
end

t.run({
    {"raw_bytes_to_float from four integers", function()
        t.eq(raw_bytes_to_float(0, 0, 128, 63), 1.0)
        t.eq(raw_bytes_to_float(0, 0, 128, 191), -1.0)
        -- Only the low byte of each integer counts.
        t.eq(raw_bytes_to_float(256, 512, 128 + 1024, 63 - 256), 1.0)
        t.eq(raw_bytes_to_float(0, 0, 0, 0), 0.0)
    end},
    {"raw_bytes_to_float from a string", function()
        t.eq(raw_bytes_to_float("\0\0\128\63"), 1.0)
        t.eq(raw_bytes_to_float("\0\0\128\63", 5), 1.0)
        t.raises(function() raw_bytes_to_float("abc") end, "invalid number of bytes")
        t.raises(function() raw_bytes_to_float("abcde") end, "invalid number of bytes")
        t.raises(function() raw_bytes_to_float(1, 2, 3) end, "invalid number of bytes")
    end},
    {"raw_bytes_to_float narrows any number safely", function()
        t.eq(raw_bytes_to_float(0 / 0, 1 / 0, -1 / 0, 0), 0.0)
        t.eq(type(raw_bytes_to_float(1e300, -1e300, 2 ^ 63, -1)), "number")
    end},
    {"print rejects a tostring that gives no string", function()
        local saved = tostring
        tostring = function() return {} end
        local ok, err = pcall(print, 1)
        tostring = saved
        t.eq(ok, false)
        t.truthy(err:find("'tostring' must return a string to 'print'", 1, true), err)
    end},
    {"dofile and loadfile on a missing file", function()
        t.raises(function() dofile("missing.lua") end, "^File not found: missing.lua$")
        local f, err = loadfile("missing.lua")
        t.eq(f, nil)
        t.eq(err, "File not found: missing.lua")
    end},
    {"dofile returns every result and re-raises values unchanged", function()
        writeFile("three.lua", "return 1, 2, 3")
        t.eq(select("#", dofile("three.lua")), 3)
        writeFile("raises.lua", "error(setmetatable({}, {tag = 'mine'}))")
        local ok, err = pcall(dofile, "raises.lua")
        t.eq(ok, false)
        t.eq(type(err), "table")
        t.eq(getmetatable(err).tag, "mine")
    end},
    {"loadfile reports syntax errors with the file's name", function()
        writeFile("syntax.lua", "x = = 1")
        local f, err = loadfile("syntax.lua")
        t.eq(f, nil)
        t.truthy(err:find("^syntax%.lua:1:"), err)
        t.eq(debug.getinfo(assert(loadfile("three.lua")), "S").source, "@three.lua")
    end},
    {"sys.platform", function() t.eq(sys.platform(), "linux") end},
    {"sys.args without arguments", function() t.eq(#sys.args(), 0) end},
    {"sys.rootDirectory is the folder", function()
        t.eq(sys.rootDirectory():match("[^/]+$"), os.getenv("HOME"):match("[^/]+$"))
        t.eq(package.path, "?.lua;" .. sys.rootDirectory() .. "/lib/?.lua")
    end},
    {"sys.getProjectFolder of init.lua", function() t.eq(sys.getProjectFolder(), "") end},
    {"the frame clock before the first frame", function()
        t.eq(sys.time(), 0)
        t.eq(sys.deltaTime(), 0)
        local before = sys.clock()
        sys.sleep(20)
        t.truthy(sys.clock() - before >= 0.02, "sys.clock advances across sys.sleep")
    end},
    {"sys.sleep with a negative count returns", function()
        sys.sleep(-1)
        sys.sleep(-2 ^ 31)
        sys.sleep(0 / 0)
    end},
    {"sys.setMaxFrameRate takes any number", function()
        sys.setMaxFrameRate(2 ^ 32 + 5)
        sys.setMaxFrameRate(0 / 0)
        sys.setMaxFrameRate(-1e300)
        t.raises(function() sys.setMaxFrameRate("fast") end, "number expected")
    end},
    {"sys.displayFunc refuses nil and returns the previous function", function()
        t.raises(function() sys.displayFunc(nil) end, "bad argument #1 to 'displayFunc' %(function expected, got nil%)")
        local f, g = function() end, function() end
        t.eq(sys.displayFunc(f), nil)
        t.eq(sys.displayFunc(g), f)
    end},
    {"sys.restart refuses what is not a list of texts", function()
        t.raises(function() sys.restart("x") end, "invalid args")
        t.raises(function() sys.restart({true}) end, "invalid args")
        local args = {1, {}}
        t.raises(function() sys.restart(args) end, "invalid args")
        t.eq(type(args[1]), "number", "the table stays as it was")
    end},
    {"sys.resume without a resume function leaves the display function", function()
        local h = function() end
        sys.displayFunc(h)
        sys.resume()
        t.eq(sys.displayFunc(h), h)
        debug.getregistry()["brisk.resume_func"] = h
        local other = function() end
        sys.displayFunc(other)
        t.eq(debug.getregistry()["brisk.resume_func"], nil, "displayFunc clears the resume function")
        debug.getregistry()["brisk.resume_func"] = h
        sys.resume()
        t.eq(debug.getregistry()["brisk.display_func"], h)
        t.eq(debug.getregistry()["brisk.resume_func"], nil)
    end},
    {"the registry of the binding framework", function()
        local registry = debug.getregistry()
        t.eq(getmetatable(registry["brisk.object_map"]).__mode, "v")
        t.eq(registry["brisk.root_class"].type, "brisk.root_class")
        t.eq(type(registry["brisk.uint64"].__tostring), "function")
        t.eq(package.loaders[#package.loaders] ~= nil, true)
    end},
})
t.done()
