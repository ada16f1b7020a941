// The light pre-pass frame as every back end runs it: the switches its passes read.
#pragma once

#include <cstdint>

namespace engine {

class Renderer;

// The renderer's switches that the light pre-pass reads, copied from the renderer at the start of
// every frame; the pass objects of both back ends hold them. Direct3D 9 alone reads the
// wireframe and texture-filter switches.
struct LightPrePassSettings
{
    uint8_t m_clearColor[4] = {0, 0, 0, 0};
    bool m_wireframe = false;
    bool m_diffuseMapping = true;
    bool m_normalMapping = true;
    bool m_renderMeshes = true;
    bool m_renderShadows = true;
    int32_t m_textureFilter = 0;
    int32_t m_shadowQuality = 0;
};

// The switches as the renderer holds them now.
void copyLightPrePassSettings(const Renderer& renderer, LightPrePassSettings& settings);

} // namespace engine
