/*
 * Serialises an animation in a fixed order: header fields, then for each track its node name and
 * its position, rotation and scale keys. The in-memory form runs the same routine over a
 * little-endian stream, so both give one field layout.
 */
#include "support/AnimWriter.h"

#include "core/src/ByteArrayOutputStream"
#include "core/src/OutputStream"

namespace testing_support {

namespace {

void writeText(core::OutputStream& out, const std::string& text, const std::optional<int32_t>& length)
{
    // An override changes just the number: "clip" with length 9 writes 9 and then four characters,
    // so a reader that believes it runs on into the next fields.
    out.writeInt32(length.value_or(static_cast<int32_t>(text.size())));
    out.write(text.data(), static_cast<int>(text.size()));
}

template <typename T, typename Write>
void writeKeys(core::OutputStream& out, const std::vector<T>& keys, const std::optional<int32_t>& count, Write one)
{
    out.writeInt32(count.value_or(static_cast<int32_t>(keys.size())));
    for (const T& key : keys)
        (out.*one)(key);
}

} // namespace

void AnimWriter::write(core::OutputStream& out) const
{
    out.writeUInt32(magic);
    out.writeInt32(version);
    writeText(out, name, nameLength);
    out.writeFloat(framesPerSecond);
    out.writeInt32(frameCount);
    out.writeInt32(trackCount.value_or(static_cast<int32_t>(tracks.size())));
    for (const AnimTrackRecord& track : tracks) {
        writeText(out, track.node, track.nodeNameLength);
        writeKeys(out, track.positions, track.positionCount, &core::OutputStream::writeVec3);
        writeKeys(out, track.rotations, track.rotationCount, &core::OutputStream::writeQuat);
        writeKeys(out, track.scales, track.scaleCount, &core::OutputStream::writeVec3);
    }
}

std::string AnimWriter::bytes() const
{
    core::ByteArrayOutputStream out(core::ByteOrder::LittleEndian);
    write(out);
    const core::Array<uint8_t>& data = out.getData();
    // The string copies the bytes because the stream ends with this function.
    return std::string(reinterpret_cast<const char*>(data.data()), static_cast<size_t>(data.size()));
}

} // namespace testing_support
