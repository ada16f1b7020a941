/*
 * Brings the Direct3D 9 renderer up and down and creates its resources. The constructor makes the
 * Direct3D object alone; init drops any earlier state, then build creates the context, tests the
 * device and constructs the sub-objects, many of which hold the context as a plain pointer and so
 * must go before it. A throw in build sends everything back through release. Resource factories
 * that need the device call context() as a guard and throw until it exists, while the getters for
 * optional parts return null, as the light pre-pass ones do throughout notebook mode.
 */
#include "engine/d3d9/RendererD3D9.h"

#include "core/src/Exception"
#include "d3d/Device.h"
#include "d3d/Shaders.h"
#include "d3d/Surfaces.h"
#include "d3d/Textures.h"
#include "engine/assets/AssetProcessor.h"
#include "engine/assets/TextureAssetProcessorD3D9.h"
#include "engine/d3d9/FXAAFilterD3D9.h"
#include "engine/d3d9/FogFilterD3D9.h"
#include "engine/d3d9/GraphicsD3D9.h"
#include "engine/d3d9/ImmediateModeD3D9.h"
#include "engine/d3d9/LightPrePassRendererD3D9.h"
#include "engine/d3d9/NotebookRendererD3D9.h"
#include "engine/d3d9/RenderContextD3D9.h"
#include "engine/d3d9/RenderableMeshD3D9.h"
#include "engine/d3d9/RenderableShaderD3D9.h"
#include "engine/d3d9/RenderableTextureD3D9.h"
#include "engine/d3d9/RendererDefaultsD3D9.h"
#include "engine/d3d9/SSAOFilterD3D9.h"
#include "engine/d3d9/StaticShadowBakeD3D9.h"
#include "engine/d3d9/TonemapperD3D9.h"
#include "engine/d3d9/VPXPlayerD3D9.h"
#include "engine/d3d9/WaterRefractionD3D9.h"
#include "engine/scene/Graphics.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/Node.h"
#include "engine/scene/OcclusionCuller.h"
#include "engine/scene/RenderQueue.h"

#include <algorithm>

