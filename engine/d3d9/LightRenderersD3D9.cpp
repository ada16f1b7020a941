/*
 * Adds lights to the bound render target with additive full-screen draws that read the geometry
 * buffer, and glossiness too for lights other than ambient. Point and spot lights first narrow the
 * work: a scissor rectangle, then optionally a depth-fail stencil count of a sphere or cone, and
 * the quad lights only the marked pixels. A directional light draws one shadow cascade per call,
 * bounded by the depth test on the near side and by stencil on the far side. The draws share the
 * device's scissor and stencil, so a light has to start with stencil 0 and with the scissor test
 * off.
 */
#include "engine/d3d9/LightRenderersD3D9.h"

#include "d3d/Textures.h"
#include "engine/d3d9/MeshDrawD3D9.h"
#include "engine/d3d9/RenderContextD3D9.h"
#include "engine/d3d9/RendererDefaultsD3D9.h"
#include "engine/render/LightMath.h"
#include "engine/render/ShadowMath.h"
#include "engine/scene/Camera.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/Node.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

// The single source for the shaders compiled here; the renderers differ only in the entry points
// they name.
const char* const kLightsFile = "shaders/d3d9/lights.hlsl";

using RS = d3d9::RenderState;

// The size of one texel in texture coordinates, so 1280 by 720 gives about 0.00078 and 0.00139. A
// zero size counts as 1, which keeps the division finite; the texture itself must not be null.
core::Vec2 inverseSize(const d3d::BaseTexture* texture)
{
    return core::Vec2(1.0f / float(std::max(texture->getWidth(), 1)), 1.0f / float(std::max(texture->getHeight(), 1)));
}

// Additive full-screen draw into the light buffer, after the constants are committed.
void setLightDrawStates(RenderContextD3D9& c, bool depthTest)
{
    // The geometry pass's depth is still needed by later lights, so it may be tested here but not
    // written.
    c.setRenderState(RS::ZEnable, depthTest ? 1 : 0);
    c.setRenderState(RS::ZWriteEnable, 0);
    c.setRenderState(RS::AlphaBlendEnable, 1);
    // One plus One sums the lights, so their order does not affect the result apart from rounding
    // and clamping in the target.
    c.setRenderState(RS::SrcBlend, d3d9::Blend::One);
    c.setRenderState(RS::DestBlend, d3d9::Blend::One);
    c.setRenderState(RS::AlphaTestEnable, 0);
    // A stencil-only draw may have run just before and left colour writes at 0; without this the
    // light would add nothing.
    c.setRenderState(RS::ColorWriteEnable, 0xF);
    c.setRenderState(RS::StencilEnable, 0);
    c.setRenderState(RS::FillMode, d3d9::Fill::Solid);
    c.setRenderState(RS::CullMode, d3d9::Cull::None);
}

// Only the pixels the volume pass marked with 1 are lit, and every pixel leaves with 0.
void setVolumeTestStates(RenderContextD3D9& c)
{
    c.setRenderState(RS::StencilEnable, 1);
    c.setRenderState(RS::StencilFunc, d3d9::Cmp::Equal);
    c.setRenderState(RS::StencilPass, d3d9::StencilOp::Zero);
    c.setRenderState(RS::StencilFail, d3d9::StencilOp::Zero);
    c.setRenderState(RS::StencilZFail, d3d9::StencilOp::Zero);
    c.setRenderState(RS::StencilRef, 1);
}

// The full-screen draw of a point or spot light within its scissor rectangle, limited to the
// pixels its volume marked when the stencil pass ran.
void drawVolumeLight(RenderContextD3D9& c, bool stencil)
{
    // setLightDrawStates switches the stencil off and colour writes back on, so the volume test
    // has to be set after it, not before.
    c.commitConstants();
    setLightDrawStates(c, false);
    if (stencil)
        setVolumeTestStates(c);
    c.drawFullscreenQuad();
    // computeLightScissorRect leaves the test on for this draw. Ambient and directional draws
    // never touch it, so a rectangle left active here would crop them.
    c.setRenderState(RS::ScissorTestEnable, 0);
}

