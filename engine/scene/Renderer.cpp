/*
 * Creates back ends by engine number from a table of factories and tracks the current one, which
 * resources reach through a look-up function that the base constructor installs. A factory has to
 * be registered before create is called for its number. The base also stores the switches for the
 * frame, and two lists keep textures alive until they are released together.
 */
#include "engine/scene/Renderer.h"

#include "core/src/Exception"
#include "engine/resources/RenderableTexture.h"

namespace engine {

RenderStats g_renderStats;
Renderer* g_currentRenderer = nullptr;

namespace {

// Indexed directly by engine number; slot 1 stays null because takesFactory refuses it.
Renderer::Factory s_factories[3] = {nullptr, nullptr, nullptr};

// Gives null when there is no renderer, where currentRenderer throws.
ResourceFactory* currentRendererAsFactory()
{
    return g_currentRenderer;
}

bool takesFactory(int renderEngine)
{
    return renderEngine == Renderer::EngineD3D9 || renderEngine == Renderer::EngineOpenGL;
}

} // namespace

Renderer* Renderer::create(int renderEngine)
{
    Renderer* renderer = nullptr;
    if (takesFactory(renderEngine)) {
        if (!s_factories[renderEngine])
            throw core::Exception("Invalid render engine");
        renderer = s_factories[renderEngine]();
    }
    // Only the pointer changes: a renderer that was current before is not deleted.
    g_currentRenderer = renderer;
    return renderer;
}

Renderer::Factory registerRendererFactory(int renderEngine, Renderer::Factory create)
{
    if (!takesFactory(renderEngine))
        throw core::Exception("Invalid render engine");
    Renderer::Factory previous = s_factories[renderEngine];
    s_factories[renderEngine] = create;
    return previous;
}

Renderer::Renderer()
    : m_clearColor(50, 50, 50, 255),
      m_wireframe(false),
      m_ambientOcclusion(false),
      m_fog(false),
      m_diffuseMapping(true),
      m_normalMapping(true),
      m_textureFilter(2),
      m_fxaa(false),
      m_occlusionCulling(true),
      m_renderMeshes(true),
      m_renderShadows(true),
      m_shadowQuality(1),
      m_occlusionCullingResolutionDivider(3),
      m_debugFlags(0)
{
    // The resources make their objects through whichever renderer is current when they ask.
    installResourceFactory(currentRendererAsFactory);
}

Renderer::~Renderer()
{
    // Another renderer may have become current meanwhile; its pointer stays.
    if (g_currentRenderer == this)
        g_currentRenderer = nullptr;
}

void Renderer::setRefractionBuffer(RenderableTexture*) {}

void Renderer::setRefractionClipPlane(const core::Plane&) {}

RenderableTexture* Renderer::getGeometryBuffer()
{
    return nullptr;
}

void Renderer::setViewport(int x, int y, int width, int height)
{
    m_viewport.x = x;
    m_viewport.y = y;
    m_viewport.width = width;
    m_viewport.height = height;
}

void Renderer::setDebugFlag(int flag, bool on)
{
    // The flag may combine bits: with 5 stored, switching 4 off leaves 1.
    if (on)
        m_debugFlags |= flag;
    else
        m_debugFlags &= ~flag;
}

Renderer* currentRenderer()
{
    if (!g_currentRenderer)
        throw core::Exception("renderer not initialized");
    return g_currentRenderer;
}

void retainPendingResources()
{
    // Each copy takes its reference before the clear drops the pending one, so no texture dies in
    // between. Duplicates are not filtered, and the retained list grows with each call until
    // releaseRetainedResources.
    for (const core::SharedPtr<RenderableTexture>& resource : g_pendingResources)
        g_retainedResources.push_back(resource);
    g_pendingResources.clear();
}

void releaseRetainedResources()
{
    g_pendingResources.clear();
    g_retainedResources.clear();
}

} // namespace engine
