/*
 * Brings the OpenGL renderer up and down and makes the GL resources the engine asks for. init
 * first releases what an earlier init built, then creates the context, the sub-objects that draw
 * with it, and last the global state that announces them. The factories go through context(),
 * which throws until a context exists, while frame code uses the stricter frameContext(). In
 * notebook mode the light pre-pass, ambient occlusion, tonemapping and refraction objects are
 * never built, so their getters return null and callers must check.
 */
#include "engine/gl/RendererGL.h"

#include "core/src/Exception"
#include "engine/assets/AssetProcessor.h"
#include "engine/assets/TextureAssetProcessorSquish.h"
#include "engine/gl/FogFilterGL.h"
#include "engine/gl/GraphicsGL.h"
#include "engine/gl/ImmediateModeGL.h"
#include "engine/gl/LightPrePassRendererGL.h"
#include "engine/gl/NotebookRendererGL.h"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextEGL.h"
#include "engine/gl/RenderableMeshGL.h"
#include "engine/gl/RenderableShaderGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/RendererDefaultsGL.h"
#include "engine/gl/SSAOFilterGL.h"
#include "engine/gl/ShaderCheckGL.h"
#include "engine/gl/ShaderVerdictGL.h"
#include "engine/gl/StaticShadowBakeGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/gl/TonemapperGL.h"
#include "engine/gl/VPXPlayerGL.h"
#include "engine/gl/WaterRefractionGL.h"
#include "engine/render/Resolutions.h"
#include "engine/scene/Graphics.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/Node.h"
#include "engine/scene/OcclusionCuller.h"
#include "engine/scene/RenderQueue.h"

#include <algorithm>
#include <memory>

