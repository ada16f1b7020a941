/*
 * Shares sounds by file name and creates one through the current audio engine only when the
 * registry has none.
 */
#include "engine/scene/Sample.h"

#include "core/src/Exception"
#include "core/src/ScopedPtr"
#include "engine/scene/AudioEngine.h"

namespace engine {

void Sample::reload()
{
    loadFromFile(m_fileName.c_str());
}

Sample* Sample::load(const char* file)
{
    if (Sample* found = core::FileResource::find<Sample>(file))
        return found;
    // Tested after the lookup, so a registered sample is returned even without an engine.
    if (!g_currentAudioEngine)
        throw core::Exception("audio engine not initialized");
    const char* name = file ? file : "";
    core::ScopedPtr<Sample> sample(g_currentAudioEngine->createSample());
    sample->loadFromFile(name);
    // Named only once the load has succeeded.
    sample->m_fileName = name;
    return sample.release();
}

} // namespace engine
