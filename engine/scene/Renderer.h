// The abstract renderer that the scripts drive and the back ends implement. The base holds the
// switches that the frame reads and default bodies; everything that draws is the back end's.
#pragma once

#include "core/src/Array"
#include "core/src/Color"
#include "core/src/SharedPtr"
#include "core/src/String"
#include "engine/resources/ResourceFactory.h"
#include "engine/scene/Resolution.h"

namespace core {
class Window;
struct Plane;
} // namespace core

namespace engine {

class Camera;
class FogFilter;
class LightEntity;
class RenderableMesh;
class RenderableShader;
class RenderableTexture;
class RenderWindow;
class Scene;
class SSAOFilter;
class Tonemapper;
class VPXPlayer;

// Creation options, copied into the renderer by init.
struct RendererSettings
{
    int renderEngine = 0;            // 0 Direct3D 9, 1 GLES2, 2 OpenGL
    core::Window* window = nullptr;  // the window the renderer presents into
    int width = 1280;
    int height = 720;
    int multisamples = 0;
    bool windowed = true;
    int verticalSync = 1;            // 0 off, 1 on, 2 triple buffering
    core::String altShaderPath;
    bool notebookMode = false;
};

// Zeroed by every beginRender. The first four are written by gathering and occlusion culling,
// the rest counted by the back ends while drawing.
struct RenderStats
{
    int visibleMeshes = 0;
    int visibleLights = 0;
    int visibleParticleSystems = 0;
    int visibleOccluders = 0;
    int drawSegments = 0;
    int shadowSegments = 0;
    int renderTriangles = 0;
    int bindShader = 0;
    int bindMaterial = 0;
};

extern RenderStats g_renderStats;

struct RendererInfo
{
    core::String vendor;
    core::String renderer;
};

// The resources' factory: its constructor installs the look-up that finds the current renderer.
class Renderer : public ResourceFactory
{
public:
    // Bits of m_debugFlags.
    enum DebugFlag
    {
        DrawNormalBuffer = 1,
        DrawGlossinessBuffer = 2,
        DrawLightBuffer = 4,
        DrawAmbientOcclusionBuffer = 8,
        DrawOcclusionCullingBuffer = 16,
        ForceNotebookMode = 32,
    };

    struct Viewport
    {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };

    // The renderers by number: 0 Direct3D 9, 1 GLES2 (none on this platform), 2 OpenGL.
    enum Engine
    {
        EngineD3D9 = 0,
        EngineGLES2 = 1,
        EngineOpenGL = 2,
    };

    using Factory = Renderer* (*)();

    // Constructs the registered back end of the number without initialising it; 1 and every
    // other number make nothing. The result, null included, becomes g_currentRenderer. 0 or 2
    // while nothing is registered for it throws "Invalid render engine" with the current
    // renderer unchanged; the back end's own failures pass through.
    static Renderer* create(int renderEngine);

    Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;
    // Deleting a renderer releases all of the back end's objects. Clears g_currentRenderer when
    // it points to this renderer, and only then.
    virtual ~Renderer();

    // Copies the settings, sets the viewport to (0, 0, width, height) and creates the device,
    // queues, culler, immediate mode, graphics, filters and texture processors. Throws
    // core::Exception when the machine cannot run the back end.
    virtual void init(const RendererSettings& settings) = 0;
    virtual void getRendererInfo(RendererInfo& info) = 0;
    // Stores the new size in the settings and recreates the size-dependent buffers.
    virtual void resizeRenderBuffers(int width, int height) = 0;
    // False while the device cannot draw; the frame is skipped then.
    virtual bool isReadyToRender() = 0;
    virtual void setRenderWindow(RenderWindow* window) = 0;
    // While a buffer is set the frame runs the water-refraction step into it.
    virtual void setRefractionBuffer(RenderableTexture* texture);
    virtual void setRefractionClipPlane(const core::Plane& plane);
    // Binds and clears the back buffer, zeroes g_renderStats, resets the immediate-mode state.
    virtual void beginRender() = 0;
    // Into target, or the back buffer when it is null; passMask -1 takes every entity.
    virtual void renderScene(Scene* scene, Camera* camera, RenderableTexture* target, int passMask) = 0;
    // A new texture owned by the caller, or null when the back end cannot bake. The int is read
    // by neither back end; faceDistances, when given, receives one distance per cube face.
    virtual RenderableTexture* renderStaticShadowMap(LightEntity* light, int size, float blurAngle, int unused,
                                                     float* faceDistances) = 0;
    virtual void endRender() = 0;
    virtual void saveScreenShot(const char* fileName) = 0;
    // New objects owned by the caller; the meshes and textures as the resource factory.
    virtual RenderableShader* createRenderableShader() = 0;
    virtual RenderWindow* createRenderWindow(core::Window* window) = 0;
    // Format 0 "rgba_8", 1 "rgba_16f".
    virtual RenderableTexture* createRenderBuffer(int width, int height, int format) = 0;
    virtual VPXPlayer* createVPXPlayer() = 0;
    // The renderer's own filters, the same object on every call; the back ends hold them
    // through shared handles, so a script may keep one beyond the renderer.
    virtual SSAOFilter* getSSAOFilter() = 0;
    virtual FogFilter* getFogFilter() = 0;
    virtual Tonemapper* getTonemapper() = 0;
    virtual RenderableTexture* getGeometryBuffer();
    // Appends the display resolutions, each pair once.
    virtual void enumerateResolutions(core::Array<Resolution>& out) = 0;
    // Bytes.
    virtual unsigned getAvailableTextureMemory() = 0;

    void setViewport(int x, int y, int width, int height);
    void setDebugFlag(int flag, bool on);
    bool getDebugFlag(int flag) const { return (m_debugFlags & flag) != 0; }

    core::Color m_clearColor;
    bool m_wireframe;
    bool m_ambientOcclusion;
    bool m_fog;
    bool m_diffuseMapping;
    bool m_normalMapping;
    int m_textureFilter;
    bool m_fxaa;
    bool m_occlusionCulling;
    bool m_renderMeshes;
    bool m_renderShadows;
    int m_shadowQuality;
    // Stored and reported; the occlusion buffer has a fixed size.
    int m_occlusionCullingResolutionDivider;
    int m_debugFlags;
    Viewport m_viewport;
    // One count of the texture handed to setRefractionBuffer, which the back ends keep as a
    // plain pointer: the texture lives while the renderer draws into it. Set after the back
    // end's setRefractionBuffer, so the old one goes only once the back end has let it go, and
    // released after the back end's destructor.
    core::SharedPtr<RenderableTexture> m_refractionBuffer;
};

// The process-wide current renderer: written by each back end's constructor, cleared by the
// destructor of that renderer.
extern Renderer* g_currentRenderer;

// Records the creator of a back end by number (0 and 2 take one) and returns the previous
// creator; null unregisters. Other numbers throw "Invalid render engine".
Renderer::Factory registerRendererFactory(int renderEngine, Renderer::Factory create);

// g_currentRenderer; throws core::Exception "renderer not initialized" when there is none.
Renderer* currentRenderer();

// Keep-alive lists: resources handed over during a frame stay alive until the renderer is
// torn down. Each element holds one reference.
extern core::Array<core::SharedPtr<RenderableTexture>> g_pendingResources;
extern core::Array<core::SharedPtr<RenderableTexture>> g_retainedResources;

// Moves every pending handle to the retained list.
void retainPendingResources();
// Empties the pending list, then the retained list.
void releaseRetainedResources();

} // namespace engine
