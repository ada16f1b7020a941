-- Save games read back. NativeSaveGameOutputStream writes them; reading is the game's business.
-- A save is "DLVH", the version (unsigned 32 bits) and one zlib stream holding the string table
-- ("STAB", its byte size, then each string as its length and bytes, indices from 1) and then
-- the body: the chunks (4 id bytes and the byte length of what they hold) and tagged values, in
-- the order the game wrote them. All numbers are little-endian.
--
--   local save = savegame.open("slot.sav")   -- raises when the file is missing or damaged
--   save:openChunk("GAME")                   -- raises unless the next chunk is a GAME chunk
--   local player = save:readValue()
--   save:closeChunk()                        -- skips what the game did not read
--
-- Vectors, matrices and shapes come back through vecmath's globals. A function comes back as a
-- record {name = ..., bytecode = ...} (metatable savegame.Function) and is never loaded:
-- loading bytecode from a file would run whatever the file holds.
require("vecmath")

local savegame = {}
savegame.Function = {}

local TAG_NIL = 8

-- The rotation rows X, Y and Z of the matrix tags 14 to 21 (18 to 20 repeat earlier entries).
local ROTATIONS = {
    {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
    {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
    {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
    {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},
    {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},
    {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
    {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},
    {{0.01, 0, 0}, {0, 0.01, 0}, {0, 0, 0.01}},
}

local Reader = {}
Reader.__index = Reader

function Reader:fail(why)
    error(string.format("%s: %s", self.path, why), 0)
end

-- The whole inflated payload.
local function inflate(file)
    local z = ZLibDecompressorInputStream.create(file)
    local parts = {}
    while z:availableBytes() > 0 do
        parts[#parts + 1] = z:readBytes(z:availableBytes())
    end
    return table.concat(parts)
end

function savegame.open(path)
    local file = FileInputStream.create(path)
    local self = setmetatable({path = path, strings = {}, tables = {}, functions = {}, ends = {}}, Reader)
    if file:availableBytes() < 8 or file:readBytes(4) ~= "DLVH" then
        self:fail("not a save game")
    end
    local version = file:readInt()
    self.version = version >= 2 ^ 31 and version - 2 ^ 32 or version
    local ok, payload = pcall(inflate, file)
    if not ok then
        self:fail(payload)
    end
    self.stream = ByteArrayInputStream.create(payload)
    self.size = #payload
    if self.size < 8 or self.stream:readBytes(4) ~= "STAB" then
        self:fail("no string table")
    end
    local tableEnd = self.stream:readInt() + 8
    if tableEnd > self.size then
        self:fail("string table beyond the end")
    end
    while self.stream:getPosition() < tableEnd do
        local length = self.stream:getPosition() + 4 <= tableEnd and self.stream:readInt()
        if not length or self.stream:getPosition() + length > tableEnd then
            self:fail("string beyond the end of the string table")
        end
        self.strings[#self.strings + 1] = self.stream:readBytes(length)
    end
    return self
end

-- Where the current chunk ends, or the body.
function Reader:limit()
    return self.ends[#self.ends] or self.size
end

function Reader:need(n)
    if self.stream:getPosition() + n > self:limit() then
        self:fail(#self.ends > 0 and "value beyond the end of its chunk" or "value beyond the end of the save")
    end
    return true
end

-- True when the current chunk (or the body) holds nothing more.
function Reader:atEnd()
    return self.stream:getPosition() >= self:limit()
end

-- True when a chunk comes next: an id starts with a printable byte, a value with its tag (0-26).
function Reader:atChunk()
    if self:atEnd() then
        return false
    end
    local at = self.stream:getPosition()
    local first = self.stream:readByte()
    self.stream:seek(at)
    return first > 26
end

-- Enters the next chunk and returns its id; with an id given, the chunk must be that one.
function Reader:openChunk(id)
    self:need(8)
    local found = self.stream:readBytes(4)
    if id and found ~= id then
        self:fail(string.format("chunk %q where %q was expected", found, id))
    end
    local length = self.stream:readInt()
    self:need(length)
    self.ends[#self.ends + 1] = self.stream:getPosition() + length
    return found
end

-- Leaves the current chunk, skipping what is left of it.
function Reader:closeChunk()
    local at = table.remove(self.ends)
    if not at then
        self:fail("no chunk open")
    end
    self.stream:seek(at)
end

function Reader:byte() return self:need(1) and self.stream:readByte() end
function Reader:short() return self:need(2) and self.stream:readShort() end
function Reader:int() return self:need(4) and self.stream:readInt() end
function Reader:double() return self:need(8) and self.stream:readDouble() end
function Reader:float() return self:need(4) and self.stream:readFloat() end

function Reader:vec()
    return vec(self:double(), self:double(), self:double())
end

function Reader:floats3()
    return vec(self:float(), self:float(), self:float())
end

function Reader:string(index)
    local s = self.strings[index]
    if not s then
        self:fail("string " .. index .. " is not in the string table")
    end
    return s
end

-- A name: a string value.
function Reader:name()
    local tag = self:byte()
    if tag == 0 then
        return self:string(self:short())
    elseif tag == 1 then
        return self:string(self:int())
    end
    self:fail("tag " .. tag .. " where a name was expected")
end

function Reader:table()
    local name = self:name()
    local known = self.tables[name]
    if known then
        if self:byte() ~= TAG_NIL then
            self:fail("table " .. name .. " written twice")
        end
        return known
    end
    -- Recorded before its contents, so that a table holding itself reads back as itself.
    local t = {}
    self.tables[name] = t
    while true do
        local tag = self:byte()
        if tag == TAG_NIL then
            return t
        end
        local key = self:value(tag)
        if key == nil then
            self:fail("table " .. name .. " has a nil key")
        end
        t[key] = self:readValue()
    end
end

function Reader:func()
    local name = self:name()
    local record = self.functions[name]
    if record then
        if self:byte() ~= TAG_NIL then
            self:fail("function " .. name .. " written twice")
        end
        return record
    end
    record = setmetatable({name = name, bytecode = self:name()}, savegame.Function)
    self.functions[name] = record
    return record
end

function Reader:value(tag)
    if tag == 0 then
        return self:string(self:short())
    elseif tag == 1 then
        return self:string(self:int())
    elseif tag == 2 then
        return self:byte()
    elseif tag == 3 then
        return self:short()
    elseif tag == 4 then
        return self:int()
    elseif tag == 5 then
        return self:double()
    elseif tag == 6 or tag == 7 then
        return tag == 6
    elseif tag == TAG_NIL then
        return nil
    elseif tag == 9 then
        return self:func()
    elseif tag == 10 then
        return self:table()
    elseif tag == 11 then
        return self:vec()
    elseif tag == 12 then
        return vec(0, 0, 0)
    elseif tag == 13 then
        return mat.create(vec(1, 0, 0), vec(0, 1, 0), vec(0, 0, 1), vec(0, 0, 0))
    elseif tag >= 14 and tag <= 21 then
        local r = ROTATIONS[tag - 13]
        return mat.create(vec(r[1][1], r[1][2], r[1][3]), vec(r[2][1], r[2][2], r[2][3]),
                          vec(r[3][1], r[3][2], r[3][3]), self:floats3())
    elseif tag == 22 then
        return mat.create(self:floats3(), self:floats3(), self:floats3(), self:floats3())
    elseif tag == 23 then
        local centre = self:vec()
        return Sphere(centre, self:double())
    elseif tag == 24 then
        local pos = self:vec()
        return Box(pos, self:vec())
    elseif tag == 25 then
        local n = self:vec()
        return Plane(n, self:double())
    elseif tag == 26 then
        local pos = self:vec()
        return Ray(pos, self:vec())
    end
    self:fail("unknown tag " .. tag)
end

-- The next value of the current chunk.
function Reader:readValue()
    return self:value(self:byte())
end

return savegame
