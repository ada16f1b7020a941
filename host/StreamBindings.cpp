// The byte streams: InputStream and OutputStream carry every read and write, the five concrete
// classes add their create.
#include "core/src/Exception"
#include "core/src/SharedPtr"
#include "host/LuaHelpers.h"
#include "host/PlatformClasses.h"

#include <climits>
#include <memory>

namespace {

// readBytes refuses more than this in one call.
constexpr int64_t kMaxReadBytes = 0x4000000;

// A position or count: beyond the int32 range it is clamped, never wrapped, so the stream
// refuses it with its own error.
int checkClampedInt(lua_State* L, int index)
{
    int64_t value = checkInt64(L, index);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// A Lua string as stream bytes: 2 GiB or more is refused.
int checkedLength(lua_State* L, size_t length, int index)
{
    if (length > static_cast<size_t>(INT_MAX))
        luaL_argerror(L, index, "string too long");
    return static_cast<int>(length);
}

// InputStream

core::InputStream* input(lua_State* L)
{
    return checkObject<core::InputStream>(L, 1);
}

int inAvailableBytes(lua_State* L)
{
    lua_pushnumber(L, input(L)->availableBytes());
    return 1;
}

int inSkip(lua_State* L)
{
    core::InputStream* stream = input(L);
    stream->skip(checkClampedInt(L, 2));
    return 0;
}

int inGetPosition(lua_State* L)
{
    lua_pushnumber(L, input(L)->getPosition());
    return 1;
}

int inSeek(lua_State* L)
{
    core::InputStream* stream = input(L);
    stream->seek(checkClampedInt(L, 2));
    return 0;
}

int inGetFilename(lua_State* L)
{
    lua_pushstring(L, input(L)->getFilename());
    return 1;
}

// Small reads use a buffer on the stack; the count is compared in 64 bits.
int inReadBytes(lua_State* L)
{
    core::InputStream* stream = input(L);
    int64_t n = checkInt64(L, 2);
    if (n < 0 || n > kMaxReadBytes)
        throw core::FileReadFailedException("Read failed on file %s", stream->getFilename());
    char small[4096];
    std::unique_ptr<char[]> large;
    char* buffer = small;
    if (n > static_cast<int64_t>(sizeof(small))) {
        large.reset(new char[static_cast<size_t>(n)]);
        buffer = large.get();
    }
    stream->read(buffer, static_cast<int>(n));
    lua_pushlstring(L, buffer, static_cast<size_t>(n));
    return 1;
}

int inReadByte(lua_State* L)
{
    uint8_t value = 0;
    input(L)->readUInt8(value);
    lua_pushnumber(L, value);
    return 1;
}

int inReadShort(lua_State* L)
{
    uint16_t value = 0;
    input(L)->readUInt16(value);
    lua_pushnumber(L, value);
    return 1;
}

int inReadInt(lua_State* L)
{
    uint32_t value = 0;
    input(L)->readUInt32(value);
    lua_pushnumber(L, value);
    return 1;
}

int inReadFloat(lua_State* L)
{
    float value = 0;
    input(L)->readFloat(value);
    lua_pushnumber(L, value);
    return 1;
}

int inReadDouble(lua_State* L)
{
    double value = 0;
    input(L)->readDouble(value);
    lua_pushnumber(L, value);
    return 1;
}

int inReadBool(lua_State* L)
{
    bool value = false;
    input(L)->readBool(value);
    lua_pushboolean(L, value);
    return 1;
}

// OutputStream

core::OutputStream* output(lua_State* L)
{
    return checkObject<core::OutputStream>(L, 1);
}

int outGetPosition(lua_State* L)
{
    lua_pushnumber(L, output(L)->getPosition());
    return 1;
}

int outSeek(lua_State* L)
{
    core::OutputStream* stream = output(L);
    stream->seek(checkClampedInt(L, 2));
    return 0;
}

int outGetFilename(lua_State* L)
{
    lua_pushstring(L, output(L)->getFilename());
    return 1;
}

int outWriteBytes(lua_State* L)
{
    core::OutputStream* stream = output(L);
    size_t length = 0;
    const char* bytes = luaL_checklstring(L, 2, &length);
    stream->write(bytes, checkedLength(L, length, 2));
    return 0;
}

int outWriteByte(lua_State* L)
{
    core::OutputStream* stream = output(L);
    stream->writeUInt8(static_cast<uint8_t>(checkInt32(L, 2)));
    return 0;
}

int outWriteShort(lua_State* L)
{
    core::OutputStream* stream = output(L);
    stream->writeUInt16(static_cast<uint16_t>(checkInt32(L, 2)));
    return 0;
}

int outWriteInt(lua_State* L)
{
    core::OutputStream* stream = output(L);
    stream->writeInt32(checkInt32(L, 2));
    return 0;
}

int outWriteFloat(lua_State* L)
{
    core::OutputStream* stream = output(L);
    stream->writeFloat(static_cast<float>(luaL_checknumber(L, 2)));
    return 0;
}

int outWriteDouble(lua_State* L)
{
    core::OutputStream* stream = output(L);
    stream->writeDouble(luaL_checknumber(L, 2));
    return 0;
}

int outWriteBool(lua_State* L)
{
    core::OutputStream* stream = output(L);
    luaL_checktype(L, 2, LUA_TBOOLEAN);
    stream->writeBool(lua_toboolean(L, 2) != 0);
    return 0;
}

// The concrete classes

int fileInputCreate(lua_State* L)
{
    pushNewObject<core::FileInputStream>(L, new core::FileInputStream(luaL_checkstring(L, 1)));
    return 1;
}

int fileOutputCreate(lua_State* L)
{
    pushNewObject<core::FileOutputStream>(L, new core::FileOutputStream(luaL_checkstring(L, 1)));
    return 1;
}

int byteInputCreate(lua_State* L)
{
    size_t length = 0;
    const char* bytes = luaL_checklstring(L, 1, &length);
    int n = checkedLength(L, length, 1);
    pushNewObject<core::ByteArrayInputStream>(L, new core::ByteArrayInputStream(bytes, n, true));
    return 1;
}

int byteOutputCreate(lua_State* L)
{
    pushNewObject<core::ByteArrayOutputStream>(L, new core::ByteArrayOutputStream());
    return 1;
}

int byteOutputGetData(lua_State* L)
{
    const core::Array<uint8_t>& data = checkObject<core::ByteArrayOutputStream>(L, 1)->getData();
    lua_pushlstring(L, reinterpret_cast<const char*>(data.data()), static_cast<size_t>(data.size()));
    return 1;
}

// The decompressor shares the count cell of the source's proxy, so the source outlives both a
// collection and a dispose of that proxy.
int zlibCreate(lua_State* L)
{
    core::SharedPtr<core::InputStream> source(checkObject<core::InputStream>(L, 1));
    pushNewObject<core::ZLibDecompressorInputStream>(L, new core::ZLibDecompressorInputStream(source));
    return 1;
}

} // namespace

const luaL_Reg kInputStreamFunctions[] = {
    {"availableBytes", guarded<inAvailableBytes>},
    {"skip", guarded<inSkip>},
    {"getPosition", guarded<inGetPosition>},
    {"seek", guarded<inSeek>},
    {"getFilename", guarded<inGetFilename>},
    {"readBytes", guarded<inReadBytes>},
    {"readByte", guarded<inReadByte>},
    {"readShort", guarded<inReadShort>},
    {"readInt", guarded<inReadInt>},
    {"readFloat", guarded<inReadFloat>},
    {"readDouble", guarded<inReadDouble>},
    {"readBool", guarded<inReadBool>},
    {nullptr, nullptr},
};

const luaL_Reg kOutputStreamFunctions[] = {
    {"getPosition", guarded<outGetPosition>},
    {"seek", guarded<outSeek>},
    {"getFilename", guarded<outGetFilename>},
    {"writeBytes", guarded<outWriteBytes>},
    {"writeByte", guarded<outWriteByte>},
    {"writeShort", guarded<outWriteShort>},
    {"writeInt", guarded<outWriteInt>},
    {"writeFloat", guarded<outWriteFloat>},
    {"writeDouble", guarded<outWriteDouble>},
    {"writeBool", guarded<outWriteBool>},
    {nullptr, nullptr},
};

const luaL_Reg kFileInputStreamFunctions[] = {
    {"create", guarded<fileInputCreate>},
    {nullptr, nullptr},
};

const luaL_Reg kFileOutputStreamFunctions[] = {
    {"create", guarded<fileOutputCreate>},
    {nullptr, nullptr},
};

const luaL_Reg kByteArrayInputStreamFunctions[] = {
    {"create", guarded<byteInputCreate>},
    {nullptr, nullptr},
};

const luaL_Reg kByteArrayOutputStreamFunctions[] = {
    {"create", guarded<byteOutputCreate>},
    {"getData", guarded<byteOutputGetData>},
    {nullptr, nullptr},
};

const luaL_Reg kZLibDecompressorInputStreamFunctions[] = {
    {"create", guarded<zlibCreate>},
    {nullptr, nullptr},
};
