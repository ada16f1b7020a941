// The opening of every scene's frame and the notebook path's passes, the same on every back end:
// the frame stamp moves on, the scene is gathered for the camera and culled, and the path is
// chosen; each step of the back end's own is filled in its API's terms.
#pragma once

#include "core/src/Vec"
#include "engine/render/TransparentItems.h"
#include "engine/scene/FogFilter.h"
#include "engine/scene/Renderer.h"

#include <cstdint>

namespace engine {

class Camera;
class OcclusionCuller;
class RenderQueue;
class RenderableTexture;
class Scene;

// What a back end draws a scene with; the paths draw the culled queue.
class SceneFrameSteps
{
public:
    // The API state every scene starts from, whatever an earlier one left after a throw.
    virtual void applyBaselineState() = 0;
    virtual void renderNotebook(Camera* camera, RenderableTexture* target) = 0;
    virtual void renderLightPrePass(Camera* camera, RenderableTexture* target) = 0;

protected:
    ~SceneFrameSteps() = default;
};

// The back end's parts the opening works on.
struct SceneFrameParts
{
    RenderQueue& queue;
    OcclusionCuller& culler;
    // The render context's frame stamp, which the caches of a frame compare.
    int32_t& frameStamp;
    // The settings' notebook mode, or no light pre-pass built.
    bool notebookOnly;
};

// Baseline state, stamp, gather; without a camera the frame ends there; else the cull, then the
// notebook path (forced by the debug flag too) or the light pre-pass.
void runSceneFrame(SceneFrameSteps& steps, const Renderer& renderer, const SceneFrameParts& parts, Scene* scene,
                   Camera* camera, RenderableTexture* target, int passMask);

// The notebook path's passes. Notebook has the switches m_diffuseMapping and m_normalMapping, the
// fog fields m_fogColor, m_fogStart and m_fogEnd, and _RenderOpaquePass (camera, queue) and
// _RenderTransparentPass (camera, queue, layer); the unfogged layer is drawn with a black fog.
template <class Notebook>
void runNotebookPasses(Notebook& notebook, const Renderer& renderer, const FogFilter& fog, Camera* camera,
                       RenderQueue& queue)
{
    notebook.m_diffuseMapping = renderer.m_diffuseMapping;
    notebook.m_normalMapping = renderer.m_normalMapping;
    notebook.m_fogColor = fog.m_fogColor;
    notebook.m_fogStart = fog.m_fogRange.x;
    notebook.m_fogEnd = fog.m_fogRange.y;
    notebook._RenderOpaquePass(camera, queue);
    notebook._RenderTransparentPass(camera, queue, kNotebookLayerFogged);
    notebook.m_fogColor = core::Vec3(0, 0, 0);
    notebook._RenderTransparentPass(camera, queue, kNotebookLayerUnfogged);
}

} // namespace engine
