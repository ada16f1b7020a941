/*
 * Bakes a light's static shadows once into a texture that can be kept. The faces are drawn into
 * default-pool render targets, then each is copied through a single system-memory surface into a
 * managed texture and, on request, measured for its caster distance. Drawing must be finished and
 * its targets unbound before the read-back starts, which a nested scope ensures. Scoped owners
 * hold the resources throughout, so every early exit releases them.
 */
#include "engine/d3d9/StaticShadowBakeD3D9.h"

#include "core/src/Exception"
#include "core/src/ScopedPtr"
#include "d3d/ComPtr.h"
#include "d3d/Errors.h"
#include "d3d/Surfaces.h"
#include "d3d/Textures.h"
#include "engine/d3d9/LightPrePassRendererD3D9.h"
#include "engine/d3d9/PointShadowRendererD3D9.h"
#include "engine/d3d9/RenderContextD3D9.h"
#include "engine/d3d9/RenderableTextureD3D9.h"
#include "engine/d3d9/ShadowRendererD3D9.h"
#include "engine/render/ShadowMath.h"
#include "engine/scene/Camera.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/Node.h"

#include <cstring>
#include <vector>

namespace engine {

namespace {

// Every accepted format has 16-bit channels, so half of this size is the channel count. Other
// formats throw here, before the bake has created any resource.
int bytesPerTexel(d3d9::Format::Type format)
{
    switch (format) {
    case d3d9::Format::G16R16:
    case d3d9::Format::G16R16F:
        return 4;
    case d3d9::Format::A16B16G16R16:
    case d3d9::Format::A16B16G16R16F:
        return 8;
    default:
        throw core::Exception("Unknown shadow buffer format");
    }
}

ShadowTexelKind texelKindOf(d3d9::Format::Type format)
{
    return format == d3d9::Format::G16R16F || format == d3d9::Format::A16B16G16R16F ? ShadowTexelKind::HalfFloat
                                                                                     : ShadowTexelKind::Unorm16;
}

// The bake's draws: in a scene of their own outside a frame, and afterwards the device lets go
// of the bake's targets and the blur's source, so nothing keeps them alive past the bake.
class BakeDraws
{
public:
    // If beginScene throws, the destructor does not run, so endScene is not called for a scene
    // that never opened.
    BakeDraws(RenderContextD3D9& context, bool openScene) : m_context(context), m_openScene(openScene)
    {
        if (openScene)
            context.beginScene();
    }
    ~BakeDraws()
    {
        m_context.getDevice9()->setTexture(0, nullptr);
        // An exception leaving a destructor would end the program, so a failure to unbind is
        // swallowed here and the scene is still closed.
        try {
            m_context.getDevice()->setRenderTarget(0);
            m_context.getDevice()->setDepthBuffer(nullptr);
        } catch (const core::Exception&) {
            // The bake's own outcome is the one to report; the next frame binds its targets.
        }
        if (m_openScene)
            m_context.endScene();
    }
    BakeDraws(const BakeDraws&) = delete;
    BakeDraws& operator=(const BakeDraws&) = delete;

private:
    RenderContextD3D9& m_context;
    bool m_openScene;
};

// The face of a cube or level 0 of a map, a new reference.
d3d9::Surface9* surfaceOf(d3d::BaseTexture* texture, int face)
{
    if (d3d::TextureCube* cube = dynamic_cast<d3d::TextureCube*>(texture))
        return cube->getCubeMapSurface(face, 0);
    return static_cast<d3d::Texture2D*>(texture)->getSurfaceLevel(0);
}

// The face is ignored for a plain map. Each lock needs an unlockFace with the same face before the
// texture can be used for drawing.
d3d9::LockedRect9 lockFace(d3d::BaseTexture* texture, int face)
{
    if (d3d::TextureCube* cube = dynamic_cast<d3d::TextureCube*>(texture))
        return cube->lockRect(face, 0);
    return static_cast<d3d::Texture2D*>(texture)->lockRect(0);
}

void unlockFace(d3d::BaseTexture* texture, int face)
{
    if (d3d::TextureCube* cube = dynamic_cast<d3d::TextureCube*>(texture))
        cube->unlockRect(face, 0);
    else
        static_cast<d3d::Texture2D*>(texture)->unlockRect(0);
}

// The faces to bake: those with a clip distance, none for a light that takes no shadow.
int bakeFaceMask(LightEntity* light, bool usable)
{
    // Bit n stands for face n: clip distances on faces 0 and 2 alone give 1 + 4 = 5. An unusable
    // light never enters the loop and gives 0.
    int mask = 0;
    for (int face = 0; usable && face < 6; ++face)
        if (light->getClipDistance(face) > 0)
            mask |= 1 << face;
    return mask;
}

} // namespace

RenderableTextureD3D9* bakeStaticShadowMap(RenderContextD3D9& context, LightPrePassRendererD3D9& lightPrePass,
                                           LightEntity* light, int size, float blurAngleDegrees, float* distances,
                                           bool openScene)
{
    const d3d9::Format::Type format = lightPrePass.getShadowFormat();
    const int texelBytes = bytesPerTexel(format);
    const float range = light->getLightRange();
    const bool point = light->getLightType() == LightEntity::Point;
    const bool usable = point ? pointShadowUsable(range) : spotShadowUsable(range, light->getSpotAngle());
    d3d::Device& device = *context.getDevice();

    // The shared shadow depth buffer covers 1024; a larger bake draws over one of its own size,
    // through renderers of its own.
    PointShadowRendererD3D9* pointShadows = lightPrePass.getPointShadowRenderer();
    ShadowRendererD3D9* spotShadows = lightPrePass.getSpotShadowRenderer();
    // The depth buffer is declared before the renderers that point to it without owning it, so it
    // is destroyed after them.
    core::ScopedPtr<d3d::DepthBuffer> ownDepth;
    core::ScopedPtr<PointShadowRendererD3D9> ownPointShadows;
    core::ScopedPtr<ShadowRendererD3D9> ownSpotShadows;
    if (size > lightPrePass.getShadowDepthBuffer()->getWidth()) {
        ownDepth.reset(new d3d::DepthBuffer(size, size, 0, d3d9::Format::D24X8, d3d::DepthBuffer::Discard));
        if (point) {
            ownPointShadows.reset(new PointShadowRendererD3D9(&context, ownDepth.get()));
            pointShadows = ownPointShadows.get();
        } else {
            ownSpotShadows.reset(new ShadowRendererD3D9(&context, ownDepth.get()));
            spotShadows = ownSpotShadows.get();
        }
    }

    // Only the light's position is copied to the camera; its rotation stays at the default.
    core::ScopedPtr<Camera> bakeCamera(new Camera(1.5707964f, 1.0f, 0.01f, range));
    bakeCamera->setPosition(light->getNode()->getLocalToWorldMatrix().translation());
    // The render target holding the bake, and the managed copy the caller receives.
    core::ScopedPtr<d3d::BaseTexture> target;
    core::ScopedPtr<d3d::BaseTexture> copy;
    {
        // This scope ends before the read-back, so the scene is closed and the targets are unbound
        // by then. Being declared after target and copy, the guard is also destroyed before either
        // of them on a throw.
        BakeDraws draws(context, openScene);
        if (point) {
            const int mask = bakeFaceMask(light, usable);
            // The unblurred cube is needed only as the blur's source and is released at the end of
            // this branch.
            core::ScopedPtr<d3d::TextureCube> temporary(
                new d3d::TextureCube(size, 1, format, d3d9::Usage::RenderTarget, d3d9::Pool::Default));
            pointShadows->_RenderPointLightShadowMap(light, bakeCamera.get(), temporary.get(), true, mask);
            d3d::TextureCube* result =
                new d3d::TextureCube(size, 1, format, d3d9::Usage::RenderTarget, d3d9::Pool::Default);
            // Ownership is taken before the blur runs, so a throw from it still frees the cube.
            target.reset(result);
            // The blur takes radians: 2 degrees becomes about 0.035. It gets the same face mask as
            // the render. Spot maps are not blurred, so the angle has no effect on them.
            pointShadows->blurCubeMap(temporary.get(), result, blurAngleDegrees * 3.1415927f / 180.0f, mask);
            copy.reset(new d3d::TextureCube(size, 1, format, 0, d3d9::Pool::Managed));
        } else {
            d3d::Texture2D* map = new d3d::Texture2D(size, size, 1, format, d3d9::Usage::RenderTarget, d3d9::Pool::Default);
            target.reset(map);
            if (usable) {
                spotShadows->_RenderSpotLightShadowMap(light, bakeCamera.get(), map, true);
            } else {
                // An unusable spot light skips the renderer altogether and gets a black map, in
                // contrast to the white that beginMap clears to.
                const uint8_t black[4] = {0, 0, 0, 255};
                device.setRenderTarget(0, map, 0);
                device.clear(black, d3d9::Clear::Target);
            }
            copy.reset(new d3d::Texture2D(size, size, 1, format, 0, d3d9::Pool::Managed));
        }
    }

    // GetRenderTargetData requires a system-memory destination of the same size and format as the
    // render target. One surface serves all faces in turn, so each must be copied out before the
    // next is fetched.
    core::ScopedPtr<d3d::Texture2D> memory(new d3d::Texture2D(size, size, 1, format, 0, d3d9::Pool::SystemMem));
    d3d::ComPtr<d3d9::Surface9> memorySurface(memory->getSurfaceLevel(0));
    const size_t rowBytes = size_t(size) * size_t(texelBytes);
    // Counted in 16-bit channels: size 256 at 4 bytes a texel gives rows of 1024 bytes and 256 *
    // 1024 / 2 = 131072 entries. Without distances the vector stays empty.
    std::vector<uint16_t> texels(distances ? size_t(size) * rowBytes / 2 : 0);
    const int faces = point ? 6 : 1;
    // All six faces of a point light are read back, including those the mask left out.
    for (int face = 0; face < faces; ++face) {
        d3d::ComPtr<d3d9::Surface9> surface(surfaceOf(target.get(), face));
        const d3d9::HResult hr = context.getDevice9()->getRenderTargetData(surface.get(), memorySurface.get());
        // Every texture of the bake goes with the owners here.
        if (hr == d3d9::D3DERR_DEVICELOST)
            return nullptr;
        if (d3d9::failed(hr))
            d3d::throwD3DError("GetRenderTargetData() failed", hr);
        const d3d9::LockedRect9 source = memory->lockRect(0);
        const d3d9::LockedRect9 destination = lockFace(copy.get(), face);
        // Rows are copied one by one because either pitch may be larger than rowBytes. The texels
        // array is packed without gaps, as bakedFaceDistance is given no pitch.
        for (int y = 0; y < size; ++y) {
            const uint8_t* row = static_cast<const uint8_t*>(source.bits) + size_t(y) * size_t(source.pitch);
            std::memcpy(static_cast<uint8_t*>(destination.bits) + size_t(y) * size_t(destination.pitch), row, rowBytes);
            if (distances)
                std::memcpy(reinterpret_cast<uint8_t*>(texels.data()) + size_t(y) * rowBytes, row, rowBytes);
        }
        unlockFace(copy.get(), face);
        memory->unlockRect(0);
        if (distances)
            distances[face] = bakedFaceDistance(texels.data(), size, texelBytes / 2, texelKindOf(format), range);
    }
    // The managed copy passes to the returned texture, while the render target and the
    // system-memory texture are released on return.
    return new RenderableTextureD3D9(copy.release());
}

} // namespace engine
