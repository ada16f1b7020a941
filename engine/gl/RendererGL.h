// The OpenGL 3.2 renderer. init builds the context and every sub-object; a frame gathers,
// occlusion-culls and draws through the light pre-pass renderer and the tonemapper, or in
// notebook mode (the settings' notebookMode, or debug flag 32) through the notebook renderer.
#pragma once

#include "core/src/ScopedPtr"
#include "core/src/SharedPtr"
#include "engine/gl/GL.h"
#include "engine/render/LightPrePassFrame.h"
#include "engine/render/SceneFrame.h"
#include "engine/scene/RenderWindow.h"
#include "engine/scene/Renderer.h"

namespace engine {

class FogFilterGL;
class GraphicsGL;
class ImmediateModeGL;
class LightPrePassRendererGL;
class NotebookRendererGL;
class OcclusionCuller;
class ProgramGL;
class RenderContextGL;
class RenderQueue;
class RendererDefaultsGL;
class SSAOFilterGL;
class TextureGL;
class TonemapperGL;
class WaterRefractionGL;

class RenderWindowGL : public RenderWindow
{
};

class RendererGL : public Renderer, private SceneFrameSteps, private LightPrePassSteps
{
public:
    struct Options
    {
        // A debug context, so that GL's debug output reaches the tests.
        bool debugContext = false;
    };

    RendererGL();
    explicit RendererGL(const Options& options);
    ~RendererGL() override;

    void init(const RendererSettings& settings) override;
    void getRendererInfo(RendererInfo& info) override;
    void resizeRenderBuffers(int width, int height) override;
    bool isReadyToRender() override { return true; }
    void setRenderWindow(RenderWindow*) override {}
    void setRefractionBuffer(RenderableTexture* texture) override;
    void setRefractionClipPlane(const core::Plane& plane) override;
    void beginRender() override;
    void renderScene(Scene* scene, Camera* camera, RenderableTexture* target, int passMask) override;
    RenderableTexture* renderStaticShadowMap(LightEntity* light, int size, float blurAngle, int unused,
                                             float* faceDistances) override;
    void endRender() override;
    void saveScreenShot(const char*) override {}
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
    unsigned getAvailableTextureMemory() override { return 0x10000000; }

    // The debug views' blit of a texture, its colour scaled.
    void drawTexture(TextureGL* texture, float scale);

    const RendererSettings& getSettings() const { return m_settings; }
    // The height a viewport's y counts down from: the scene's target's, or the window's, while
    // renderScene draws; else the bound target's (Graphics.setRenderTarget), or the window's.
    int getTargetHeight() const;
    RenderContextGL* getContext() const { return m_context.get(); }
    NotebookRendererGL* getNotebookRenderer() const { return m_notebookRenderer.get(); }
    ImmediateModeGL* getImmediateMode() const { return m_immediateMode.get(); }
    GraphicsGL* getGraphics() const { return m_graphics.get(); }
    RenderQueue* getRenderQueue() const { return m_renderQueue.get(); }
    LightPrePassRendererGL* getLightPrePassRenderer() const { return m_lightPrePassRenderer.get(); }
    WaterRefractionGL* getWaterRefraction() const { return m_waterRefraction.get(); }
    TextureGL* getRefractionBuffer() const { return m_refractionBuffer; }

private:
    // RendererGL.cpp: init, the factories and the queries.
    // Throws "OpenGL renderer not initialized" before init has built the context.
    RenderContextGL& context();
    // The same until init has built every sub-object.
    RenderContextGL& frameContext();
    void release();

    // RendererGLDevice.cpp: the context's states, the resize, beginRender's clear and the swap.
    // The GL state every frame starts from, whatever an earlier frame left after a throw: front
    // face CW, back faces culled, colour and depth writes on, scissor and stencil off, depth
    // LEQUAL, and the context's blend mode applied again.
    void applyBaselineState() override;

    // RendererGLFrame.cpp: a scene's frame on the light pre-pass or the notebook path.
    void renderNotebook(Camera* camera, RenderableTexture* target) override;
    void renderLightPrePass(Camera* camera, RenderableTexture* target) override;
    // The light pre-pass frame's steps, in the order runLightPrePassFrame calls them.
    void beginFrame(Camera* camera) override;
    void geometryPass(Camera* camera) override;
    void lightPass(Camera* camera) override;
    void materialPass(Camera* camera, int half) override;
    void ambientOcclusionPass(Camera* camera, bool apply) override;
    void transparentPass(Camera* camera, int layer) override;
    void refractionPass(Camera* camera) override;
    void fogPass(Camera* camera) override;
    void debugDrawPass(Camera* camera) override;
    void endFrame(Camera* camera, RenderableTexture* target) override;

    RendererSettings m_settings;
    core::ScopedPtr<RenderContextGL> m_context;
    core::ScopedPtr<GraphicsGL> m_graphics;
    core::ScopedPtr<RenderQueue> m_renderQueue;
    core::ScopedPtr<RendererDefaultsGL> m_defaults;
    core::ScopedPtr<ImmediateModeGL> m_immediateMode;
    core::ScopedPtr<OcclusionCuller> m_occlusionCuller;
    core::ScopedPtr<NotebookRendererGL> m_notebookRenderer;
    core::ScopedPtr<LightPrePassRendererGL> m_lightPrePassRenderer;
    core::SharedPtr<SSAOFilterGL> m_ssaoFilter;
    core::SharedPtr<FogFilterGL> m_fogFilter;
    core::SharedPtr<TonemapperGL> m_tonemapper;
    core::SharedPtr<WaterRefractionGL> m_waterRefraction;
    core::SharedPtr<ProgramGL> m_blitProgram;
    TextureGL* m_refractionBuffer;
    // The scene's target's height (the window's for none) during a renderScene, else 0.
    int m_sceneTargetHeight;
    bool m_initialized;
    Options m_options;
};

// Registers RendererGL as engine 2.
void registerRendererGL();

} // namespace engine
