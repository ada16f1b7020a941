// The settings of the renderer's screen-space ambient occlusion, which its pass reads each frame.
#pragma once

namespace engine {

class SSAOFilter
{
public:
    virtual ~SSAOFilter() {}

    int m_quality = 1;
    float m_intensity = 1.0f;
};

} // namespace engine
