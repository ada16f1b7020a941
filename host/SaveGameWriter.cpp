#include "host/SaveGameWriter.h"

#include "core/src/Compression"
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "core/src/ReplaceFile"
#include "host/LuaHelpers.h"
#include "host/LuaValues.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace {

enum Tag : uint8_t
{
    TagString16 = 0,
    TagString32 = 1,
    TagUInt8 = 2,
    TagUInt16 = 3,
    TagUInt32 = 4,
    TagDouble = 5,
    TagTrue = 6,
    TagFalse = 7,
    TagNil = 8,
    TagFunction = 9,
    TagTable = 10,
    TagVec = 11,
    TagZeroVec = 12,
    TagIdentity = 13,
    TagRotation = 14,   // + the entry of g_saveGameRotations
    TagMatrix = 22,
    TagSphere = 23,
    TagBox = 24,
    TagPlane = 25,
    TagRay = 26
};

// Entries 4 to 6 repeat earlier ones, so their tags are never written; readers still accept them.
const float g_saveGameRotations[8][9] = {
    {1, 0, 0, 0, 1, 0, 0, 0, 1},
    {0, 0, -1, 0, 1, 0, 1, 0, 0},
    {-1, 0, 0, 0, 1, 0, 0, 0, -1},
    {0, 0, 1, 0, 1, 0, -1, 0, 0},
    {0, 0, 1, 0, 1, 0, -1, 0, 0},
    {-1, 0, 0, 0, 1, 0, 0, 0, -1},
    {0, 0, 1, 0, 1, 0, -1, 0, 0},
    {0.01f, 0, 0, 0, 0.01f, 0, 0, 0, 0.01f},
};

// The globals whose values mark the compact kinds, in the order they are compared.
const char* const kShapeGlobals[] = {"vec", "mat", "Sphere", "Box", "Plane", "Ray"};

constexpr int64_t kMaxPayload = INT_MAX;

core::ReplaceOptions saveReplacement()
{
    core::ReplaceOptions options;
    options.sync = true;
    options.followLinks = true;
    return options;
}

const core::ReplaceOptions kSaveReplacement = saveReplacement();

void writeVec(core::OutputStream& out, const core::Vec3& v)
{
    out.writeDouble(v.x);
    out.writeDouble(v.y);
    out.writeDouble(v.z);
}

enum ShapeKind
{
    NotAShape = -1,
    PlainTable = -2
};

// 0 to 5 when the table at index has one of the shape globals as its metatable, in their order;
// PlainTable without a metatable, NotAShape with any other.
int shapeKind(lua_State* L, int index)
{
    if (!lua_getmetatable(L, index))
        return PlainTable;
    int kind = NotAShape;
    for (int i = 0; i < 6 && kind < 0; ++i) {
        lua_getglobal(L, kShapeGlobals[i]);
        if (lua_rawequal(L, -1, -2))
            kind = i;
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return kind;
}

// False for the values that have no form in a save game: userdata, threads, and tables whose
// metatable is none of the shapes.
bool hasForm(lua_State* L, int index)
{
    switch (lua_type(L, index)) {
    case LUA_TNIL:
    case LUA_TBOOLEAN:
    case LUA_TNUMBER:
    case LUA_TSTRING:
    case LUA_TFUNCTION:
        return true;
    case LUA_TTABLE:
        return shapeKind(L, index) != NotAShape;
    default:
        return false;
    }
}

int dumpWriter(lua_State*, const void* bytes, size_t size, void* data)
{
    static_cast<std::string*>(data)->append(static_cast<const char*>(bytes), size);
    return 0;
}

} // namespace

NativeSaveGameOutputStream::NativeSaveGameOutputStream(int32_t version)
    : m_hasPath(false), m_version(version), m_anchor(0), m_walk(0), m_writing(false)
{
}

void NativeSaveGameOutputStream::checkIdle() const
{
    if (m_writing)
        throw core::Exception("writer busy");
}

void NativeSaveGameOutputStream::openFile(const char* path)
{
    checkIdle();
    m_path = path;
    m_hasPath = true;
    openBuffer();
}

void NativeSaveGameOutputStream::openBuffer()
{
    checkIdle();
    if (!m_body)
        m_body.reset(new core::ByteArrayOutputStream());
}

const core::Array<uint8_t>& NativeSaveGameOutputStream::body() const
{
    return m_body->getData();
}

