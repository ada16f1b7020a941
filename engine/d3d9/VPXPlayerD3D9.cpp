/*
 * Plays a video by moving pictures through two texture sets and drawing the result over the scene.
 * update() drives it: when the stream advances, stage() fills the system-memory set, present()
 * copies it to the display set, and draw() runs whether or not a new picture came. m_staged tells
 * whether staging holds a picture, and the watch's stale flag tells that a device reset has
 * emptied the display set, so the two together decide when an old picture is copied again. The
 * device generation noted at construction keeps the player from touching a device that has since
 * been replaced.
 */
#include "engine/d3d9/VPXPlayerD3D9.h"

#include "core/src/Exception"
#include "d3d/Device.h"
#include "d3d/Textures.h"
#include "engine/assets/Vp8Decoder.h"
#include "engine/d3d9/MeshDrawD3D9.h"
#include "engine/d3d9/RenderContextD3D9.h"
#include "engine/d3d9/RendererD3D9.h"
#include "engine/render/VideoStream.h"
#include "engine/scene/VideoClock.h"

#include <algorithm>
#include <cstring>

namespace engine {

namespace {

const char kSource[] = "shaders/d3d9/vpx.hlsl";

// UpdateTexture takes its source from the system-memory pool and its destination from the default
// pool, hence the two kinds. One mip level is enough for a picture drawn as a flat quad.
d3d::Texture2D* newPlaneTexture(int width, int height, bool staging)
{
    return new d3d::Texture2D(width, height, 1, d3d9::Format::A8, staging ? 0u : uint32_t(d3d9::Usage::Dynamic),
                              staging ? d3d9::Pool::SystemMem : d3d9::Pool::Default);
}

} // namespace

VPXPlayerD3D9::VPXPlayerD3D9(RenderContextD3D9* context, VideoClock* clock)
    : m_context(context), m_generation(d3d::g_deviceGeneration)
{
    // Holds the clock while the shaders are built, so that a throwing shader constructor does not
    // leak it; release() then hands it to the stream.
    core::ScopedPtr<VideoClock> owned(clock);
    m_vertexShader.reset(new d3d::VertexShader(kSource, "main_vs", nullptr, d3d::Shader::FromFile));
    m_pixelShader.reset(new d3d::PixelShader(kSource, "main_ps", nullptr, d3d::Shader::FromFile));
    m_stream.reset(new VideoStream(owned.release()));
    // Registered last: the destructor does not run for a throwing constructor, and an earlier
    // registration would leave the device with a pointer to a dead watch.
    d3d::g_device->addDeviceLostHandler(&m_resetWatch);
}

VPXPlayerD3D9::~VPXPlayerD3D9()
{
    // A device of another generation does not know this handler, so it is removed only from the
    // one it was added to.
    if (d3d::g_device && m_generation == d3d::g_deviceGeneration)
        d3d::g_device->removeDeviceLostHandler(&m_resetWatch);
    // Closes the file and destroys the decoder.
    m_stream.reset();
    // Past their device the textures and shaders are set aside without a layer call.
    m_display.v.reset(nullptr);
    m_display.u.reset(nullptr);
    m_display.y.reset(nullptr);
    m_staging.v.reset(nullptr);
    m_staging.u.reset(nullptr);
    m_staging.y.reset(nullptr);
    m_pixelShader.reset(nullptr);
    m_vertexShader.reset(nullptr);
}

RendererD3D9& VPXPlayerD3D9::renderer()
{
    RendererD3D9* current = dynamic_cast<RendererD3D9*>(g_currentRenderer);
    // The cast gives null both for no renderer and for one of another back end. The context and
    // generation tests then rule out a Direct3D 9 renderer that is not the one this player was
    // made under.
    if (!current || current->getContext() != m_context || !d3d::g_device ||
        m_generation != d3d::g_deviceGeneration)
        throw core::Exception("VPXPlayer's renderer no longer exists");
    return *current;
}

void VPXPlayerD3D9::open(const char* fileName)
{
    // Closing comes before the renderer check, so a throw from either following step still leaves
    // the old file closed.
    close();
    renderer();
    // The textures come with the first picture, at its size: the header's size is a claim that
    // a few bytes of file can make.
    m_stream->open(fileName);
}

void VPXPlayerD3D9::fitTextures(int width, int height)
{
    // The luma staging texture stands for all six, because createTextures makes and deletes them
    // together.
    const d3d::Texture2D* staged = m_staging.y.get();
    if (staged && staged->getWidth() == width && staged->getHeight() == height)
        return;
    try {
        createTextures(width, height);
    } catch (...) {
        // A partial set would pass the size test of the next picture.
        createTextures(0, 0);
        throw;
    }
}

// Size 0 only deletes.
void VPXPlayerD3D9::createTextures(int width, int height)
{
    // The staged picture goes away with its texture, so present() must not be asked to copy from
    // the new, still unfilled ones.
    m_staged = false;
    Planes* sets[2] = {&m_staging, &m_display};
    // Both old sets are released before the first new texture is made, so the two sizes do not
    // occupy memory together.
    for (Planes* set : sets) {
        set->v.reset(nullptr);
        set->u.reset(nullptr);
        set->y.reset(nullptr);
    }
    if (width == 0)
        return;
    for (Planes* set : sets) {
        const bool staging = set == &m_staging;
        set->y.reset(newPlaneTexture(width, height, staging));
        set->u.reset(newPlaneTexture(chromaSide(width), chromaSide(height), staging));
        set->v.reset(newPlaneTexture(chromaSide(width), chromaSide(height), staging));
    }
}

void VPXPlayerD3D9::close()
{
    // The textures stay, so a following file with the same picture size reuses them.
    m_stream->close();
}

void VPXPlayerD3D9::update()
{
    if (!m_stream->isOpen())
        return;
    // Checked before the stream advances, so a throw here does not use up a picture.
    RendererD3D9& owner = renderer();
    if (m_stream->advance()) {
        stage();
        present();
    } else if (m_resetWatch.stale && m_staged) {
        // A paused or finished video gets no new picture to refill the reset textures.
        present();
    }
    // Runs without a new picture too, since the scene beneath is drawn afresh and the video must
    // cover it again.
    draw(owner);
}

bool VPXPlayerD3D9::isDone()
{
    return m_stream->isDone();
}

int VPXPlayerD3D9::getWidth()
{
    return m_stream->getWidth();
}

int VPXPlayerD3D9::getHeight()
{
    return m_stream->getHeight();
}

float VPXPlayerD3D9::getFramesPerSecond() const
{
    return m_stream->getFramesPerSecond();
}

int64_t VPXPlayerD3D9::getFramesDecoded() const
{
    return m_stream->getFramesDecoded();
}

void VPXPlayerD3D9::stage()
{
    const VideoStream::Plane& luma = m_stream->getPlane(0);
    if (luma.copiedWidth == 0 || luma.copiedHeight == 0)
        return;
    // May replace the textures, so their pointers are fetched only afterwards.
    fitTextures(luma.copiedWidth, luma.copiedHeight);
    d3d::Texture2D* textures[3] = {m_staging.y.get(), m_staging.u.get(), m_staging.v.get()};
    for (int i = 0; i < 3; ++i) {
        const VideoStream::Plane& plane = m_stream->getPlane(i);
        // Never past the texture, should a chroma plane come out wider than half the luma.
        const int width = std::min(plane.copiedWidth, textures[i]->getWidth());
        const int height = std::min(plane.copiedHeight, textures[i]->getHeight());
        if (width <= 0 || height <= 0)
            continue;
        const d3d9::LockedRect9 locked = textures[i]->lockRect(0);
        uint8_t* row = static_cast<uint8_t*>(locked.bits);
        const uint8_t* source = plane.staging.data();
        // The two strides differ. With 100 bytes a row and a locked pitch of 128, row moves by 128
        // and source by 100. source steps by the plane's full copied width even when width was
        // clamped: for a plane 51 wide and a texture 50 wide, 50 bytes are copied and 51 skipped,
        // which keeps the rows aligned.
        for (int y = 0; y < height; ++y) {
            std::memcpy(row, source, size_t(width));
            row += locked.pitch;
            source += plane.copiedWidth;
        }
        textures[i]->unlockRect(0);
    }
    m_staged = true;
}

void VPXPlayerD3D9::present()
{
    d3d::Texture2D* from[3] = {m_staging.y.get(), m_staging.u.get(), m_staging.v.get()};
    d3d::Texture2D* to[3] = {m_display.y.get(), m_display.u.get(), m_display.v.get()};
    // Lost: the reset that re-creates the display textures marks them stale.
    if (!to[0] || m_context->getDevice()->isLost() || !to[0]->getD3DTexture())
        return;
    d3d9::Device9* device = m_context->getDevice9();
    for (int i = 0; i < 3; ++i)
        device->updateTexture(from[i]->getD3DTexture(), to[i]->getD3DTexture());
    // Cleared only after the copies. An early return above leaves it set, so a later update()
    // tries again.
    m_resetWatch.stale = false;
}

void VPXPlayerD3D9::draw(RendererD3D9& owner)
{
    RenderContextD3D9& c = *m_context;
    // Nothing to show before the first picture.
    if (c.getDevice()->isLost() || !m_display.y)
        return;
    const Renderer::Viewport& viewport = owner.m_viewport;
    c.setViewport(viewport.x, viewport.y, viewport.width, viewport.height);
    // The states are set in full because the quad is drawn over whatever the scene left behind.
    // With depth test and depth writes off, the picture covers the viewport whatever the depth
    // buffer holds, and leaves that buffer as it was.
    c.setRenderState(d3d9::RenderState::ZEnable, 0);
    c.setRenderState(d3d9::RenderState::ZWriteEnable, 0);
    c.setRenderState(d3d9::RenderState::AlphaBlendEnable, 1);
    c.setRenderState(d3d9::RenderState::SrcBlend, d3d9::Blend::SrcAlpha);
    c.setRenderState(d3d9::RenderState::DestBlend, d3d9::Blend::InvSrcAlpha);
    c.setRenderState(d3d9::RenderState::AlphaTestEnable, 0);
    c.setRenderState(d3d9::RenderState::ColorWriteEnable, 0xF);
    c.setRenderState(d3d9::RenderState::StencilEnable, 0);
    c.setRenderState(d3d9::RenderState::FillMode, d3d9::Fill::Solid);
    c.setRenderState(d3d9::RenderState::CullMode, d3d9::Cull::None);
    c.setVertexShader(m_vertexShader.get());
    c.setPixelShader(m_pixelShader.get());
    // Clamp keeps linear filtering at the border from blending in texels of the opposite edge.
    c.setTexture("g_texY", plainSampler(m_display.y.get(), TextureFilter::Linear, TextureAddressMode::Clamp));
    c.setTexture("g_texU", plainSampler(m_display.u.get(), TextureFilter::Linear, TextureAddressMode::Clamp));
    c.setTexture("g_texV", plainSampler(m_display.v.get(), TextureFilter::Linear, TextureAddressMode::Clamp));
    // Direct3D 9's own half-pixel compensation: texel centres onto pixel centres.
    const float dx = viewport.width ? 0.5f / float(viewport.width) : 0.0f;
    const float dy = viewport.height ? 0.5f / float(viewport.height) : 0.0f;
    // Half a pixel in texture coordinates: a 1280x720 viewport gives about 0.00039 and 0.00069. An
    // empty viewport gives 0 instead of a division by zero.
    c.setConstant("g_texcoordOffset", core::Vec2(dx, dy));
    c.commitConstants();
    c.drawFullscreenQuad();
}

} // namespace engine