// States of the stencil-only draws: depth tested, nothing written but the stencil.
void setStencilOnlyStates(RenderContextD3D9& c)
{
    c.setRenderState(RS::ZEnable, 1);
    c.setRenderState(RS::ZWriteEnable, 0);
    c.setRenderState(RS::AlphaBlendEnable, 0);
    c.setRenderState(RS::AlphaTestEnable, 0);
    // Both sides of a volume must be rasterised, because the two-sided stencil counts front and
    // back faces in one draw.
    c.setRenderState(RS::CullMode, d3d9::Cull::None);
    c.setRenderState(RS::ColorWriteEnable, 0);
    c.setRenderState(RS::FillMode, d3d9::Fill::Solid);
    c.setRenderState(RS::StencilEnable, 1);
}

template <class T>
void compile(DeviceObject<T>& slot, const char* entryPoint)
{
    // Entry points are compiled when a renderer is constructed, so drawing a light only binds
    // finished shaders.
    slot.reset(new T(kLightsFile, entryPoint, nullptr, d3d::Shader::FromFile));
}

} // namespace

// Returns the covered area, which the callers also use to decide whether a stencil volume is worth
// drawing. At 0 the light touches no pixel, the device state is left alone and the caller must
// skip the light. Otherwise the scissor test is set to match, and the caller has to switch it off
// after drawing.
int computeLightScissorRect(RenderContextD3D9* context, Camera* camera, const core::Vec3& centre, float radius,
                            int x, int y, int width, int height)
{
    const core::Vec2 focal = lightScissorFocalFactors(camera->getInverseProjectionMatrix());
    const LightScissor s = computeLightScissor(focal, centre, radius, width, height);
    if (s.area == 0)
        return 0;
    if (s.whole) {
        context->setRenderState(RS::ScissorTestEnable, 0);
        return s.area;
    }
    context->setRenderState(RS::ScissorTestEnable, 1);
    // The bounds count up from the viewport's bottom; the device counts rows down.
    const int top = s.bottom + s.height;
    // Flips the rows. With y 0, height 600, bottom 100 and a scissor height of 200, top is 300,
    // and the device rectangle runs from row 300 to row 500.
    context->getDevice()->setScissorRect(s.left + x, y + height - top, s.left + s.width + x, y + height - s.bottom);
    return s.area;
}

AmbientLightRendererD3D9::AmbientLightRendererD3D9(RenderContextD3D9* context) : m_context(context)
{
    compile(m_vertexShader, "ambientlight_vs");
    compile(m_pixelShader, "ambientlight_ps");
}

void AmbientLightRendererD3D9::render(Camera* camera, LightEntity* light, d3d::Texture2D* geometry)
{
    if (!lightIsDrawable(*light, camera->getWorldToLocalMatrix()))
        return;
    RenderContextD3D9& c = *m_context;
    c.setVertexShader(m_vertexShader.get());
    c.setPixelShader(m_pixelShader.get());
    // The geometry buffer's normals, not whatever the last material left on the stage.
    c.setTexture(d3d::kGeometryBuffer, plainSampler(geometry, TextureFilter::Nearest, TextureAddressMode::Clamp));
    c.setConstant(d3d::kInvScreenSize, inverseSize(geometry));
    c.setConstant("g_invNear", 1.0f / camera->getNear());
    c.setMatrix("g_invProjectionMatrix", camera->getInverseProjectionMatrix());
    c.setConstant("g_lightColor", light->m_lightColor);
    c.setConstant("g_lightColor2", light->m_lightColor2);
    c.setConstant("g_lightColor3", light->m_lightColor3);
    // With row vectors, row 1 of the world-to-view matrix is the world's Y axis seen in view
    // space, the same space as the other lighting inputs.
    c.setConstant("g_zenith", camera->getWorldToLocalMatrix().row(1));
    c.commitConstants();
    setLightDrawStates(c, false);
    c.drawFullscreenQuad();
}