void NativeSaveGameOutputStream::close()
{
    checkIdle();
    if (m_hasPath) {
        // The string table by index, then the body.
        int64_t tableSize = 0;
        for (int i = 0; i < m_stringList.size(); ++i)
            tableSize += 4 + static_cast<int64_t>(m_stringList[i].length());
        const core::Array<uint8_t>& bodyBytes = m_body->getData();
        if (8 + tableSize + bodyBytes.size() >= kMaxPayload)
            throw core::FileWriteFailedException("Write failed on file %s", m_path.c_str());
        core::ByteArrayOutputStream payload;
        payload.write("STAB", 4);
        payload.writeUInt32(static_cast<uint32_t>(tableSize));
        for (int i = 0; i < m_stringList.size(); ++i) {
            payload.writeUInt32(static_cast<uint32_t>(m_stringList[i].length()));
            payload.write(m_stringList[i].c_str(), m_stringList[i].length());
        }
        payload.write(bodyBytes.data(), bodyBytes.size());
        writeFile(payload.getData());
    }
    m_body.reset();
    // The positions belong to the body that is gone.
    m_chunkStarts.clear();
}

// A temporary beside the target, closed with its errors checked, synced and renamed over it:
// a failed or interrupted write leaves the old save whole. A save is the player's: a link under
// its name, which the player made, leads to where it is kept.
void NativeSaveGameOutputStream::writeFile(const core::Array<uint8_t>& payload)
{
    int compressedLength = 0;
    std::unique_ptr<char[]> compressed(core::compress(payload.data(), payload.size(), &compressedLength, 1));
    core::replaceFile(
        m_path.c_str(),
        [&](core::File& file) {
            uint32_t version = static_cast<uint32_t>(m_version);
            uint8_t header[8] = {'D', 'L', 'V', 'H', uint8_t(version), uint8_t(version >> 8), uint8_t(version >> 16),
                                 uint8_t(version >> 24)};
            file.write(header, 8);
            file.write(compressed.get(), compressedLength);
        },
        kSaveReplacement);
}

// A short id is padded with zero bytes.
void NativeSaveGameOutputStream::openChunk(const char* id, size_t length)
{
    checkIdle();
    char bytes[4] = {0, 0, 0, 0};
    memcpy(bytes, id, length < 4 ? length : 4);
    m_body->write(bytes, 4);
    m_body->writeUInt32(0);
    m_chunkStarts.push_back(m_body->getPosition());
}

void NativeSaveGameOutputStream::closeChunk()
{
    checkIdle();
    int end = m_body->getPosition();
    int start = m_chunkStarts[m_chunkStarts.size() - 1];
    m_body->seek(start - 4);
    m_body->writeUInt32(static_cast<uint32_t>(end - start));
    m_body->seek(end);
    m_chunkStarts.resize(m_chunkStarts.size() - 1);
}

void NativeSaveGameOutputStream::writeValue(lua_State* L, int index, int anchor)
{
    checkIdle();
    // Cleared however the write ends, Lua errors included: they unwind through this frame.
    struct Writing
    {
        bool& flag;
        explicit Writing(bool& f) : flag(f) { flag = true; }
        ~Writing() { flag = false; }
    } writing(m_writing);
    // Undone however the write fails, Lua errors included.
    struct Transaction
    {
        NativeSaveGameOutputStream& writer;
        int bodySize;
        int stringCount;
        bool committed = false;
        ~Transaction()
        {
            if (!committed)
                writer.rollBack(bodySize, stringCount);
            writer.m_recorded.clear();
        }
    } transaction{*this, m_body->getData().size(), m_stringList.size()};
    index = absIndex(L, index);
    m_anchor = absIndex(L, anchor);
    lua_newtable(L);
    m_walk = lua_gettop(L);
    lua_pushvalue(L, index);
    writeValueAt(L, 1);
    lua_pop(L, 1);
    transaction.committed = true;
}

void NativeSaveGameOutputStream::rollBack(int bodySize, int stringCount)
{
    m_body->truncate(bodySize);
    m_body->seek(m_body->getData().size());
    for (int i = stringCount; i < m_stringList.size(); ++i)
        m_strings.erase(m_stringList[i]);
    m_stringList.resize(stringCount);
    for (const Recorded& record : m_recorded)
        record.map->erase(record.identity);
}

