-- Every integer and size argument of the host's bindings, one table row per binding: its name,
-- the function, and its arguments, where "int" marks an argument the sweep replaces (the other
-- entries are passed as they stand; functions among them make a fresh object for each call).
-- The engine's bindings add their rows here when they land.
local function image() return Image.create(4, 4) end
local function generator() return MersenneTwister.create(7) end
local function menu() return Menu.create() end
local function input() return ByteArrayInputStream.create("abcdefgh") end
local function output() return ByteArrayOutputStream.create() end
Image.create(2, 2):save("cursor.png")

local int = {}
local rows = {
    {"Image.create", Image.create, {int, int}},
    {"Image:copy", Image.copy, {image, int, int, int, int, image, int, int}},
    {"Image:fillRect", Image.fillRect, {image, int, int, int, int, "ff0000"}},
    {"Image:setPixel", Image.setPixel, {image, int, int, "ff0000"}},
    {"Image:getPixel", Image.getPixel, {image, int, int}},
    {"Image:getPixelRGBA", Image.getPixelRGBA, {image, int, int}},
    {"Image:sampleNearestClamp", Image.sampleNearestClamp, {image, int, int}},
    {"Image:sampleNearestClampRGBA", Image.sampleNearestClampRGBA, {image, int, int}},
    {"Image:sampleLinearClamp", Image.sampleLinearClamp, {image, int, int}},
    {"Image:sampleLinearClampRGBA", Image.sampleLinearClampRGBA, {image, int, int}},
    {"Image:resample", Image.resample, {image, int, int}},
    {"Profiler.getBlockData", Profiler.getBlockData, {int}},
    {"MersenneTwister.create", MersenneTwister.create, {int}},
    {"MersenneTwister:randomInt", MersenneTwister.randomInt, {generator, int, int}},
    {"math.random/1", math.random, {int}},
    {"math.random/2", math.random, {int, int}},
    {"math.randomseed", math.randomseed, {int}},
    {"Menu:addItem", Menu.addItem, {menu, int, "Item", "Super+I"}},
    {"Menu:enableItem", Menu.enableItem, {menu, int, false}},
    {"Cursor.create", Cursor.create, {"cursor.png", int, int}},
    {"NativeSaveGameOutputStream.create", NativeSaveGameOutputStream.create, {int}},
    {"FileDate.createFromUnixTime", FileDate.createFromUnixTime, {int}},
    {"InputStream:skip", InputStream.skip, {input, int}},
    {"InputStream:seek", InputStream.seek, {input, int}},
    {"InputStream:readBytes", InputStream.readBytes, {input, int}},
    {"OutputStream:seek", OutputStream.seek, {output, int}},
    {"OutputStream:writeByte", OutputStream.writeByte, {output, int}},
    {"OutputStream:writeShort", OutputStream.writeShort, {output, int}},
    {"OutputStream:writeInt", OutputStream.writeInt, {output, int}},
    {"sys.sleep", sys.sleep, {int}},
    {"sys.setMaxFrameRate", sys.setMaxFrameRate, {int}},
    {"sys.getKeyName", sys.getKeyName, {int}},
    {"sys.mouseDown", sys.mouseDown, {int}},
    {"sys.mousePressed", sys.mousePressed, {int}},
    {"sys.mouseReleased", sys.mouseReleased, {int}},
    {"sys.compress", sys.compress, {"some bytes", int}},
    {"raw_bytes_to_float", raw_bytes_to_float, {int, int, int, int}},
}

local values = {0, -1, 2 ^ 31, 2 ^ 53, 2 ^ 63, -2 ^ 63, 0 / 0, 1 / 0, -1 / 0}

-- The row's arguments with value at position at (every int position when at is nil) and 1 at
-- the other int positions.
local function arguments(row, at, value)
    local out = {}
    for i, a in ipairs(row[3]) do
        if a == int then
            out[i] = (at == nil or at == i) and value or 1
        elseif type(a) == "function" then
            out[i] = a()
        else
            out[i] = a
        end
    end
    return out
end

local calls = 0
for _, row in ipairs(rows) do
    assert(type(row[2]) == "function", row[1] .. " is not a binding")
    local n = #row[3]
    for at = 1, n + 1 do
        if at > n or row[3][at] == int then
            for _, value in ipairs(values) do
                pcall(row[2], unpack(arguments(row, at <= n and at or nil, value), 1, n))
                calls = calls + 1
            end
        end
    end
end
print("swept " .. #rows .. " bindings in " .. calls .. " calls")
