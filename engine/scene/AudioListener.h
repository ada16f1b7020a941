// The ears: a scene node whose world transform places the listener.
#pragma once

#include "engine/scene/Node.h"

namespace engine {

class AudioListener : public Node
{
public:
    virtual void setVolume(float volume) = 0;
    virtual float getVolume() = 0;
};

} // namespace engine
