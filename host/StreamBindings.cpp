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
    // For example, 3000000000 becomes 2147483647, where a plain cast to 32 bits would give
    // -1294967296 and could pass for a real backward skip.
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
    // The comparison is made in size_t before the cast, so a length of exactly 2147483647 still
    // passes. luaL_argerror does not return.
    if (length > static_cast<size_t>(INT_MAX))
        luaL_argerror(L, index, "string too long");
    return static_cast<int>(length);
}

// What both stream kinds have

template <typename Stream>
int streamGetPosition(lua_State* L)
{
    lua_pushnumber(L, checkObject<Stream>(L, 1)->getPosition());
    return 1;
}

template <typename Stream>
int streamSeek(lua_State* L)
{
    // The stream is checked before the position, so a wrong receiver is reported first. The same
    // order holds in the other methods that take an argument.
    Stream* stream = checkObject<Stream>(L, 1);
    stream->seek(checkClampedInt(L, 2));
    return 0;
}

template <typename Stream>
int streamGetFilename(lua_State* L)
{
    lua_pushstring(L, checkObject<Stream>(L, 1)->getFilename());
    return 1;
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

// Small reads use a buffer on the stack; the count is compared in 64 bits.
int inReadBytes(lua_State* L)
{
    core::InputStream* stream = input(L);
    int64_t n = checkInt64(L, 2);
    // The range is tested before anything is allocated: 67108864 bytes are accepted and 67108865
    // throw. A count of 0 passes and gives an empty string.
    if (n < 0 || n > kMaxReadBytes)
        throw core::FileReadFailedException("Read failed on file %s", stream->getFilename());
    char small[4096];
    // Owns the heap buffer, so the memory is released when the read below throws.
    std::unique_ptr<char[]> large;
    char* buffer = small;
    // A request for 4096 bytes still fits the stack buffer; 4097 goes to the heap.
    if (n > static_cast<int64_t>(sizeof(small))) {
        large.reset(new char[static_cast<size_t>(n)]);
        buffer = large.get();
    }
    // The cast loses nothing, since n is at most 67108864 here.
    stream->read(buffer, static_cast<int>(n));
    // The explicit length keeps zero bytes inside the data.
    lua_pushlstring(L, buffer, static_cast<size_t>(n));
    return 1;
}

// The reader is a template argument, so each instantiation has the plain signature Lua needs for a
// C function. T must be exactly the type the reader takes by reference. The byte, short and int
// readers use unsigned types, so a byte of 0xff gives 255 and not -1.
template <typename T, void (core::InputStream::*Read)(T&)>
int inReadNumber(lua_State* L)
{
    T value = 0;
    (input(L)->*Read)(value);
    lua_pushnumber(L, static_cast<lua_Number>(value));
    return 1;
}

// Kept apart from inReadNumber because the script must receive a Lua boolean; as a number, 0 would
// count as true in a condition.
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

int outWriteBytes(lua_State* L)
{
    core::OutputStream* stream = output(L);
    size_t length = 0;
    // Lua's check also accepts a number and turns it into text, so writing 12 puts the two
    // characters "12" in the stream, not a byte of value 12.
    const char* bytes = luaL_checklstring(L, 2, &length);
    stream->write(bytes, checkedLength(L, length, 2));
    return 0;
}

// Integers arrive as int32 and keep their low bits in narrower writes.
template <typename T, void (core::OutputStream::*Write)(T)>
int outWriteInteger(lua_State* L)
{
    // The cast to T does the narrowing: writeByte stores 300 as 44 and -1 as 255.
    core::OutputStream* stream = output(L);
    (stream->*Write)(static_cast<T>(checkInt32(L, 2)));
    return 0;
}

template <typename T, void (core::OutputStream::*Write)(T)>
int outWriteReal(lua_State* L)
{
    // For writeFloat the cast rounds to single precision, so 0.1 does not read back as the same
    // Lua number; writeDouble keeps it exactly.
    core::OutputStream* stream = output(L);
    (stream->*Write)(static_cast<T>(luaL_checknumber(L, 2)));
    return 0;
}

int outWriteBool(lua_State* L)
{
    core::OutputStream* stream = output(L);
    // Only a real boolean is accepted. lua_toboolean alone would take a missing argument as false
    // and the number 0 as true.
    luaL_checktype(L, 2, LUA_TBOOLEAN);
    stream->writeBool(lua_toboolean(L, 2) != 0);
    return 0;
}

// The concrete classes

int fileInputCreate(lua_State* L)
{
    // The stream is constructed before pushNewObject runs, so a constructor that throws leaves no
    // half-made object on the Lua stack.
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
    // The length is checked before the stream is built, because the constructor takes it as an
    // int.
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
    // lua_pushlstring copies the bytes, so the string the script holds does not change with later
    // writes to the stream.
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

// The pair of nulls ends the list, because registration walks it until it meets a null name; new
// entries go before it. In the number readers the type and the member function must be changed
// together.
const luaL_Reg kInputStreamFunctions[] = {
    {"availableBytes", guarded<inAvailableBytes>},
    {"skip", guarded<inSkip>},
    {"getPosition", guarded<streamGetPosition<core::InputStream>>},
    {"seek", guarded<streamSeek<core::InputStream>>},
    {"getFilename", guarded<streamGetFilename<core::InputStream>>},
    {"readBytes", guarded<inReadBytes>},
    {"readByte", guarded<inReadNumber<uint8_t, &core::InputStream::readUInt8>>},
    {"readShort", guarded<inReadNumber<uint16_t, &core::InputStream::readUInt16>>},
    {"readInt", guarded<inReadNumber<uint32_t, &core::InputStream::readUInt32>>},
    {"readFloat", guarded<inReadNumber<float, &core::InputStream::readFloat>>},
    {"readDouble", guarded<inReadNumber<double, &core::InputStream::readDouble>>},
    {"readBool", guarded<inReadBool>},
    {nullptr, nullptr},
};

// writeInt passes an int32_t while readInt above returns an unsigned value, so a written -1 reads
// back as 4294967295.
const luaL_Reg kOutputStreamFunctions[] = {
    {"getPosition", guarded<streamGetPosition<core::OutputStream>>},
    {"seek", guarded<streamSeek<core::OutputStream>>},
    {"getFilename", guarded<streamGetFilename<core::OutputStream>>},
    {"writeBytes", guarded<outWriteBytes>},
    {"writeByte", guarded<outWriteInteger<uint8_t, &core::OutputStream::writeUInt8>>},
    {"writeShort", guarded<outWriteInteger<uint16_t, &core::OutputStream::writeUInt16>>},
    {"writeInt", guarded<outWriteInteger<int32_t, &core::OutputStream::writeInt32>>},
    {"writeFloat", guarded<outWriteReal<float, &core::OutputStream::writeFloat>>},
    {"writeDouble", guarded<outWriteReal<double, &core::OutputStream::writeDouble>>},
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