namespace engine {

namespace {

// Shared by the verdict lookup and the blit program in init, so that both name the same file.
const char* const kBlitVertexFile = "shaders/gl/BlitBuffer.vsh";

Renderer* createRendererGL()
{
    return new RendererGL();
}

} // namespace

void registerRendererGL()
{
    registerRendererFactory(Renderer::EngineOpenGL, createRendererGL);
}

RendererGL::RendererGL() : RendererGL(Options()) {}

// No GL work happens here: the context and the sub-objects stay null until init, yet the renderer
// is already published as the current one.
RendererGL::RendererGL(const Options& options)
    : m_refractionBuffer(nullptr), m_sceneTargetHeight(0), m_initialized(false), m_options(options)
{
    g_currentRenderer = this;
}

RendererGL::~RendererGL()
{
    // Comes first, while the context and the sub-objects still exist.
    releaseRetainedResources();
    release();
}

void RendererGL::release()
{
    // Cleared just when it is this renderer's own, so that a Graphics published by another
    // renderer stays in place. The test has to precede m_graphics.reset(), which would lose the
    // pointer to compare with.
    if (g_graphics == m_graphics.get())
        g_graphics = nullptr;
    // Dropped before the sub-objects go, so frameContext() refuses from here on. The resets then
    // run users before what they use, with the context at the end because GL objects can be
    // deleted only while it exists. Resetting an empty pointer does nothing, which lets init call
    // this on a fresh renderer.
    m_initialized = false;
    m_blitProgram.reset();
    m_waterRefraction.reset();
    m_tonemapper.reset();
    m_fogFilter.reset();
    m_ssaoFilter.reset();
    m_lightPrePassRenderer.reset();
    m_notebookRenderer.reset();
    m_occlusionCuller.reset();
    m_immediateMode.reset();
    m_renderQueue.reset();
    m_defaults.reset();
    m_graphics.reset();
    m_context.reset();
}

RenderContextGL& RendererGL::context()
{
    if (!m_context)
        throw core::Exception("OpenGL renderer not initialized");
    return *m_context;
}

RenderContextGL& RendererGL::frameContext()
{
    // Tests the flag and not the pointer: an init that throws half way leaves m_context set but
    // m_initialized false, and a frame must not start on such a renderer.
    if (!m_initialized)
        throw core::Exception("OpenGL renderer not initialized");
    return *m_context;
}

void RendererGL::init(const RendererSettings& settings)
{
    // Whatever an earlier init built goes first, the context last.
    release();
    startGlslChecksOver();
    // The helpers are readied beside the context's creation only where the blit program has no
    // verdict kept: a start whose verdicts answer starts no helper.
    if (!keptGlslVerdict(kBlitVertexFile, GL_VERTEX_SHADER, nullptr))
        warmUpGlslChecks();
    m_settings = settings;
    // A window of 0 x 0 becomes 1 x 1, so the buffers below are not created with an empty size.
    m_settings.width = std::max(m_settings.width, 1);
    m_settings.height = std::max(m_settings.height, 1);
    setViewport(0, 0, m_settings.width, m_settings.height);

    m_context.reset(new RenderContextEGL(m_settings.window, m_settings.width, m_settings.height, false,
                                         m_settings.verticalSync != 0, m_options.debugContext));
    // Every stage of the renderer's is checked side by side, then compiled.
    ShaderBatchGL shaders;
    m_graphics.reset(new GraphicsGL(m_context.get()));
    m_renderQueue.reset(new RenderQueue());
    m_defaults.reset(new RendererDefaultsGL());
    m_immediateMode.reset(new ImmediateModeGL(m_context.get()));
    m_occlusionCuller.reset(new OcclusionCuller());
    m_fogFilter = new FogFilterGL(m_context.get());
    m_blitProgram = new ProgramGL(kBlitVertexFile, "shaders/gl/BlitBuffer.fsh");
    m_notebookRenderer.reset(new NotebookRendererGL(m_context.get()));
    m_notebookRenderer->createDepthBuffer(m_settings.width, m_settings.height);
    // These four serve the light pre-pass path. Leaving m_lightPrePassRenderer null is also what
    // makes renderScene take the notebook path.
    if (!m_settings.notebookMode) {
        m_lightPrePassRenderer.reset(new LightPrePassRendererGL(m_context.get(), m_settings.width, m_settings.height));
        m_ssaoFilter = new SSAOFilterGL(m_context.get(), m_settings.width, m_settings.height);
        m_tonemapper = new TonemapperGL(m_context.get());
        m_waterRefraction = new WaterRefractionGL(m_context.get());
    }
    // Has to follow the last sub-object that creates a program, and precedes m_initialized, so a
    // throw here leaves the renderer closed to frames.
    shaders.finish();

    registerAssetProcessor(AssetProcessor::AssetType::Texture, "tga", new TextureAssetProcessorSquish);
    registerAssetProcessor(AssetProcessor::AssetType::Texture, "dds", "dds");
    // Published after everything above has succeeded, so a failed init does not expose its
    // Graphics through the global.
    g_graphics = m_graphics.get();
    glFrontFace(GL_CW);
    m_initialized = true;
}

void RendererGL::getRendererInfo(RendererInfo& info)
{
    context();
    const GLubyte* vendor = glGetString(GL_VENDOR);
    const GLubyte* renderer = glGetString(GL_RENDERER);
    // glGetString returns null on an error, which must not reach the string assignment.
    info.vendor = vendor ? reinterpret_cast<const char*>(vendor) : "";
    info.renderer = renderer ? reinterpret_cast<const char*>(renderer) : "";
}

void RendererGL::setRefractionBuffer(RenderableTexture* texture)
{
    // The bare GL texture is borrowed, not owned: it must stay alive until another one, or null,
    // is set here. Null switches the refraction pass off.
    m_refractionBuffer = texture ? static_cast<RenderableTextureGL*>(texture)->getTexture() : nullptr;
}

void RendererGL::setRefractionClipPlane(const core::Plane& plane)
{
    // Without the refraction object, in notebook mode or before init, the plane is dropped and not
    // kept for later.
    if (m_waterRefraction)
        m_waterRefraction->setClippingPlane(plane.normal.x, plane.normal.y, plane.normal.z, plane.d);
}

RenderableTexture* RendererGL::renderStaticShadowMap(LightEntity* light, int size, float, int, float* distances)
{
    context();
    // A power of two shares no bit with the number below it: 512 & 511 is 0, while 768 & 767 is
    // 512 and is refused. The size is tested ahead of the mode, so a bad one throws in notebook
    // mode as well.
    if (size < 1 || size > 2048 || (size & (size - 1)) != 0)
        throw core::Exception("invalid shadow map size");
    // Null tells the caller that there is no shadow map in this mode. It comes before the light is
    // looked at, so a missing light does not throw here.
    if (m_settings.notebookMode || !m_lightPrePassRenderer)
        return nullptr;
    if (!light || !light->getNode() || !light->getNode()->getScene())
        throw core::Exception("Cannot bake the shadow map of a light outside a scene");
    // The new handle takes ownership of the baked texture, and the caller receives the handle.
    return new RenderableTextureGL(bakeStaticShadowMap(m_context.get(), *m_lightPrePassRenderer, light, size, distances));
}

RenderableMesh* RendererGL::createRenderableMesh()
{
    // Called for its throw alone, so that a resource is not handed out before there is a context
    // to create it in. The other factories do the same.
    context();
    return new RenderableMeshGL();
}

RenderableTexture* RendererGL::createRenderableTexture()
{
    context();
    return new RenderableTextureGL();
}

RenderableShader* RendererGL::createRenderableShader()
{
    context();
    return new RenderableShaderGL();
}

RenderWindow* RendererGL::createRenderWindow(core::Window*)
{
    return new RenderWindowGL();
}

RenderableTexture* RendererGL::createRenderBuffer(int width, int height, int format)
{
    context();
    // Format 1 gives half-float channels; other values fall back to 8 bits a channel.
    GLint internalFormat = format == 1 ? GL_RGBA16F : GL_RGBA8;
    return new RenderableTextureGL(new Texture2DGL(std::max(width, 1), std::max(height, 1), 1, internalFormat,
                                                   GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_RGBA));
}

VPXPlayer* RendererGL::createVPXPlayer()
{
    return new VPXPlayerGL(&context());
}

FogFilter* RendererGL::getFogFilter()
{
    return m_fogFilter.get();
}

SSAOFilter* RendererGL::getSSAOFilter()
{
    return m_ssaoFilter.get();
}

Tonemapper* RendererGL::getTonemapper()
{
    return m_tonemapper.get();
}

// Null in notebook mode and before init.
RenderableTexture* RendererGL::getGeometryBuffer()
{
    return m_lightPrePassRenderer ? m_lightPrePassRenderer->getGeometryBuffer() : nullptr;
}

void RendererGL::enumerateResolutions(core::Array<Resolution>& out)
{
    core::Array<DisplayResolution> modes;
    enumerateDisplayResolutions(modes);
    // Sorted in a list of its own and then appended, so entries the caller already had in out keep
    // their place. Needs no context, so it can be called before init.
    core::Array<Resolution> sizes;
    for (const DisplayResolution& mode : modes) {
        Resolution r;
        r.width = mode.width;
        r.height = mode.height;
        sizes.push_back(r);
    }
    sortResolutions(sizes);
    for (const Resolution& r : sizes)
        out.push_back(r);
}

} // namespace engine
