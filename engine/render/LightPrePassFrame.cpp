/*
 * Copies the renderer's switches into a plain settings struct and drives one frame through the
 * back end's LightPrePassSteps. The order of calls lives here alone, so a step can count on the
 * earlier ones having been called.
 */
#include "engine/render/LightPrePassFrame.h"

#include "engine/render/MaterialChoice.h"
#include "engine/render/TransparentItems.h"
#include "engine/scene/Renderer.h"

namespace engine {

void copyLightPrePassSettings(const Renderer& renderer, LightPrePassSettings& settings)
{
    settings.m_clearColor[0] = renderer.m_clearColor.r;
    settings.m_clearColor[1] = renderer.m_clearColor.g;
    settings.m_clearColor[2] = renderer.m_clearColor.b;
    settings.m_clearColor[3] = renderer.m_clearColor.a;
    settings.m_wireframe = renderer.m_wireframe;
    settings.m_diffuseMapping = renderer.m_diffuseMapping;
    settings.m_normalMapping = renderer.m_normalMapping;
    settings.m_renderMeshes = renderer.m_renderMeshes;
    settings.m_renderShadows = renderer.m_renderShadows;
    settings.m_textureFilter = renderer.m_textureFilter;
    settings.m_shadowQuality = renderer.m_shadowQuality;
}

// Transparent layers are interleaved with the opaque halves, refraction and fog, so moving a call
// changes which of them a layer is drawn over.
void runLightPrePassFrame(LightPrePassSteps& steps, const Renderer& renderer, Camera* camera,
                          RenderableTexture* target)
{
    steps.beginFrame(camera);
    steps.geometryPass(camera);
    steps.lightPass(camera);
    steps.materialPass(camera, MeshPassOccluded);
    // Called even with ambient occlusion off: the step also makes the depth copy that fogPass
    // reads later.
    steps.ambientOcclusionPass(camera, renderer.m_ambientOcclusion);
    steps.transparentPass(camera, kTransparentLayerEarly);
    steps.materialPass(camera, MeshPassUnoccluded);
    steps.refractionPass(camera);
    steps.transparentPass(camera, kTransparentLayerMiddle);
    // Fog comes before the late transparent layer, which is therefore drawn on top of it.
    if (renderer.m_fog)
        steps.fogPass(camera);
    steps.transparentPass(camera, kTransparentLayerLate);
    steps.debugDrawPass(camera);
    steps.endFrame(camera, target);
}

} // namespace engine
