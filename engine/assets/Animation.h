// A clip of keyframed node transforms: per animated node (by name) arrays of positions,
// rotations and scales at a fixed frame rate, plus named events. Clips are shared through
// core::SharedPtr and cached by the source name they were loaded under while anything holds
// them. Node names are interned in one process-wide table, so that a controller matches
// tracks to nodes by index.
#pragma once

#include "core/src/Array"
#include "core/src/String"
#include "core/src/Vec"

#include <cstdint>

namespace core {
class InputStream;
} // namespace core

namespace engine {

// Key i of each array belongs to frame i; one key holds for the whole clip.
struct AnimationTrack
{
    core::String nodeName;
    // The name's index in g_animationNodeNames.
    int32_t nodeIndex = 0;
    core::Array<core::Vec3> positions;
    core::Array<core::Quat> rotations;
    core::Array<core::Vec3> scales;
};

struct AnimationEvent
{
    core::String name;
    // Seconds from the start of the clip.
    float time = 0;
};

class Animation
{
public:
    // The ANIM block: magic "ANIM", version, name, frames per second, frame count, track count,
    // then per track its node name and the counted positions, rotations and scales.
    static const uint32_t kFileMagic = 0x4D494E41;
    static const int32_t kFileVersion = 2;

    // Empty, listed in g_animations.
    Animation();
    virtual ~Animation();
    Animation(const Animation&) = delete;
    Animation& operator=(const Animation&) = delete;

    // The listed clip of exactly that file name, else a new one read from the native file the
    // animation processor for the name's extension brings up to date. The new clip carries the
    // given (source) name; the caller takes it into a shared handle at once. Throws what the
    // processor lookup, the file system and the reader throw, with nothing left listed.
    static Animation* load(const char* fileName);
    // A new clip from an ANIM block, owned by the caller.
    static Animation* read(core::InputStream& in);

    // Copies the name and the arrays; the name is interned.
    void addTrack(const char* nodeName, const core::Array<core::Vec3>& positions,
                  const core::Array<core::Quat>& rotations, const core::Array<core::Vec3>& scales);
    // Nothing when an event of an equal time and name exists.
    void addEvent(float time, const char* name);
    void removeEvents();

    const core::String& getFileName() const { return m_fileName; }
    const core::String& getName() const { return m_name; }
    void setName(const char* name) { m_name = name; }
    float getFramesPerSecond() const { return m_framesPerSecond; }
    void setFramesPerSecond(float fps) { m_framesPerSecond = fps; }
    int getFrameCount() const { return m_frameCount; }
    void setFrameCount(int count) { m_frameCount = count; }
    // Seconds; infinite at 0 frames per second.
    float getLength() const { return static_cast<float>(m_frameCount) / m_framesPerSecond; }

    const core::Array<AnimationTrack*>& getTracks() const { return m_tracks; }
    const core::Array<AnimationEvent>& getEvents() const { return m_events; }

private:
    // Empty until a load has finished: the cache key.
    core::String m_fileName;
    core::String m_name;
    float m_framesPerSecond;
    int32_t m_frameCount;
    // Owned.
    core::Array<AnimationTrack*> m_tracks;
    // In the order they were added.
    core::Array<AnimationEvent> m_events;
};

// The index of the first equal name, appending a copy when there is none.
int internAnimationNodeName(const char* name);

// Every live clip, in creation order; not owning.
extern core::Array<Animation*> g_animations;
// The interned node names; the table only grows.
extern core::Array<core::String> g_animationNodeNames;

} // namespace engine