// Recursive through writeTable: the frames stay small, so the deepest nesting allowed fits the
// stack even in instrumented builds.
void NativeSaveGameOutputStream::writeValueAt(lua_State* L, int depth)
{
    switch (lua_type(L, -1)) {
    case LUA_TNIL:
        m_body->writeUInt8(TagNil);
        break;
    case LUA_TBOOLEAN:
        m_body->writeUInt8(lua_toboolean(L, -1) ? TagTrue : TagFalse);
        break;
    case LUA_TNUMBER:
        writeNumber(lua_tonumber(L, -1));
        break;
    case LUA_TSTRING: {
        size_t length = 0;
        const char* bytes = lua_tolstring(L, -1, &length);
        writeString(bytes, length);
        break;
    }
    case LUA_TTABLE:
        writeTable(L, depth);
        return;
    case LUA_TFUNCTION:
        writeFunction(L, lua_gettop(L));
        break;
    default:
        // Userdata and threads have no form in a save game.
        break;
    }
    lua_pop(L, 1);
}

void NativeSaveGameOutputStream::writeNumber(double x)
{
    // NaN fails both tests; -0 passes them and is written as 0.
    if (x == std::floor(x) && x >= 0) {
        if (x < 256.0) {
            m_body->writeUInt8(TagUInt8);
            m_body->writeUInt8(static_cast<uint8_t>(x));
            return;
        }
        if (x < 65536.0) {
            m_body->writeUInt8(TagUInt16);
            m_body->writeUInt16(static_cast<uint16_t>(x));
            return;
        }
        if (x < 4294967296.0) {
            m_body->writeUInt8(TagUInt32);
            m_body->writeUInt32(static_cast<uint32_t>(x));
            return;
        }
    }
    m_body->writeUInt8(TagDouble);
    m_body->writeDouble(x);
}

void NativeSaveGameOutputStream::writeString(const char* bytes, size_t length)
{
    if (length > static_cast<size_t>(INT_MAX))
        throw core::FileWriteFailedException("Write failed on file %s", "<memory>");
    core::String key(bytes, static_cast<int>(length));
    int32_t index = 0;
    if (int* found = m_strings.find(key)) {
        index = *found;
    } else {
        index = m_stringList.size() + 1;
        m_strings.insert(key, index);
        m_stringList.push_back(key);
    }
    if (index < 65536) {
        m_body->writeUInt8(TagString16);
        m_body->writeUInt16(static_cast<uint16_t>(index));
    } else {
        m_body->writeUInt8(TagString32);
        m_body->writeUInt32(static_cast<uint32_t>(index));
    }
}

__attribute__((noinline)) bool NativeSaveGameOutputStream::recordObject(
    lua_State* L, int index, core::HashMap<core::String, core::String>& map, char prefix, core::String& name)
{
    // The address as tostring prints it, without calling a global that scripts may replace.
    const char* text = lua_pushfstring(L, "%p", lua_topointer(L, index));
    core::String identity(text);
    lua_pop(L, 1);
    if (core::String* known = map.find(identity)) {
        name = *known;
        return false;
    }
    const char* digits = strncmp(identity.c_str(), "0x", 2) == 0 ? identity.c_str() + 2 : identity.c_str();
    name = core::String(&prefix, 1) + core::String(digits);
    map.insert(identity, name);
    m_recorded.push_back(Recorded{&map, identity});
    // Kept alive for the writer's life, so the address never names another object.
    lua_pushvalue(L, index);
    lua_pushboolean(L, 1);
    lua_rawset(L, m_anchor);
    return true;
}

