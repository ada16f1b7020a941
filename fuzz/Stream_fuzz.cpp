// The typed reads over memory, a file and zlib inflation. The first byte picks the stream and
// its byte order; after that the stream's own bytes pick each read, until one fails (or a
// bounded number, as seeks may go back).
#include "core/src/ByteArrayInputStream"
#include "core/src/Exception"
#include "core/src/FileInputStream"
#include "core/src/ZLibDecompressorInputStream"

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::silenceDebugOutput();
    return 0;
}

namespace {

// Each round takes one byte from the stream as the operation, and the chosen read then consumes
// the bytes after it. In little-endian order the bytes 3, 1, 0, 0, 0 pick readUInt32, which yields
// 1. The values are dropped; an exception from a failing read ends the loop and is caught by the
// entry point.
void readAll(core::InputStream& in)
{
    for (int i = 0; i < 4096; ++i) {
        uint8_t op;
        in.readUInt8(op);
        switch (op % 20) {
        case 0: { int8_t v; in.readInt8(v); break; }
        case 1: { uint16_t v; in.readUInt16(v); break; }
        case 2: { int16_t v; in.readInt16(v); break; }
        case 3: { uint32_t v; in.readUInt32(v); break; }
        case 4: { int32_t v; in.readInt32(v); break; }
        case 5: { float v; in.readFloat(v); break; }
        case 6: { double v; in.readDouble(v); break; }
        case 7: { bool v; in.readBool(v); break; }
        case 8: { core::String v; in.readString(v); break; }
        case 9: { core::Vec2 v; in.readVec2(v); break; }
        case 10: { core::Vec3 v; in.readVec3(v); break; }
        case 11: { core::Vec4 v; in.readVec4(v); break; }
        case 12: { core::Mat3 v; in.readMat3(v); break; }
        case 13: { core::Mat4x3 v; in.readMat4x3(v); break; }
        case 14: { core::Mat4 v; in.readMat4(v); break; }
        case 15: { core::Quat v; in.readQuat(v); break; }
        case 16: { uint8_t n; in.readUInt8(n); in.skip(n); break; }
        // A one-byte target stays within 0 to 255, so a seek can return to bytes already used and
        // repeat them; the round limit ends such a cycle.
        case 17: { uint8_t n; in.readUInt8(n); in.seek(n); break; }
        // The remainder keeps the count at 0 to 63, inside the buffer: 200 reads 8 bytes.
        case 18: { char bytes[64]; uint8_t n; in.readUInt8(n); in.read(bytes, n % 64); break; }
        default: in.availableBytes(); in.getPosition(); break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Without a first byte there is no mode, and size - 1 would wrap around.
    if (size == 0)
        return 0;
    uint8_t mode = data[0];
    const uint8_t* rest = data + 1;
    int length = int(size - 1);
    // Bit 0 is the byte order and the higher bits, modulo 3, the stream: mode 3 gives a big-endian
    // file, mode 4 little-endian inflation.
    core::ByteOrder order = mode & 1 ? core::ByteOrder::BigEndian : core::ByteOrder::LittleEndian;
    try {
        switch ((mode >> 1) % 3) {
        case 0: {
            core::ByteArrayInputStream in(rest, length, false, order);
            readAll(in);
            break;
        }
        case 1: {
            // Declared before the stream, so it is destroyed after it.
            fuzzing::InputFile input("input.bin", rest, size_t(length));
            core::FileInputStream in("input.bin", order);
            readAll(in);
            break;
        }
        default: {
            core::SharedPtr<core::InputStream> source(new core::ByteArrayInputStream(rest, length, false, order));
            core::ZLibDecompressorInputStream in(source);
            readAll(in);
            break;
        }
        }
    } catch (const core::Exception&) {
    }
    return 0;
}
