/*
 * Sets the component's kind and defines the destructor where Sample is a complete type.
 */
#include "engine/scene/SoundSource.h"

#include "engine/scene/Sample.h"

namespace engine {

SoundSource::SoundSource() : Component(KindSoundSource) {}

SoundSource::~SoundSource() {}

} // namespace engine
