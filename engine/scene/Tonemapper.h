// The settings of the renderer's tonemapping, which its pass reads each frame.
#pragma once

namespace engine {

class Tonemapper
{
public:
    virtual ~Tonemapper() {}

    float m_saturation = 1.0f;
};

} // namespace engine
