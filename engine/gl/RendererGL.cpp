#include "engine/gl/RendererGL.h"

#include "core/src/Exception"
#include "core/src/Profiler"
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
#include "engine/gl/ShadowRendererGL.h"
#include "engine/gl/StaticShadowBakeGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/gl/TonemapperGL.h"
#include "engine/gl/VPXPlayerGL.h"
#include "engine/gl/WaterRefractionGL.h"
#include "engine/render/FrameCulling.h"
#include "engine/render/LightPrePassFrame.h"
#include "engine/render/MaterialChoice.h"
#include "engine/render/Resolutions.h"
#include "engine/render/TransparentItems.h"
#include "engine/scene/Camera.h"
#include "engine/scene/DebugDraw.h"
#include "engine/scene/Graphics.h"
#include "engine/scene/Immediate.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/OcclusionCuller.h"
#include "engine/scene/RenderQueue.h"

#include <algorithm>

namespace engine {

namespace {

// Clears the context's scene however the frame ends.
class FrameScope
{
public:
    FrameScope(RenderContextGL& context, Scene* scene) : m_context(context) { m_context.m_currentScene = scene; }
    ~FrameScope() { m_context.m_currentScene = nullptr; }
    FrameScope(const FrameScope&) = delete;
    FrameScope& operator=(const FrameScope&) = delete;

private:
    RenderContextGL& m_context;
};

void setViewportAndScissor(int x, int y, int width, int height)
{
    glViewport(x, y, width, height);
    checkGLError("glViewport");
    glScissor(x, y, width, height);
    checkGLError("glScissor");
}

Renderer* createRendererGL()
{
    return new RendererGL();
}

} // namespace

void applyBaselineState(RenderContextGL& context)
{
    glFrontFace(GL_CW);
    glCullFace(GL_BACK);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glDepthFunc(GL_LEQUAL);
    int mode = context.getBlendMode();
    context.setBlendMode(-1);
    context.setBlendMode(mode);
}

void registerRendererGL()
{
    registerRendererFactory(Renderer::EngineOpenGL, createRendererGL);
}

RendererGL::RendererGL() : RendererGL(Options()) {}

RendererGL::RendererGL(const Options& options)
    : m_refractionBuffer(nullptr), m_initialized(false), m_options(options)
{
    g_currentRenderer = this;
}

RendererGL::~RendererGL()
{
    releaseRetainedResources();
    release();
}

void RendererGL::release()
{
    if (g_graphics == m_graphics.get())
        g_graphics = nullptr;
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
    if (!m_initialized)
        throw core::Exception("OpenGL renderer not initialized");
    return *m_context;
}

void RendererGL::init(const RendererSettings& settings)
{
    // Whatever an earlier init built goes first, the context last.
    release();
    m_settings = settings;
    m_settings.width = std::max(m_settings.width, 1);
    m_settings.height = std::max(m_settings.height, 1);
    setViewport(0, 0, m_settings.width, m_settings.height);

    m_context.reset(new RenderContextEGL(m_settings.window, m_settings.width, m_settings.height, false,
                                         m_settings.verticalSync != 0, m_options.debugContext));
    m_graphics.reset(new GraphicsGL(m_context.get()));
    m_renderQueue.reset(new RenderQueue());
    m_defaults.reset(new RendererDefaultsGL());
    m_immediateMode.reset(new ImmediateModeGL(m_context.get()));
    m_occlusionCuller.reset(new OcclusionCuller());
    m_fogFilter = new FogFilterGL(m_context.get());
    m_blitProgram = new ProgramGL("shaders/gl/BlitBuffer.vsh", "shaders/gl/BlitBuffer.fsh");
    m_notebookRenderer.reset(new NotebookRendererGL(m_context.get()));
    m_notebookRenderer->createDepthBuffer(m_settings.width, m_settings.height);
    if (!m_settings.notebookMode) {
        m_lightPrePassRenderer.reset(new LightPrePassRendererGL(m_context.get(), m_settings.width, m_settings.height));
        m_ssaoFilter = new SSAOFilterGL(m_context.get(), m_settings.width, m_settings.height);
        m_tonemapper = new TonemapperGL(m_context.get());
        m_waterRefraction = new WaterRefractionGL(m_context.get());
    }

    registerAssetProcessor(AssetProcessor::AssetType::Texture, "tga", new TextureAssetProcessorSquish);
    registerAssetProcessor(AssetProcessor::AssetType::Texture, "dds", "dds");
    g_graphics = m_graphics.get();
    glFrontFace(GL_CW);
    m_initialized = true;
}

void RendererGL::getRendererInfo(RendererInfo& info)
{
    context();
    const GLubyte* vendor = glGetString(GL_VENDOR);
    const GLubyte* renderer = glGetString(GL_RENDERER);
    info.vendor = vendor ? reinterpret_cast<const char*>(vendor) : "";
    info.renderer = renderer ? reinterpret_cast<const char*>(renderer) : "";
}

void RendererGL::resizeRenderBuffers(int width, int height)
{
    RenderContextGL& gl = frameContext();
    // A minimised window reports 0 x 0.
    width = std::max(width, 1);
    height = std::max(height, 1);
    m_settings.width = width;
    m_settings.height = height;
    gl.resize(width, height);
    if (m_lightPrePassRenderer)
        m_lightPrePassRenderer->createRenderTargets(width, height);
    if (m_ssaoFilter)
        m_ssaoFilter->createBuffers(width, height);
    m_notebookRenderer->createDepthBuffer(width, height);
}

void RendererGL::setRefractionBuffer(RenderableTexture* texture)
{
    m_refractionBuffer = texture ? static_cast<RenderableTextureGL*>(texture)->getTexture() : nullptr;
}

void RendererGL::setRefractionClipPlane(const core::Plane& plane)
{
    if (m_waterRefraction)
        m_waterRefraction->setClippingPlane(plane.normal.x, plane.normal.y, plane.normal.z, plane.d);
}

void RendererGL::beginRender()
{
    RenderContextGL& gl = frameContext();
    applyBaselineState(gl);
    gl.setDefaultRenderTarget();
    glViewport(0, 0, m_settings.width, m_settings.height);
    checkGLError("glViewport");
    glDepthMask(GL_TRUE);
    glClearColor(m_clearColor.r / 255.0f, m_clearColor.g / 255.0f, m_clearColor.b / 255.0f, 0.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    g_renderStats = RenderStats();
    immediate::resetState(m_settings.width, m_settings.height);
}

void RendererGL::renderScene(Scene* scene, Camera* camera, RenderableTexture* target, int passMask)
{
    RenderContextGL& gl = frameContext();
    applyBaselineState(gl);
    FrameScope frame(gl, scene);
    ++gl.m_frameStamp;
    m_renderQueue->_GatherEntities(scene, camera, passMask);
    if (!camera)
        return;

    cullGatheredEntities(*m_renderQueue, *m_occlusionCuller, camera, m_occlusionCulling);
    if (m_settings.notebookMode || (m_debugFlags & ForceNotebookMode) || !m_lightPrePassRenderer)
        renderNotebook(camera, target);
    else
        renderLightPrePass(camera, target);
}

void RendererGL::renderLightPrePass(Camera* camera, RenderableTexture* target)
{
    LightPrePassRendererGL& lpp = *m_lightPrePassRenderer;
    const Viewport& v = m_viewport;
    lpp.setViewport(v.x, v.y, v.width, v.height);
    copyLightPrePassSettings(*this, lpp);
    runLightPrePassFrame(*this, *this, camera, target);
}

void RendererGL::beginFrame(Camera* camera)
{
    if (camera->getInverseCulling())
        glCullFace(GL_FRONT);
}

void RendererGL::geometryPass(Camera* camera)
{
    m_lightPrePassRenderer->_RenderGeometryPass(camera, *m_renderQueue);
}

void RendererGL::lightPass(Camera* camera)
{
    m_lightPrePassRenderer->_RenderLightPass(camera, *m_renderQueue);
}

void RendererGL::materialPass(Camera* camera, int half)
{
    m_lightPrePassRenderer->_RenderMaterialPass(camera, *m_renderQueue, half);
}

void RendererGL::ambientOcclusionPass(Camera* camera, bool apply)
{
    LightPrePassRendererGL& lpp = *m_lightPrePassRenderer;
    m_ssaoFilter->prepareDepth(lpp.getGeometryTexture());
    if (apply)
        m_ssaoFilter->apply(camera, lpp.getGeometryTexture(), lpp.getFrameBuffer());
}

void RendererGL::transparentPass(Camera* camera, int layer)
{
    m_lightPrePassRenderer->_RenderTransparentPass(camera, *m_renderQueue, layer);
}

void RendererGL::refractionPass(Camera* camera)
{
    if (!m_refractionBuffer)
        return;
    LightPrePassRendererGL& lpp = *m_lightPrePassRenderer;
    m_waterRefraction->apply(camera, lpp.getGeometryTexture(), lpp.getFrameBuffer(), m_refractionBuffer);
}

void RendererGL::fogPass(Camera* camera)
{
    m_fogFilter->apply(camera, m_ssaoFilter->getDepthTexture(), m_lightPrePassRenderer->getFrameBuffer());
}

void RendererGL::endFrame(Camera* camera, RenderableTexture* target)
{
    LightPrePassRendererGL& lpp = *m_lightPrePassRenderer;
    if (camera->getInverseCulling())
        glCullFace(GL_BACK);
    DebugDraw::flush(camera->getViewProjectionMatrix(), g_defaultFontGL);
    m_tonemapper->apply(lpp.getFrameBuffer(), target ? static_cast<RenderableTextureGL*>(target)->getTexture() : nullptr);
    setViewportAndScissor(0, 0, m_settings.width, m_settings.height);

    if (m_debugFlags & DrawNormalBuffer)
        drawTexture(lpp.getGeometryTexture(), 1.0f);
    else if (m_debugFlags & DrawGlossinessBuffer)
        drawTexture(lpp.getGlossinessBuffer(), 0.01f);
    else if (m_debugFlags & DrawLightBuffer)
        drawTexture(lpp.getLightBuffer(), 1.0f);
    else if (m_debugFlags & DrawAmbientOcclusionBuffer)
        drawTexture(m_ssaoFilter->getOcclusionTexture(), 1.0f);
    checkGLError("renderScene");
}

void RendererGL::renderNotebook(Camera* camera, RenderableTexture* target)
{
    RenderContextGL& gl = *m_context;
    int targetHeight = m_settings.height;
    if (target) {
        gl.setRenderTargets(static_cast<RenderableTextureGL*>(target)->getTexture(), nullptr,
                            m_notebookRenderer->getDepthBuffer(), m_notebookRenderer->getDepthBuffer());
        targetHeight = target->getHeight();
    } else {
        gl.setDefaultRenderTarget();
    }
    const Viewport& v = m_viewport;
    setViewportAndScissor(v.x, targetHeight - v.height - v.y, v.width, v.height);
    glEnable(GL_SCISSOR_TEST);
    glClearColor(m_clearColor.r / 255.0f, m_clearColor.g / 255.0f, m_clearColor.b / 255.0f, m_clearColor.a / 255.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);

    NotebookRendererGL& notebook = *m_notebookRenderer;
    notebook.m_diffuseMapping = m_diffuseMapping;
    notebook.m_normalMapping = m_normalMapping;
    notebook.m_screenWidth = m_settings.width;
    notebook.m_screenHeight = m_settings.height;
    const bool inverse = camera->getInverseCulling();
    if (inverse)
        glCullFace(GL_FRONT);
    notebook.m_fogColor = m_fogFilter->m_fogColor;
    notebook.m_fogStart = m_fogFilter->m_fogRange.x;
    notebook.m_fogEnd = m_fogFilter->m_fogRange.y;
    notebook._RenderOpaquePass(camera, *m_renderQueue);
    notebook._RenderTransparentPass(camera, *m_renderQueue, kNotebookLayerFogged);
    notebook.m_fogColor = core::Vec3(0, 0, 0);
    notebook._RenderTransparentPass(camera, *m_renderQueue, kNotebookLayerUnfogged);
    if (inverse)
        glCullFace(GL_BACK);
    DebugDraw::flush(camera->getViewProjectionMatrix(), g_defaultFontGL);
    setViewportAndScissor(0, 0, m_settings.width, m_settings.height);
    checkGLError("renderScene");
}

RenderableTexture* RendererGL::renderStaticShadowMap(LightEntity* light, int size, float, int, float* distances)
{
    context();
    if (size < 1 || size > 2048 || (size & (size - 1)) != 0)
        throw core::Exception("invalid shadow map size");
    if (m_settings.notebookMode || !m_lightPrePassRenderer)
        return nullptr;
    if (!light || !light->getNode() || !light->getNode()->getScene())
        throw core::Exception("Cannot bake the shadow map of a light outside a scene");
    return new RenderableTextureGL(bakeStaticShadowMap(m_context.get(), *m_lightPrePassRenderer, light, size, distances));
}

void RendererGL::endRender()
{
    context().swapBuffers();
}

RenderableMesh* RendererGL::createRenderableMesh()
{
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

RenderableTexture* RendererGL::getGeometryBuffer()
{
    return m_lightPrePassRenderer ? m_lightPrePassRenderer->getGeometryBuffer() : nullptr;
}

void RendererGL::enumerateResolutions(core::Array<Resolution>& out)
{
    core::Array<DisplayResolution> modes;
    enumerateDisplayResolutions(modes);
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

void RendererGL::drawTexture(TextureGL* texture, float scale)
{
    RenderContextGL& gl = frameContext();
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    gl.setBlendMode(0);
    gl.setProgram(m_blitProgram.get());
    glUniform4f(m_blitProgram->findUniform("g_color"), scale, scale, scale, 1.0f);
    glActiveTexture(GL_TEXTURE0);
    if (texture)
        glBindTexture(texture->m_target, texture->m_name);
    glUniform1i(m_blitProgram->getUniformLocation(U_DiffuseMap), 0);
    gl.drawFullscreenQuad();
}

} // namespace engine
