/*
 * Renders a point light's surroundings into the six faces of a cube and blurs one cube into
 * another. For the shadow map, each masked face builds a view from the light's position, gathers
 * the casters inside that face's frustum and hands them to the shared caster drawing. The blur
 * runs a fullscreen quad per masked face, with a rotation that differs by face and one set of
 * samples for all. Both loops visit all six faces, so unmasked ones are cleared too.
 */
#include "engine/d3d9/PointShadowRendererD3D9.h"

#include "core/src/Geometry"
#include "core/src/Profiler"
#include "d3d/Surfaces.h"
#include "d3d/Textures.h"
#include "engine/d3d9/FullscreenPassD3D9.h"
#include "engine/d3d9/MeshDrawD3D9.h"
#include "engine/d3d9/RenderContextD3D9.h"
#include "engine/d3d9/ShadowCastersD3D9.h"
#include "engine/d3d9/ShadowRendererD3D9.h"
#include "engine/render/ShadowMath.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/Node.h"
#include "engine/scene/ShadowCasterList.h"

#include <algorithm>

namespace engine {

namespace {

const uint8_t kBlack[4] = {0, 0, 0, 255};
const uint8_t kWhite[4] = {255, 255, 255, 255};
// Half pi, 90 degrees: with a square aspect, six such frustums meet edge to edge and cover every
// direction.
const float kFaceFieldOfView = 1.5707964f;

} // namespace

PointShadowRendererD3D9::PointShadowRendererD3D9(RenderContextD3D9* context, d3d::DepthBuffer* depthBuffer)
    : m_context(context), m_depthBuffer(depthBuffer)
{
    const char* const file = "shaders/d3d9/blur_cube_map.hlsl";
    m_blurVertexShader.reset(new d3d::VertexShader(file, "blur_vs", nullptr, d3d::Shader::FromFile));
    m_blurPixelShader.reset(new d3d::PixelShader(file, "blur_ps", nullptr, d3d::Shader::FromFile));
    m_shadowCasters.reset(new ShadowCasterList());
    m_casterDraw.reset(new ShadowCastersD3D9(context));
}

// Defined here because the header only forward-declares the caster types, and deleting them needs
// the full types.
PointShadowRendererD3D9::~PointShadowRendererD3D9() = default;

void PointShadowRendererD3D9::_RenderPointLightShadowMap(LightEntity* light, Camera* camera, d3d::TextureCube* cube,
                                                         bool staticOnly, int faceMask)
{
    core::ProfilerScope profile("_RenderPointLightShadowMap");
    RenderContextD3D9& c = *m_context;
    d3d::Device& device = *c.getDevice();
    setShadowPassStates(c);

    const float r = light->getLightRange();
    // Direct3D 9 samples pixel x at NDC 2x / size - 1, half a texel off the texel centre a cube
    // lookup reads: moved by that half texel, each texel holds its centre's direction, as on
    // OpenGL (and a one-texel face its axis, not a corner).
    core::Mat4 halfTexel;
    // NDC is two units wide, so half a texel is 1 / size: 1/512 on a 512-texel face. Sitting in
    // the translation row after the projection, the shift is scaled by w and is the same at every
    // depth after the divide.
    halfTexel(3, 0) = -1.0f / float(cube->getWidth());
    halfTexel(3, 1) = 1.0f / float(cube->getWidth());
    const core::Mat4 projection = core::Mat4::makePerspective(kFaceFieldOfView, 1.0f, 0.1f, r) * halfTexel;
    const core::Vec3 position = light->getNode()->getLocalToWorldMatrix().translation();
    for (int face = 0; face < 6; ++face) {
        // The face target also sets the viewport to the whole face.
        device.setRenderTarget(0, cube, face, 0);
        device.setDepthBuffer(m_depthBuffer);
        if (!(faceMask & (1 << face))) {
            device.clear(kBlack, d3d9::Clear::Target);
            continue;
        }
        // One depth buffer serves all six faces; without this clear the previous face's depths
        // would hide casters.
        device.clear(kWhite, d3d9::Clear::Target | d3d9::Clear::ZBuffer);
        // At first this is the face's local-to-world matrix, which the frustum planes are built
        // from. It is inverted into the view matrix only after the gathering, so the order must
        // stay.
        core::Mat4x3 view(g_cubeFaceBases[face], position);
        core::Plane planes[6];
        // The clip distance shortens only the culling: with a range of 20 and a clip distance of
        // 8, casters beyond 8 are dropped while the projection still reaches 20.
        core::computeFrustumPlanes(planes, kFaceFieldOfView, 0.1f, std::min(r, light->getClipDistance(face)), view);
        m_shadowCasters->_GatherEntities(light->getNode()->getScene(), camera, planes, 6);
        view.invertRigid();
        m_casterDraw->draw(m_shadowCasters->getCasters(), view, projection, 1.0f / r, staticOnly, false);
    }
}

// The source stays bound as a texture while the destination's faces are targets, so the two must
// be different cubes.
void PointShadowRendererD3D9::blurCubeMap(d3d::TextureCube* source, d3d::TextureCube* destination, float angle,
                                          int faceMask)
{
    RenderContextD3D9& c = *m_context;
    d3d::Device& device = *c.getDevice();
    setFullscreenPassStates(c, true, true);
    c.setVertexShader(m_blurVertexShader.get());
    c.setPixelShader(m_blurPixelShader.get());
    c.setTexture("g_tex", plainSampler(source, TextureFilter::Linear, TextureAddressMode::Clamp));
    // Samples and face size stay in the shader's table, so setting them once before the loop
    // serves each face's commit.
    core::Vec3 samples[16];
    cubeBlurSamples(angle, samples);
    c.setConstantArray("g_samples", samples, 16);
    c.setConstant("g_faceSize", float(source->getWidth()));
    for (int face = 0; face < 6; ++face) {
        device.setRenderTarget(0, destination, face, 0);
        if (!(faceMask & (1 << face))) {
            device.clear(kBlack, d3d9::Clear::Target);
            continue;
        }
        // Register r holds row r of the face's rotation.
        const core::Mat3& m = g_cubeBlurFaceRotations[face];
        const core::Vec3 rows[3] = {core::Vec3(m(0, 0), m(0, 1), m(0, 2)), core::Vec3(m(1, 0), m(1, 1), m(1, 2)),
                                    core::Vec3(m(2, 0), m(2, 1), m(2, 2))};
        c.setConstantArray("g_faceRot", rows, 3);
        c.commitConstants();
        c.drawFullscreenQuad();
    }
}

} // namespace engine