// The order of the five names is fixed: light vertex shader, unshadowed pixel shader, shadowed
// pixel shader, stencil vertex shader, stencil pixel shader. The tables of the derived renderers
// must follow it.
ShadowingLightRendererD3D9::ShadowingLightRendererD3D9(RenderContextD3D9* context, const char* const entryPoints[5])
    : m_context(context)
{
    compile(m_vertexShader, entryPoints[0]);
    compile(m_lightPixelShader, entryPoints[1]);
    compile(m_shadowPixelShader, entryPoints[2]);
    compile(m_stencilVertexShader, entryPoints[3]);
    compile(m_stencilPixelShader, entryPoints[4]);
}

// Binds what the three shadowing lights have in common. It must run after any stencil draw, since
// that draw binds its own shaders; the caller then adds its own constants and commits them.
void ShadowingLightRendererD3D9::beginLight(Camera* camera, bool shadow, LightEntity* light,
                                            d3d::Texture2D* geometry, d3d::Texture2D* glossiness)
{
    RenderContextD3D9& c = *m_context;
    c.setVertexShader(m_vertexShader.get());
    c.setPixelShader(shadow ? m_shadowPixelShader.get() : m_lightPixelShader.get());
    c.setTexture(d3d::kGeometryBuffer, plainSampler(geometry, TextureFilter::Nearest, TextureAddressMode::Clamp));
    c.setTexture("g_glossinessBuffer", plainSampler(glossiness, TextureFilter::Nearest, TextureAddressMode::Clamp));
    c.setConstant(d3d::kInvScreenSize, inverseSize(geometry));
    c.setConstant("g_invNear", 1.0f / camera->getNear());
    c.setMatrix("g_invProjectionMatrix", camera->getInverseProjectionMatrix());
    c.setConstant("g_lightColor", light->m_lightColor);
}

// Sets up the depth-fail count for a closed volume. The caller still has to set the
// view-projection matrix, commit and draw the mesh, and the stencil must be 0 beforehand.
void ShadowingLightRendererD3D9::beginVolumeStencil(Camera* camera)
{
    RenderContextD3D9& c = *m_context;
    setStencilOnlyStates(c);
    c.setRenderState(RS::TwoSidedStencilMode, 1);
    // Clockwise faces are the front faces; the stencil relies on the geometry pass's LESSEQUAL.
    const bool inverse = camera->getInverseCulling();
    c.setRenderState(RS::StencilFunc, d3d9::Cmp::Always);
    c.setRenderState(RS::StencilRef, 0);
    c.setRenderState(RS::StencilPass, d3d9::StencilOp::Keep);
    c.setRenderState(RS::StencilFail, d3d9::StencilOp::Keep);
    // Back faces hidden by the scene add 1 and hidden front faces subtract 1. A surface inside the
    // volume hides only the back face and ends at 1; one in front of the volume hides both and
    // ends at 0; one behind it hides neither and stays 0. Inverse culling reverses the winding, so
    // the two operations swap.
    c.setRenderState(RS::StencilZFail, inverse ? d3d9::StencilOp::Incr : d3d9::StencilOp::Decr);
    c.setRenderState(RS::CcwStencilFunc, d3d9::Cmp::Always);
    c.setRenderState(RS::CcwStencilPass, d3d9::StencilOp::Keep);
    c.setRenderState(RS::CcwStencilFail, d3d9::StencilOp::Keep);
    c.setRenderState(RS::CcwStencilZFail, inverse ? d3d9::StencilOp::Decr : d3d9::StencilOp::Incr);
    c.setVertexShader(m_stencilVertexShader.get());
    c.setPixelShader(m_stencilPixelShader.get());
}

