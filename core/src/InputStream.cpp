/*
 * Turns raw stream bytes into typed values, on top of a read call that fetches a given number of
 * bytes. Scalars, counted strings and whole arrays take their bytes from read, while vectors,
 * matrices and quaternions are built up from readFloat. The shared m_swap flag says whether
 * multi-byte values need their bytes reversed, and both the scalar readers and readBlock honour
 * it. Values are consumed in sequence, so callers have to ask for them in the order the stream
 * holds them.
 */
#include "core/src/InputStream"

#include "core/src/Exception"

#include <climits>
#include <cstring>

namespace core {

namespace {

// A string count is read in pieces of this size when the stream cannot say how much is left.
const int kStringPiece = 64 * 1024;

// Reverses n words in place. Copying through memcpy lets the words lie at any address, where a
// cast to a Word pointer would need alignment and break the aliasing rules.
template <typename Word, Word (*Swap)(Word)>
void swapEach(unsigned char* bytes, size_t n)
{
    for (size_t i = 0; i < n; ++i, bytes += sizeof(Word)) {
        Word w;
        memcpy(&w, bytes, sizeof(Word));
        w = Swap(w);
        memcpy(bytes, &w, sizeof(Word));
    }
}

uint16_t swap16(uint16_t w) { return __builtin_bswap16(w); }
uint32_t swap32(uint32_t w) { return __builtin_bswap32(w); }
uint64_t swap64(uint64_t w) { return __builtin_bswap64(w); }

} // namespace

InputStream::~InputStream() {}

void InputStream::readUInt8(uint8_t& value)
{
    read(&value, 1);
}

void InputStream::readInt8(int8_t& value)
{
    uint8_t bits;
    readUInt8(bits);
    value = static_cast<int8_t>(bits);
}

void InputStream::readUInt16(uint16_t& value)
{
    uint16_t bits;
    read(&bits, 2);
    value = m_swap ? __builtin_bswap16(bits) : bits;
}

void InputStream::readInt16(int16_t& value)
{
    uint16_t bits;
    readUInt16(bits);
    value = static_cast<int16_t>(bits);
}

void InputStream::readUInt32(uint32_t& value)
{
    uint32_t bits;
    read(&bits, 4);
    value = m_swap ? __builtin_bswap32(bits) : bits;
}

void InputStream::readInt32(int32_t& value)
{
    uint32_t bits;
    readUInt32(bits);
    value = static_cast<int32_t>(bits);
}

void InputStream::readFloat(float& value)
{
    // The swap is done on the integer: a float holding reversed bytes could be a signalling NaN,
    // whose bits may change when it is copied.
    uint32_t bits;
    read(&bits, 4);
    if (m_swap)
        bits = __builtin_bswap32(bits);
    memcpy(&value, &bits, 4);
}

void InputStream::readDouble(double& value)
{
    uint64_t bits;
    read(&bits, 8);
    if (m_swap)
        bits = __builtin_bswap64(bits);
    memcpy(&value, &bits, 8);
}

void InputStream::readBool(bool& value)
{
    uint8_t byte;
    read(&byte, 1);
    value = byte != 0;
}

void InputStream::readString(String& value)
{
    int32_t n;
    readInt32(n);
    if (n < 0)
        throw Exception("not enough bytes to read");
    readStringBytes(value, n);
}

// Collects the text piece by piece, so memory grows only as bytes arrive and a huge false count
// does not reserve its full size up front. With n at 100000 it reads 65536 bytes, then 34464. The
// caller's string is assigned last and keeps its old value if read throws.
void InputStream::readStringBytes(String& value, int n)
{
    String bytes;
    Array<char> piece;
    piece.resize(n < kStringPiece ? n : kStringPiece);
    while (n > 0) {
        int k = n < kStringPiece ? n : kStringPiece;
        read(piece.data(), k);
        bytes.append(piece.data(), k);
        n -= k;
    }
    value = textUpToZero(bytes.c_str(), bytes.length());
}

// The text ends at the first zero byte, if there is one: the 4 bytes a, b, 0, c give ab.
String InputStream::textUpToZero(const char* bytes, int n)
{
    const void* zero = memchr(bytes, 0, static_cast<size_t>(n));
    if (zero)
        n = static_cast<int>(static_cast<const char*>(zero) - bytes);
    return String(bytes, n);
}

void InputStream::checkCount(int n)
{
    if (n < 0)
        throw Exception("not enough bytes to read");
}

// Fills n elements of width bytes each. The byte size passed to read is an int, so a large array
// is split: at width 8 a single read takes at most 268435455 elements, or 2147483640 bytes.
void InputStream::readBlock(void* values, int n, int width)
{
    checkCount(n);
    unsigned char* bytes = static_cast<unsigned char*>(values);
    const int perRead = INT_MAX / width;
    while (n > 0) {
        int k = n < perRead ? n : perRead;
        int size = k * width;
        read(bytes, size);
        if (m_swap) {
            if (width == 2)
                swapEach<uint16_t, swap16>(bytes, static_cast<size_t>(k));
            else if (width == 4)
                swapEach<uint32_t, swap32>(bytes, static_cast<size_t>(k));
            else if (width == 8)
                swapEach<uint64_t, swap64>(bytes, static_cast<size_t>(k));
        }
        bytes += size;
        n -= k;
    }
}

void InputStream::readUInt8s(uint8_t* values, int n)
{
    readBlock(values, n, 1);
}

void InputStream::readUInt16s(uint16_t* values, int n)
{
    readBlock(values, n, 2);
}

void InputStream::readUInt32s(uint32_t* values, int n)
{
    readBlock(values, n, 4);
}

void InputStream::readFloats(float* values, int n)
{
    readBlock(values, n, 4);
}

void InputStream::readDoubles(double* values, int n)
{
    readBlock(values, n, 8);
}

void InputStream::readBools(bool* values, int n)
{
    readBlock(values, n, 1);
    // The raw bytes become 0 or 1 before anything reads them as bools.
    unsigned char* bytes = reinterpret_cast<unsigned char*>(values);
    for (int i = 0; i < n; ++i)
        bytes[i] = bytes[i] != 0;
}

void InputStream::readVec2(Vec2& value)
{
    readFloat(value.x);
    readFloat(value.y);
}

void InputStream::readVec3(Vec3& value)
{
    readFloat(value.x);
    readFloat(value.y);
    readFloat(value.z);
}

void InputStream::readVec4(Vec4& value)
{
    readFloat(value.x);
    readFloat(value.y);
    readFloat(value.z);
    readFloat(value.w);
}

void InputStream::readMat3(Mat3& value)
{
    for (int row = 0; row < 3; ++row) {
        Vec3 v;
        readVec3(v);
        value.setRow(row, v);
    }
}

void InputStream::readMat4x3(Mat4x3& value)
{
    Mat3 axes;
    readMat3(axes);
    Vec3 translation;
    readVec3(translation);
    value = Mat4x3(axes, translation);
}

void InputStream::readMat4(Mat4& value)
{
    for (int row = 0; row < 4; ++row) {
        Vec4 v;
        readVec4(v);
        // Each group of four floats fills one row, so the last group lands in m[12] to m[15],
        // where Mat4 keeps the translation.
        value.m[row * 4] = v.x;
        value.m[row * 4 + 1] = v.y;
        value.m[row * 4 + 2] = v.z;
        value.m[row * 4 + 3] = v.w;
    }
}

void InputStream::readQuat(Quat& value)
{
    readFloat(value.x);
    readFloat(value.y);
    readFloat(value.z);
    readFloat(value.w);
}

} // namespace core
