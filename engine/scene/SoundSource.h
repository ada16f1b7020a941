// The sound-source component a node holds in its slot 2.
#pragma once

#include "engine/scene/Component.h"

namespace engine {

class SoundSource : public Component
{
public:
    SoundSource() : Component(KindSoundSource) {}
};

} // namespace engine