namespace {
const char* const kPointEntryPoints[5] = {"pointlight_vs", "pointlight_ps", "pointlight_shadow_ps", "stencil_vs",
                                          "stencil_ps"};
const char* const kSpotEntryPoints[5] = {"spotlight_vs", "spotlight_ps", "spotlight_shadow_ps",
                                         "stencil_spotlight_vs", "stencil_ps"};
const char* const kDirectionalEntryPoints[5] = {"dirlight_vs", "dirlight_ps", "dirlight_shadow_ps", "stencil_vs",
                                                "stencil_ps"};
} // namespace

PointLightRendererD3D9::PointLightRendererD3D9(RenderContextD3D9* context)
    : ShadowingLightRendererD3D9(context, kPointEntryPoints)
{
}

void PointLightRendererD3D9::render(Camera* camera, LightEntity* light, d3d::Texture2D* geometry,
                                    d3d::Texture2D* glossiness, d3d::BaseTexture* cube, int x, int y, int width,
                                    int height)
{
    RenderContextD3D9& c = *m_context;
    const core::Vec3 p = lightViewPosition(light, camera);
    const core::Vec3 direction = lightViewDirection(light, camera);
    const float r = light->getLightRange();
    if (!lightIsDrawable(*light, camera->getWorldToLocalMatrix()))
        return;
    // The rectangle is set before the stencil draw, so the volume's marks stay within the area
    // that the lighting quad covers afterwards.
    const int area = computeLightScissorRect(&c, camera, p, r, x, y, width, height);
    if (area == 0)
        return;
    // p.z + r is the view depth of the sphere's far side. It is weighed against the far plane
    // because a volume clipped there would lose back faces, and with them the increments that mark
    // lit pixels.
    const bool stencil = lightVolumeUsed(area, p.z + r, camera->getFar(), m_volumeMinArea);
    if (stencil)
        renderStencil(camera, light);

    beginLight(camera, cube != nullptr, light, geometry, glossiness);
    c.setConstant("g_lightPosition", p);
    c.setConstant("g_lightDirection", direction);
    c.setConstant(d3d::kInvLightRange, 1.0f / r);
    if (cube) {
        // View space to the light-relative world vector over the range: the cube direction.
        core::Mat4x3 m = camera->getLocalToWorldMatrix();
        // Subtracting the light's position makes the result relative to the light while keeping
        // world axes. With range 10, a surface 5 units along world X from the light gives (0.5, 0,
        // 0), whose length is the distance as a fraction of the range.
        m.setTranslation(m.translation() - light->getNode()->getLocalToWorldMatrix().translation());
        c.setMatrix("g_shadowProjMatrix", core::Mat4(m * (1.0f / r)));
        c.setTexture("g_shadowCubeMap", plainSampler(cube, TextureFilter::Linear, TextureAddressMode::Clamp));
    }
    drawVolumeLight(c, stencil);
}

void PointLightRendererD3D9::renderStencil(Camera* camera, LightEntity* light)
{
    RenderContextD3D9& c = *m_context;
    beginVolumeStencil(camera);
    const float r = light->getLightRange();
    const core::Vec3 position = light->getNode()->getLocalToWorldMatrix().translation();
    // Built from range and position alone, so the node's rotation and scale do not distort the
    // sphere. With range 5 at (10, 0, 0), the mesh point (1, 0, 0) lands at (15, 0, 0).
    const core::Mat4 scale(core::Mat4x3(core::Vec3(r, 0, 0), core::Vec3(0, r, 0), core::Vec3(0, 0, r), position));
    c.setMatrix(d3d::kViewProjMatrix, scale * camera->getViewProjectionMatrix());
    c.commitConstants();
    c.drawMesh(g_sphereMeshD3D9);
}

SpotLightRendererD3D9::SpotLightRendererD3D9(RenderContextD3D9* context)
    : ShadowingLightRendererD3D9(context, kSpotEntryPoints)
{
}

