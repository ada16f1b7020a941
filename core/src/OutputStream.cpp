/*
 * Serialises numbers, strings and math types as raw bytes through write(). Multi-byte numbers are
 * byte-swapped first when m_swap is set; the vector, matrix and quaternion writers go through
 * writeFloat, so the swap applies to each component. Nothing but the values is written, apart from
 * the length before a string, so a reader has to follow the same order and types.
 */
#include "core/src/OutputStream"

#include <cstring>

namespace core {

OutputStream::~OutputStream() {}

void OutputStream::writeUInt8(uint8_t value)
{
    write(&value, 1);
}

void OutputStream::writeInt8(int8_t value)
{
    writeUInt8(static_cast<uint8_t>(value));
}

void OutputStream::writeUInt16(uint16_t value)
{
    uint16_t bits = m_swap ? __builtin_bswap16(value) : value;
    write(&bits, 2);
}

void OutputStream::writeInt16(int16_t value)
{
    writeUInt16(static_cast<uint16_t>(value));
}

void OutputStream::writeUInt32(uint32_t value)
{
    uint32_t bits = m_swap ? __builtin_bswap32(value) : value;
    write(&bits, 4);
}

void OutputStream::writeInt32(int32_t value)
{
    writeUInt32(static_cast<uint32_t>(value));
}

void OutputStream::writeFloat(float value)
{
    uint32_t bits;
    // The bits are swapped as an integer, because a swapped pattern held in a float could be a NaN
    // and change when copied.
    memcpy(&bits, &value, 4);
    if (m_swap)
        bits = __builtin_bswap32(bits);
    write(&bits, 4);
}

void OutputStream::writeDouble(double value)
{
    uint64_t bits;
    memcpy(&bits, &value, 8);
    if (m_swap)
        bits = __builtin_bswap64(bits);
    write(&bits, 8);
}

void OutputStream::writeBool(bool value)
{
    uint8_t byte = value ? 1 : 0;
    write(&byte, 1);
}

// A 32-bit length comes first and no terminator follows: without swapping on a little-endian
// machine, "abc" gives 03 00 00 00 61 62 63.
void OutputStream::writeString(const String& value)
{
    writeInt32(value.length());
    write(value.c_str(), value.length());
}

void OutputStream::writeString(const char* value)
{
    // Null is written like an empty string, and write() then receives a null pointer with a count
    // of 0.
    int n = value ? static_cast<int>(strlen(value)) : 0;
    writeInt32(n);
    write(value, n);
}

void OutputStream::writeVec2(const Vec2& value)
{
    writeFloat(value.x);
    writeFloat(value.y);
}

void OutputStream::writeVec3(const Vec3& value)
{
    writeFloat(value.x);
    writeFloat(value.y);
    writeFloat(value.z);
}

void OutputStream::writeVec4(const Vec4& value)
{
    writeFloat(value.x);
    writeFloat(value.y);
    writeFloat(value.z);
    writeFloat(value.w);
}

void OutputStream::writeMat3(const Mat3& value)
{
    for (int row = 0; row < 3; ++row)
        writeVec3(value.row(row));
}

void OutputStream::writeMat4x3(const Mat4x3& value)
{
    for (int row = 0; row < 4; ++row)
        writeVec3(value.row(row));
}

void OutputStream::writeMat4(const Mat4& value)
{
    for (int row = 0; row < 4; ++row)
        writeVec4(Vec4(value.m[row * 4], value.m[row * 4 + 1], value.m[row * 4 + 2], value.m[row * 4 + 3]));
}

void OutputStream::writeQuat(const Quat& value)
{
    writeFloat(value.x);
    writeFloat(value.y);
    writeFloat(value.z);
    writeFloat(value.w);
}

} // namespace core