namespace engine {

namespace {

const char* const kNotInitialized = "Direct3D 9 renderer not initialized";

Renderer* createRendererD3D9()
{
    return new RendererD3D9();
}

// Throws at the first requirement the device misses. The version words hold the major number above
// the minor one, so a plain numeric comparison orders them correctly.
void checkCapabilities(const d3d9::Caps9& caps)
{
    if (caps.vertexShaderVersion < d3d9::vsVersion(2, 0))
        throw core::Exception("Vertex shader version 2.0 or higher required");
    if (caps.pixelShaderVersion < d3d9::psVersion(3, 0))
        throw core::Exception("Pixel shader version 3.0 or higher required");
    if (caps.maxTextureWidth < 1024 || caps.maxTextureHeight < 1024)
        throw core::Exception("Support for texture size 1024x1024 pixels or higher required");
    if (caps.numSimultaneousRTs < 2)
        throw core::Exception("Device doesn't support multiple render targets");
    d3d9::Direct3D9* d3d = d3d::Direct3D::getInstance()->getD3D();
    // The capability structure doesn't list renderable formats, so this one has to be asked of
    // Direct3D itself. The question is put for adapter 0, the hardware device and an X8R8G8B8
    // display mode.
    if (d3d9::failed(d3d->checkDeviceFormat(0, d3d9::DevType::Hal, d3d9::Format::X8R8G8B8, d3d9::Usage::RenderTarget,
                                            d3d9::ResourceType::Texture, d3d9::Format::A16B16G16R16F)))
        throw core::Exception("Device can't render to D3DFMT_A16B16G16R16F");
}

} // namespace

// Renderers made through this factory get the default Direct3D options; other options need a
// direct call of the constructor.
void registerRendererD3D9()
{
    registerRendererFactory(Renderer::EngineD3D9, createRendererD3D9);
}

RendererD3D9::RendererD3D9(const d3d::Direct3D::Options& options)
{
    g_currentRenderer = this;
    m_direct3D.reset(new d3d::Direct3D(options));
}

// The Direct3D object goes last, after the context and everything that was built on its device.
RendererD3D9::~RendererD3D9()
{
    releaseRetainedResources();
    release();
    m_direct3D.reset();
}

// Works from any partial state of init.
void RendererD3D9::release()
{
    // The global is cleared only if it points at this renderer's graphics, so one set by another
    // renderer survives. The test has to come before m_graphics is reset, while the pointer can
    // still be compared.
    if (m_graphics && g_graphics == m_graphics.get())
        g_graphics = nullptr;
    m_initialized = false;
    m_frameActive = false;
    // The refraction buffer is borrowed, so it is only forgotten here, not deleted.
    m_refractionBuffer = nullptr;
    m_targetDepthBuffer.reset();
    m_screenDepthBuffer.reset();
    m_occlusionView.reset();
    m_resizeSwapChain.reset();
    m_fxaaIntermediate.reset();
    m_notebookRenderer.reset();
    m_graphics.reset();
    m_immediateMode.reset();
    m_occlusionCuller.reset();
    m_waterRefraction.reset();
    m_fxaaFilter.reset();
    m_fogFilter.reset();
    m_ssaoFilter.reset();
    m_tonemapper.reset();
    m_lightPrePass.reset();
    m_defaults.reset();
    m_renderQueue.reset();
    m_context.reset();
}

// Needs just the context, so it already works while build is still constructing the sub-objects;
// frameContext holds out until build has finished.
RenderContextD3D9& RendererD3D9::context()
{
    if (!m_context)
        throw core::Exception(kNotInitialized);
    return *m_context;
}

RenderContextD3D9& RendererD3D9::frameContext()
{
    if (!m_initialized)
        throw core::Exception(kNotInitialized);
    return *m_context;
}

void RendererD3D9::init(const RendererSettings& settings)
{
    // Whatever an earlier init built goes first, the context last.
    release();
    m_settings = settings;
    // A size of 0 x 0 becomes 1 x 1, because the depth buffer and the FXAA target are created at
    // the settings size.
    m_settings.width = std::max(m_settings.width, 1);
    m_settings.height = std::max(m_settings.height, 1);
    setViewport(0, 0, m_settings.width, m_settings.height);

    try {
        build();
    } catch (...) {
        // A failed init leaves the renderer as it was before any init.
        release();
        throw;
    }
}

void RendererD3D9::build()
{
    // The context comes first since it brings the device whose capabilities are tested. Testing
    // before the sub-objects are built means an unfit device fails with a clear message instead of
    // somewhere in a shader or target creation.
    m_context.reset(new RenderContextD3D9(m_settings));
    checkCapabilities(m_context->getDevice()->getCaps());
    // The driver's trials of every shader the start compiles run side by side, on helpers started
    // at its first compile.
    d3d::ShaderBatch shaders(true);
    m_renderQueue.reset(new RenderQueue());
    m_defaults.reset(new RendererDefaultsD3D9());
    // Notebook mode leaves these five null. Code that uses them has to test for that, as
    // getGeometryBuffer and renderStaticShadowMap do.
    if (!m_settings.notebookMode) {
        m_lightPrePass.reset(new LightPrePassRendererD3D9(m_context.get(), m_settings.multisamples > 0));
        m_ssaoFilter = new SSAOFilterD3D9(m_context.get());
        m_tonemapper = new TonemapperD3D9(m_context.get());
        m_fxaaFilter.reset(new FXAAFilterD3D9(m_context.get()));
        m_fxaaIntermediate.reset(newFXAAIntermediate(m_settings.width, m_settings.height));
    }

    m_notebookRenderer.reset(new NotebookRendererD3D9(m_context.get()));
    m_fogFilter = new FogFilterD3D9(m_context.get());
    m_waterRefraction.reset(new WaterRefractionD3D9(m_context.get()));
    m_occlusionCuller.reset(new OcclusionCuller());
    m_immediateMode.reset(new ImmediateModeD3D9(m_context.get()));
    m_graphics.reset(new GraphicsD3D9(m_context.get()));

    m_screenDepthBuffer.reset(new d3d::DepthBuffer(m_settings.width, m_settings.height, 0, d3d9::Format::D24S8, 0));
    // The batch is finished before the renderer is published, after the last sub-object has been
    // constructed.
    shaders.finish();

    registerAssetProcessor(AssetProcessor::AssetType::Texture, "tga", new TextureAssetProcessorD3D9);
    registerAssetProcessor(AssetProcessor::AssetType::Texture, "dds", "dds");
    // The global and the flag are set at the very end, so a throw anywhere above never exposes a
    // half-built renderer through either of them.
    g_graphics = m_graphics.get();
    m_initialized = true;
}

void RendererD3D9::getRendererInfo(RendererInfo& info)
{
    info.vendor = "";
    info.renderer = "";
}

void RendererD3D9::setRefractionBuffer(RenderableTexture* texture)
{
    // renderTargetOf throws before the assignment, so an unsuitable texture leaves the earlier
    // buffer in place, and null switches it off. Only the raw pointer is kept: the texture must
    // outlive its use here or be replaced first.
    m_refractionBuffer = renderTargetOf(texture, "The refraction buffer");
}

// Without the refraction object, as before init, the plane is dropped and not remembered for
// later.
void RendererD3D9::setRefractionClipPlane(const core::Plane& plane)
{
    if (m_waterRefraction)
        m_waterRefraction->setClippingPlane(plane.normal.x, plane.normal.y, plane.normal.z, plane.d);
}

RenderableTexture* RendererD3D9::renderStaticShadowMap(LightEntity* light, int size, float blurAngle, int,
                                                      float* faceDistances)
{
    RenderContextD3D9& c = context();
    // Accepts powers of two from 1 to 2048: 512 & 511 is 0, but 768 & 767 leaves 512 and throws.
    // The size is checked ahead of the mode, so a bad one throws in notebook mode too.
    if (size < 1 || size > 2048 || (size & (size - 1)) != 0)
        throw core::Exception("invalid shadow map size");
    if (m_settings.notebookMode || !m_lightPrePass)
        return nullptr;
    if (!light || !light->getNode() || !light->getNode()->getScene())
        throw core::Exception("Cannot bake the shadow map of a light outside a scene");
    // Null is an ordinary result, given for a lost device as well as in notebook mode, so callers
    // must be ready for it.
    if (c.getDevice()->isLost())
        return nullptr;
    // The last argument is true when no frame is active, which tells the bake whether it runs
    // inside a frame's drawing.
    return bakeStaticShadowMap(c, *m_lightPrePass, light, size, blurAngle, faceDistances, !m_frameActive);
}

void RendererD3D9::saveScreenShot(const char* fileName)
{
    context().saveScreenShot(fileName);
}

RenderableMesh* RendererD3D9::createRenderableMesh()
{
    // Called only for its exception: without a context there is no device to create resources on.
    // The caller owns the returned object.
    context();
    return new RenderableMeshD3D9();
}

RenderableTexture* RendererD3D9::createRenderableTexture()
{
    context();
    return new RenderableTextureD3D9();
}

RenderableShader* RendererD3D9::createRenderableShader()
{
    context();
    return new RenderableShaderD3D9();
}

RenderWindow* RendererD3D9::createRenderWindow(core::Window*)
{
    return new RenderWindowD3D9();
}

RenderableTexture* RendererD3D9::createRenderBuffer(int width, int height, int format)
{
    context();
    // Format 1 selects the half-float target and every other number the 8-bit one. Direct3D 9
    // allows render targets only in the default pool, unlike the managed textures loaded from
    // files.
    const d3d9::Format::Type d3dFormat = format == 1 ? d3d9::Format::A16B16G16R16F : d3d9::Format::A8R8G8B8;
    return new RenderableTextureD3D9(new d3d::Texture2D(std::max(width, 1), std::max(height, 1), 1, d3dFormat,
                                                        d3d9::Usage::RenderTarget, d3d9::Pool::Default));
}

VPXPlayer* RendererD3D9::createVPXPlayer()
{
    return new VPXPlayerD3D9(&context());
}

SSAOFilter* RendererD3D9::getSSAOFilter()
{
    return m_ssaoFilter.get();
}

FogFilter* RendererD3D9::getFogFilter()
{
    return m_fogFilter.get();
}

Tonemapper* RendererD3D9::getTonemapper()
{
    return m_tonemapper.get();
}

RenderableTexture* RendererD3D9::getGeometryBuffer()
{
    return m_lightPrePass ? m_lightPrePass->getGeometryBuffer() : nullptr;
}

void RendererD3D9::enumerateResolutions(core::Array<Resolution>& out)
{
    // The wrapper merges into the list it is given and sorts the whole: hand it what out holds.
    core::Array<d3d::DisplaySize> sizes;
    for (const Resolution& r : out)
        sizes.push_back(d3d::DisplaySize{r.width, r.height});
    // Uses the Direct3D object from the constructor, so it works before init. The caller's list is
    // cleared only after this call, and a throw from it leaves the list untouched.
    m_direct3D->enumerateResolutions(sizes);
    out.clear();
    for (const d3d::DisplaySize& size : sizes)
        out.push_back(Resolution{size.width, size.height});
}

// Throws before init, since the figure comes from the device.
unsigned RendererD3D9::getAvailableTextureMemory()
{
    return context().getDevice9()->getAvailableTextureMem();
}

} // namespace engine
