// The Direct3D 9 renderer. init builds the context (and with it the device) and every
// sub-object; a frame gathers, occlusion-culls and draws through the light pre-pass (outside
// notebook mode) or the notebook renderer, with the camera's user clip planes as device clip
// planes around the passes that take them.
#pragma once

#include "core/src/Array"
#include "core/src/ScopedPtr"
#include "core/src/SharedPtr"
#include "d3d/Direct3D.h"
#include "engine/render/LightPrePassFrame.h"
#include "engine/render/SceneFrame.h"
#include "engine/scene/RenderWindow.h"
#include "engine/scene/Renderer.h"

namespace d3d {
class DepthBuffer;
class SwapChain;
class Texture2D;
} // namespace d3d

namespace engine {

class Camera;
class FXAAFilterD3D9;
class FogFilterD3D9;
class GraphicsD3D9;
class ImmediateModeD3D9;
class LightPrePassRendererD3D9;
class NotebookRendererD3D9;
class OcclusionCuller;
class RenderContextD3D9;
class RenderQueue;
class RendererDefaultsD3D9;
class SSAOFilterD3D9;
class TonemapperD3D9;
class WaterRefractionD3D9;

class RenderWindowD3D9 : public RenderWindow
{
};

class RendererD3D9 : public Renderer, private SceneFrameSteps, private LightPrePassSteps
{
public:
    // The part of viewport within a width x height target: Direct3D 9 takes no viewport reaching
    // past its target.
    static Viewport clipViewport(const Viewport& viewport, int width, int height);
    // The module is found as the options say; tests hand in the built module's path.
    explicit RendererD3D9(const d3d::Direct3D::Options& options = d3d::Direct3D::Options());
    ~RendererD3D9() override;

    void init(const RendererSettings& settings) override;
    void getRendererInfo(RendererInfo& info) override;
    void resizeRenderBuffers(int width, int height) override;
    bool isReadyToRender() override;
    void setRenderWindow(RenderWindow*) override {}
    void setRefractionBuffer(RenderableTexture* texture) override;
    void setRefractionClipPlane(const core::Plane& plane) override;
    void beginRender() override;
    void renderScene(Scene* scene, Camera* camera, RenderableTexture* target, int passMask) override;
    RenderableTexture* renderStaticShadowMap(LightEntity* light, int size, float blurAngle, int unused,
                                             float* faceDistances) override;
    void endRender() override;
    void saveScreenShot(const char* fileName) override;
    RenderableMesh* createRenderableMesh() override;
    RenderableTexture* createRenderableTexture() override;
    RenderableShader* createRenderableShader() override;
    RenderWindow* createRenderWindow(core::Window* window) override;
    RenderableTexture* createRenderBuffer(int width, int height, int format) override;
    VPXPlayer* createVPXPlayer() override;
    SSAOFilter* getSSAOFilter() override;
    FogFilter* getFogFilter() override;
    Tonemapper* getTonemapper() override;
    RenderableTexture* getGeometryBuffer() override;
    void enumerateResolutions(core::Array<Resolution>& out) override;
    unsigned getAvailableTextureMemory() override;

    const RendererSettings& getSettings() const { return m_settings; }
    // Null before init.
    RenderContextD3D9* getContext() const { return m_context.get(); }
    NotebookRendererD3D9* getNotebookRenderer() const { return m_notebookRenderer.get(); }
    // Null in notebook mode.
    LightPrePassRendererD3D9* getLightPrePassRenderer() const { return m_lightPrePass.get(); }
    GraphicsD3D9* getGraphics() const { return m_graphics.get(); }
    ImmediateModeD3D9* getImmediateMode() const { return m_immediateMode.get(); }
    WaterRefractionD3D9* getWaterRefraction() const { return m_waterRefraction.get(); }
    // Null in notebook mode.
    SSAOFilterD3D9* getSSAOFilterD3D9() const { return m_ssaoFilter.get(); }
    FXAAFilterD3D9* getFXAAFilter() const { return m_fxaaFilter.get(); }
    // The tonemapper's target while FXAA is on: A8R8G8B8 at the settings size.
    d3d::Texture2D* getFXAAIntermediate() const { return m_fxaaIntermediate.get(); }
    RenderQueue* getRenderQueue() const { return m_renderQueue.get(); }
    d3d::SwapChain* getResizeSwapChain() const { return m_resizeSwapChain.get(); }
    d3d::DepthBuffer* getScreenDepthBuffer() const { return m_screenDepthBuffer.get(); }
    d3d::Texture2D* getRefractionBuffer() const { return m_refractionBuffer; }

private:
    class CommonEnd;

    // The size of render target 0 as the renderer last bound it, or as the light pre-pass's
    // passes bind it: every viewport is clipped to it, since one outside the target fails.
    struct TargetSize
    {
        int width = 0;
        int height = 0;
    };

