// The ANIM block reader over arbitrary bytes; the clip it accepts is walked whole.
#include "core/src/ByteArrayInputStream"
#include "core/src/Exception"
#include "engine/assets/Animation.h"

#include "FuzzSupport.h"

#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::silenceDebugOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    core::ByteArrayInputStream in(data, static_cast<int>(size), false, core::ByteOrder::LittleEndian);
    try {
        std::unique_ptr<engine::Animation> clip(engine::Animation::read(in));
        clip->getLength();
        for (const engine::AnimationTrack* track : clip->getTracks()) {
            if (engine::g_animationNodeNames[track->nodeIndex] != track->nodeName)
                abort();
        }
    } catch (const core::Exception&) {
    }
    // Node names are interned for the life of the process; one input's names must not slow or
    // change the next.
    engine::g_animationNodeNames.clear();
    return 0;
}