void SpotLightRendererD3D9::render(Camera* camera, LightEntity* light, d3d::Texture2D* geometry,
                                   d3d::Texture2D* glossiness, d3d::Texture2D* map, int x, int y, int width, int height)
{
    RenderContextD3D9& c = *m_context;
    const SpotLightView spot = spotLightView(light, camera);
    if (!spot.drawable)
        return;
    const int area = computeLightScissorRect(&c, camera, spot.position, spot.range, x, y, width, height);
    if (area == 0)
        return;
    const bool stencil = spotVolumeUsed(area, spot, camera->getFar(), m_volumeMinArea);
    if (stencil)
        renderStencil(camera, light);

    beginLight(camera, map != nullptr, light, geometry, glossiness);
    c.setConstant("g_lightPosition", spot.position);
    c.setConstant("g_lightDirection", spot.direction);
    c.setConstant("g_spotFalloff", spotFalloffParams(spot.angle, light->m_spotSharpness));
    c.setConstant(d3d::kInvLightRange, 1.0f / spot.range);
    if (map) {
        // The shadow pass fills a viewport of the clamped size in the map's corner.
        const int mapWidth = std::max(map->getWidth(), 1);
        // A requested size of 256 in a 1024 map gives v 256 and k 0.25, so lookups stay in that
        // corner. Requests below 16 are raised to 16 and those above the map's width are cut to
        // it.
        const int v = std::min(std::max(light->m_shadowMapSize, 16), mapWidth);
        const float k = float(v) / float(mapWidth);
        const core::Mat4 m(camera->getLocalToWorldMatrix() * light->getNode()->getWorldToLocalMatrix());
        // Goes from view space to world, to the light's space, to its clip space and then to map
        // coordinates. The angle, the 0.1 near plane and the range must equal those the map was
        // rendered with, or the compared depths will not agree.
        c.setMatrix("g_shadowProjMatrix", m * core::Mat4::makePerspective(spot.angle, 1.0f, 0.1f, spot.range) *
                                              shadowTextureMatrix(k, mapWidth, std::max(map->getHeight(), 1), true));
        c.setTexture("g_shadowMap", plainSampler(map, TextureFilter::Linear, TextureAddressMode::Clamp));
    }
    drawVolumeLight(c, stencil);
}

void SpotLightRendererD3D9::renderStencil(Camera* camera, LightEntity* light)
{
    RenderContextD3D9& c = *m_context;
    beginVolumeStencil(camera);
    c.setConstant("g_spotlightParams", spotStencilParams(light->getLightRange(), light->getSpotAngle()));
    const core::Mat4 world(light->getNode()->getLocalToWorldMatrix());
    // Unlike the sphere, the cone needs the light's full world matrix for its direction; range and
    // angle travel separately in g_spotlightParams.
    c.setMatrix(d3d::kViewProjMatrix, world * camera->getViewProjectionMatrix());
    c.commitConstants();
    c.drawMesh(g_coneMeshD3D9);
}

DirectionalLightRendererD3D9::DirectionalLightRendererD3D9(RenderContextD3D9* context)
    : ShadowingLightRendererD3D9(context, kDirectionalEntryPoints)
{
}