    // RendererD3D9.cpp: init, the factories and the queries.
    // Throws "Direct3D 9 renderer not initialized" before init has built the context.
    RenderContextD3D9& context();
    // The same until init has built every sub-object.
    RenderContextD3D9& frameContext();
    // Init after the settings: the context, the capability tests and every sub-object.
    void build();
    void release();

    // RendererD3D9Device.cpp: the device's states and targets, the resize and the present.
    // The tonemapper's target when FXAA is on; the device-lost protocol re-creates it after a reset.
    static d3d::Texture2D* newFXAAIntermediate(int width, int height);
    // The states every frame starts from, whatever an earlier one left after a throw.
    void applyBaselineState() override;
    // Render target 0 (the texture, else the resize swap chain, else the back buffer), depth
    // that covers it, and the viewport clipped to it.
    void bindTarget(d3d::Texture2D* texture, const Viewport& viewport);
    // Depth that covers a colour target of that size: the screen depth buffer, or a larger one
    // made for big targets.
    void bindDepthCovering(int width, int height);
    Viewport clipToTarget(const Viewport& viewport) const { return clipViewport(viewport, m_target.width, m_target.height); }
    // The context viewport, clipped to the bound target.
    void setTargetViewport(const Viewport& viewport);

    // RendererD3D9Frame.cpp: a scene's frame on the light pre-pass or the notebook path.
    void setDeviceClipPlanes(Camera* camera);
    void enableClipPlanes(Camera* camera, bool on);
    void renderNotebook(Camera* camera, RenderableTexture* target) override;
    void renderLightPrePass(Camera* camera, RenderableTexture* target) override;
    // The light pre-pass frame's steps, in the order runLightPrePassFrame calls them; the
    // screen-space ones run with the clip planes off.
    void beginFrame(Camera* camera) override;
    void geometryPass(Camera* camera) override;
    void lightPass(Camera* camera) override;
    void materialPass(Camera* camera, int half) override;
    void ambientOcclusionPass(Camera* camera, bool apply) override;
    void transparentPass(Camera* camera, int layer) override;
    void refractionPass(Camera* camera) override;
    // The fog pass and the fog particles over the frame buffer, on the scene's depth.
    void fogPass(Camera* camera) override;
    void debugDrawPass(Camera* camera) override;
    void endFrame(Camera* camera, RenderableTexture* target) override;
    // The scene below the refraction plane into the refraction buffer, when one is set.
    void renderRefraction(Camera* camera);
    // The frame buffer tonemapped onto the final target, through FXAA when it is on.
    void tonemapFrame(RenderableTexture* target);
    // Debug flags 1, 2, 4 and 8: a light pre-pass buffer or the occlusion onto the final target;
    // 16 with occlusion culling on: the culler's depth.
    void drawDebugView();
    void drawOcclusionView();

    core::ScopedPtr<d3d::Direct3D> m_direct3D;
    RendererSettings m_settings;
    core::ScopedPtr<RenderContextD3D9> m_context;
    core::ScopedPtr<RenderQueue> m_renderQueue;
    core::ScopedPtr<RendererDefaultsD3D9> m_defaults;
    core::ScopedPtr<LightPrePassRendererD3D9> m_lightPrePass;
    core::SharedPtr<SSAOFilterD3D9> m_ssaoFilter;
    core::SharedPtr<TonemapperD3D9> m_tonemapper;
    core::ScopedPtr<FXAAFilterD3D9> m_fxaaFilter;
    core::SharedPtr<FogFilterD3D9> m_fogFilter;
    core::ScopedPtr<WaterRefractionD3D9> m_waterRefraction;
    core::ScopedPtr<OcclusionCuller> m_occlusionCuller;
    core::ScopedPtr<ImmediateModeD3D9> m_immediateMode;
    core::ScopedPtr<GraphicsD3D9> m_graphics;
    core::ScopedPtr<NotebookRendererD3D9> m_notebookRenderer;
    core::ScopedPtr<d3d::Texture2D> m_fxaaIntermediate;
    core::ScopedPtr<d3d::SwapChain> m_resizeSwapChain;
    core::ScopedPtr<d3d::DepthBuffer> m_screenDepthBuffer;
    core::ScopedPtr<d3d::DepthBuffer> m_targetDepthBuffer;
    // The occlusion view of debug flag 16, made on first use.
    core::ScopedPtr<d3d::Texture2D> m_occlusionView;
    // The light pre-pass viewport of the frame, clipped to the frame buffer.
    Viewport m_passViewport;
    TargetSize m_target;
    d3d::Texture2D* m_refractionBuffer = nullptr;
    bool m_initialized = false;
    // beginRender found the device ready: the frame's draws and its present go ahead.
    bool m_frameActive = false;
};

// Registers RendererD3D9 as engine 0.
void registerRendererD3D9();

} // namespace engine
