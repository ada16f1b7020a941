/*
 * Makes the silent audio objects with plain new, so the caller owns them as with any back end.
 */
#include "engine/scene/AudioEngineNull.h"

namespace engine {

AudioWorld* AudioEngineNull::createWorld()
{
    return new AudioWorldNull;
}

AudioListener* AudioEngineNull::createListener()
{
    return new AudioListenerNull;
}

Sample* AudioEngineNull::createSample()
{
    return new SampleNull;
}

SoundSource* AudioWorldNull::createSoundSource()
{
    return new SoundSourceNull;
}

} // namespace engine