// Draws one cascade, or the whole screen unshadowed when map is null. For a cascade from 10 to 30,
// the first quad tags scene depths of 30 and more with 1, and the second lights stencil 0 from
// depth 10 on. The last cascade has no tagging quad and so no far limit.
void DirectionalLightRendererD3D9::render(Camera* camera, LightEntity* light, d3d::Texture2D* geometry,
                                          d3d::Texture2D* glossiness, d3d::Texture2D* map,
                                          const core::Mat4& shadowMatrix, int cascade, int count, float start,
                                          float end)
{
    RenderContextD3D9& c = *m_context;
    if (!lightIsDrawable(*light, camera->getWorldToLocalMatrix()))
        return;
    const core::Vec3 direction = lightViewDirection(light, camera);
    if (map && cascade < count - 1) {
        // Tag the scene at or beyond the cascade's end; the cascade then lights stencil 0 only.
        setStencilOnlyStates(c);
        c.setRenderState(RS::TwoSidedStencilMode, 0);
        c.setRenderState(RS::StencilFunc, d3d9::Cmp::Always);
        c.setRenderState(RS::StencilRef, 0);
        c.setRenderState(RS::StencilPass, d3d9::StencilOp::Incr);
        c.setRenderState(RS::StencilFail, d3d9::StencilOp::Keep);
        c.setRenderState(RS::StencilZFail, d3d9::StencilOp::Keep);
        c.setVertexShader(m_stencilVertexShader.get());
        c.setPixelShader(m_stencilPixelShader.get());
        // Converts the view depth to a device depth. For a usual perspective with near 1 and far
        // 100, an end of 10 gives about 9.09 / 10 = 0.909.
        const core::Vec4 projected = core::Vec4(0, 0, end, 1) * camera->getProjectionMatrix();
        core::Mat4 quad;
        // With row vectors, element (3, 2) is the z translation, which moves the quad to the depth
        // of the cascade's end.
        quad(3, 2) = projected.z / projected.w;
        c.setMatrix(d3d::kViewProjMatrix, quad);
        c.commitConstants();
        c.drawFullscreenQuad();
    }

    beginLight(camera, map != nullptr, light, geometry, glossiness);
    c.setConstant("g_lightDirection", direction);
    float startZ = 0;
    if (map) {
        const core::Mat4 toWorld(camera->getLocalToWorldMatrix());
        c.setMatrix("g_shadowProjMatrix",
                    toWorld * shadowMatrix * shadowTextureMatrix(1.0f, map->getWidth(), map->getHeight(), true));
        c.setTexture("g_shadowMap", plainSampler(map, TextureFilter::Nearest, TextureAddressMode::Clamp));
        c.setTexture("g_rotTex", plainSampler(g_rotationTextureD3D9 ? g_rotationTextureD3D9->getTexture() : nullptr,
                                              TextureFilter::Nearest, TextureAddressMode::Wrap));
        // The sample table is read as 17 tightly packed pairs, so its layout and length must stay
        // in step with this count.
        c.setConstantArray("g_samples", reinterpret_cast<const core::Vec2*>(g_directionalShadowSamples), 17);
        c.setConstant("g_shadowFade", shadowFadeParams(light->m_maxShadowDistance, camera->getFar()));
        // The first cascade and the unshadowed light keep 0, the nearest device depth, so nothing
        // is cut off in front.
        if (cascade > 0) {
            const core::Vec4 projected = core::Vec4(0, 0, start, 1) * camera->getProjectionMatrix();
            startZ = projected.z / projected.w;
        }
    }
    c.setConstant("g_cascadeStartZ", startZ);
    c.commitConstants();
    // The depth test is on here, unlike for the other lights: it rejects scene pixels nearer than
    // the cascade's start.
    setLightDrawStates(c, true);
    if (map) {
        c.setRenderState(RS::StencilEnable, 1);
        c.setRenderState(RS::TwoSidedStencilMode, 0);
        c.setRenderState(RS::StencilFunc, d3d9::Cmp::Equal);
        c.setRenderState(RS::StencilPass, d3d9::StencilOp::Keep);
        c.setRenderState(RS::StencilFail, d3d9::StencilOp::Keep);
        c.setRenderState(RS::StencilZFail, d3d9::StencilOp::Keep);
        c.setRenderState(RS::StencilRef, 0);
    }
    c.drawFullscreenQuad();
    const uint8_t zero[4] = {0, 0, 0, 0};
    // The lighting draw keeps the tags, so they are wiped here; the next cascade tags by
    // incrementing from 0, and point and spot volumes count from 0 as well.
    c.getDevice()->clear(zero, d3d9::Clear::Stencil);
}

} // namespace engine
