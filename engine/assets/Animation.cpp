/*
 * Loads animation clips and keeps every live one findable through g_animations. load first looks
 * for a clip with the same source name; failing that, it has the asset processor prepare the
 * native file and passes the stream to read, which checks the header and adds the tracks one by
 * one. The constructor lists a clip and the destructor unlists it, so deleting a half-read clip
 * also removes it from the list. Node names become indices into a shared table.
 */
#include "engine/assets/Animation.h"

#include "core/src/Exception"
#include "core/src/FileInputStream"
#include "core/src/InputStream"
#include "core/src/ScopedPtr"
#include "engine/assets/AssetProcessor.h"
#include "engine/assets/FileHeader.h"
#include "engine/assets/StreamCount.h"

namespace engine {

namespace {

// The smallest track record: an empty name and three counts.
const int kMinTrackBytes = 16;

// A count that promises more than the stream holds fails as reading past its end does, with
// the stream's own error, before anything is allocated for it.
void checkAvailable(core::InputStream& in, int count, int elementBytes)
{
    if (countFits(in, count, elementBytes))
        return;
    // Moves to the end so that the one-byte read below fails with the stream's own error; the
    // throw after it covers a read that returns.
    in.skip(in.availableBytes());
    uint8_t byte;
    in.readUInt8(byte);
    throw core::FileReadFailedException("Read failed on file %s", in.getFilename());
}

template <typename T>
void readKeys(core::InputStream& in, core::Array<T>& keys, void (core::InputStream::*readMany)(T*, int))
{
    int32_t count;
    in.readInt32(count);
    // A zero or negative count leaves the array empty.
    if (count <= 0)
        return;
    checkAvailable(in, count, static_cast<int>(sizeof(T)));
    keys.resize(count);
    (in.*readMany)(keys.data(), count);
}

} // namespace

Animation::Animation() : m_framesPerSecond(0), m_frameCount(0)
{
    g_animations.push_back(this);
}

Animation::~Animation()
{
    for (AnimationTrack* track : m_tracks)
        delete track;
    g_animations.removeAt(g_animations.indexOf(this));
}

Animation* Animation::load(const char* fileName)
{
    for (Animation* animation : g_animations) {
        if (animation->m_fileName == fileName)
            return animation;
    }
    AssetProcessor* processor = findAssetProcessor(AssetProcessor::AssetType::Animation, fileName);
    // Must outlive the stream: its destructor may delete the temporary folder that holds the file.
    // Locals are destroyed in reverse order, so the stream closes first.
    const NativeInput native = processor->prepare(fileName);
    core::FileInputStream in(native.name(), core::ByteOrder::LittleEndian);
    Animation* animation = read(in);
    // Set only after a complete read, and to the source name rather than the native one, because
    // the lookup above compares source names.
    animation->m_fileName = fileName;
    return animation;
}

Animation* Animation::read(core::InputStream& in)
{
    // Owned here until complete, so that a failed read leaves no clip listed.
    core::ScopedPtr<Animation> animation(new Animation);

    readFileHeader(in, kFileMagic, kFileVersion);

    in.readString(animation->m_name);
    in.readFloat(animation->m_framesPerSecond);
    in.readInt32(animation->m_frameCount);
    int32_t trackCount;
    in.readInt32(trackCount);
    if (trackCount > 0) {
        // Bounds the reservation by the file's real size: 1000 tracks need at least 16000 bytes
        // left.
        checkAvailable(in, trackCount, kMinTrackBytes);
        animation->m_tracks.reserve(trackCount);
    }
    for (int i = 0; i < trackCount; ++i) {
        core::String nodeName;
        core::Array<core::Vec3> positions;
        core::Array<core::Quat> rotations;
        core::Array<core::Vec3> scales;
        in.readString(nodeName);
        readKeys(in, positions, &core::InputStream::readVec3s);
        readKeys(in, rotations, &core::InputStream::readQuats);
        readKeys(in, scales, &core::InputStream::readVec3s);
        animation->addTrack(nodeName.c_str(), positions, rotations, scales);
    }
    return animation.release();
}

void Animation::addTrack(const char* nodeName, const core::Array<core::Vec3>& positions,
                         const core::Array<core::Quat>& rotations, const core::Array<core::Vec3>& scales)
{
    // Holds the track until the array has it, so that an exception from a copy or from push_back
    // does not leak it.
    core::ScopedPtr<AnimationTrack> track(new AnimationTrack);
    track->nodeName = nodeName;
    track->positions = positions;
    track->rotations = rotations;
    track->scales = scales;
    track->nodeIndex = internAnimationNodeName(nodeName);
    m_tracks.push_back(track.get());
    track.release();
}

void Animation::addEvent(float time, const char* name)
{
    // Times are compared exactly, so events a tiny fraction apart both stay.
    for (const AnimationEvent& event : m_events) {
        if (event.time == time && event.name == name)
            return;
    }
    AnimationEvent event;
    event.name = name;
    event.time = time;
    m_events.push_back(event);
}

void Animation::removeEvents()
{
    m_events.clear();
}

int internAnimationNodeName(const char* name)
{
    // A linear search; indices already given out stay valid because new names go at the end.
    for (int i = 0; i < g_animationNodeNames.size(); ++i) {
        if (g_animationNodeNames[i] == name)
            return i;
    }
    g_animationNodeNames.push_back(core::String(name));
    return g_animationNodeNames.size() - 1;
}

} // namespace engine
