// The light pre-pass frame as every back end runs it: the switches its passes read, and the order
// of its passes, each pass a step the back end fills in its own API's terms.
#pragma once

#include <cstdint>

namespace engine {

class Camera;
class Renderer;
class RenderableTexture;

// The renderer's switches that the light pre-pass reads, copied from the renderer at the start of
// every frame; the pass objects of both back ends are built on it. Direct3D 9 alone reads the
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

// The passes of one frame; the camera is the frame's.
class LightPrePassSteps
{
public:
    // What the back end sets around the scene passes (culling, clip planes).
    virtual void beginFrame(Camera* camera) = 0;
    virtual void geometryPass(Camera* camera) = 0;
    virtual void lightPass(Camera* camera) = 0;
    // One of the material halves of MaterialChoice.h.
    virtual void materialPass(Camera* camera, int half) = 0;
    // The depth copy the fog reads, made every frame, then the occlusion when apply.
    virtual void ambientOcclusionPass(Camera* camera, bool apply) = 0;
    // One of the transparent layers of TransparentItems.h.
    virtual void transparentPass(Camera* camera, int layer) = 0;
    // The water refraction, when a refraction buffer is set.
    virtual void refractionPass(Camera* camera) = 0;
    virtual void fogPass(Camera* camera) = 0;
    // DebugDraw::flush into the frame buffer, over the scene's depth: what was queued is drawn
    // and the queues are emptied, whatever the frame's target.
    virtual void debugDrawPass(Camera* camera) = 0;
    // Tonemapping onto target (null: the back buffer) and the debug views.
    virtual void endFrame(Camera* camera, RenderableTexture* target) = 0;

protected:
    ~LightPrePassSteps() = default;
};

// The steps in the frame's order, with the renderer's switches for ambient occlusion and fog.
void runLightPrePassFrame(LightPrePassSteps& steps, const Renderer& renderer, Camera* camera,
                          RenderableTexture* target);

} // namespace engine