// The table on top, which it pops. Each level keeps its table, key and value in the walk table
// rather than on the Lua stack, whose room per native call is far below the nesting limit.
void NativeSaveGameOutputStream::writeTable(lua_State* L, int depth)
{
    if (depth > kMaxDepth || !lua_checkstack(L, 8))
        luaL_error(L, "save game nesting too deep");
    int index = lua_gettop(L);
    int kind = shapeKind(L, index);
    if (kind != PlainTable) {
        writeShape(L, index, kind);
        lua_pop(L, 1);
        return;
    }
    bool isNew;
    {
        core::String name;
        isNew = recordObject(L, index, m_tables, 't', name);
        m_body->writeUInt8(TagTable);
        writeString(name);
    }
    if (!isNew) {
        lua_pop(L, 1);
        m_body->writeUInt8(TagNil);
        return;
    }
    const int slot = 3 * depth;
    lua_rawseti(L, m_walk, slot);
    lua_pushnil(L);
    for (;;) {
        lua_rawgeti(L, m_walk, slot);
        lua_insert(L, -2);
        if (!lua_next(L, -2)) {
            lua_pop(L, 1);
            break;
        }
        // A pair goes whole or not at all: half of one would pair up with what follows.
        if (!hasForm(L, -2) || !hasForm(L, -1)) {
            lua_pop(L, 1);
            lua_remove(L, -2);
            continue;
        }
        // The key is only read, never converted in place.
        lua_rawseti(L, m_walk, slot + 2);
        lua_pushvalue(L, -1);
        lua_rawseti(L, m_walk, slot + 1);
        lua_remove(L, -2);
        writeValueAt(L, depth + 1);
        lua_rawgeti(L, m_walk, slot + 2);
        writeValueAt(L, depth + 1);
        lua_rawgeti(L, m_walk, slot + 1);
    }
    m_body->writeUInt8(TagNil);
}

// A table with a metatable: one of the compact kinds, or nothing at all.
__attribute__((noinline)) void NativeSaveGameOutputStream::writeShape(lua_State* L, int index, int kind)
{
    core::OutputStream& out = *m_body;
    switch (kind) {
    case 0: {
        core::Vec3 v;
        checkVec3(L, v, index);
        if (v.x == 0 && v.y == 0 && v.z == 0) {
            out.writeUInt8(TagZeroVec);
        } else {
            out.writeUInt8(TagVec);
            writeVec(out, v);
        }
        break;
    }
    case 1: {
        core::Mat4x3 m;
        checkMat4x3(L, m, index);
        static const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        bool isIdentity = true;
        for (int i = 0; i < 12; ++i)
            isIdentity = isIdentity && m.m[i] == identity[i];
        if (isIdentity) {
            out.writeUInt8(TagIdentity);
            return;
        }
        for (int entry = 0; entry < 8; ++entry) {
            bool matches = true;
            for (int i = 0; i < 9 && matches; ++i)
                matches = std::fabs(m.m[i] - g_saveGameRotations[entry][i]) < 1e-6f;
            if (!matches)
                continue;
            out.writeUInt8(static_cast<uint8_t>(TagRotation + entry));
            for (int i = 9; i < 12; ++i)
                out.writeFloat(m.m[i]);
            return;
        }
        out.writeUInt8(TagMatrix);
        for (int i = 0; i < 12; ++i)
            out.writeFloat(m.m[i]);
        break;
    }
    case 2: {
        core::Sphere s;
        checkSphere(L, s, index);
        out.writeUInt8(TagSphere);
        writeVec(out, s.center);
        out.writeDouble(s.radius);
        break;
    }
    case 3: {
        // The raw centre and half size, not the corners.
        core::Vec3 pos, hsize;
        lua_pushliteral(L, "pos");
        lua_rawget(L, index);
        checkVec3(L, pos, lua_gettop(L));
        lua_pushliteral(L, "hsize");
        lua_rawget(L, index);
        checkVec3(L, hsize, lua_gettop(L));
        lua_pop(L, 2);
        out.writeUInt8(TagBox);
        writeVec(out, pos);
        writeVec(out, hsize);
        break;
    }
    case 4: {
        core::Plane p;
        checkPlane(L, p, index);
        out.writeUInt8(TagPlane);
        writeVec(out, p.normal);
        out.writeDouble(p.d);
        break;
    }
    case 5: {
        core::Ray r;
        checkRay(L, r, index);
        out.writeUInt8(TagRay);
        writeVec(out, r.origin);
        writeVec(out, r.direction);
        break;
    }
    default:
        break;
    }
}

void NativeSaveGameOutputStream::writeFunction(lua_State* L, int index)
{
    core::String name;
    bool isNew = recordObject(L, index, m_functions, 'f', name);
    m_body->writeUInt8(TagFunction);
    writeString(name);
    if (!isNew) {
        m_body->writeUInt8(TagNil);
        return;
    }
    // Native functions cannot be dumped: their bytecode is empty.
    std::string bytecode;
    lua_pushvalue(L, index);
    if (lua_dump(L, dumpWriter, &bytecode) != 0)
        bytecode.clear();
    lua_pop(L, 1);
    writeString(bytecode.data(), bytecode.size());
}
