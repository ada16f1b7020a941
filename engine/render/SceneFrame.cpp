/*
 * Runs the opening of a frame in a fixed order and hands the culled queue to one of two back-end
 * paths.
 */
#include "engine/render/SceneFrame.h"

#include "engine/render/FrameCulling.h"
#include "engine/scene/RenderQueue.h"

namespace engine {

void runSceneFrame(SceneFrameSteps& steps, const Renderer& renderer, const SceneFrameParts& parts, Scene* scene,
                   Camera* camera, RenderableTexture* target, int passMask)
{
    steps.applyBaselineState();
    ++parts.frameStamp;
    parts.queue._GatherEntities(scene, camera, passMask);
    // The stamp and the gather have already happened here, so even a frame without a camera
    // advances the stamp.
    if (!camera)
        return;
    cullGatheredEntities(parts.queue, parts.culler, camera, renderer.m_occlusionCulling);
    if (parts.notebookOnly || (renderer.m_debugFlags & Renderer::ForceNotebookMode))
        steps.renderNotebook(camera, target);
    else
        steps.renderLightPrePass(camera, target);
}

} // namespace engine
