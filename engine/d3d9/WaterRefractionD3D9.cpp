/*
 * Draws one full-screen pass that gives the pixel shader the frame buffer, the geometry buffer and
 * the camera values needed to take a pixel back to world space, where the clipping plane is
 * defined. The constructor builds both shaders, and apply() binds them with fresh inputs on each
 * call, leaving the choice of target and viewport to the caller.
 */
#include "engine/d3d9/WaterRefractionD3D9.h"

#include "d3d/Textures.h"
#include "engine/d3d9/FullscreenPassD3D9.h"
#include "engine/d3d9/MeshDrawD3D9.h"
#include "engine/d3d9/RenderContextD3D9.h"
#include "engine/render/RefractionParams.h"
#include "engine/scene/Camera.h"

namespace engine {

namespace {

const char kWaterFile[] = "shaders/d3d9/water_refraction.hlsl";

} // namespace

WaterRefractionD3D9::WaterRefractionD3D9(RenderContextD3D9* context) : m_context(context)
{
    m_vertexShader.reset(new d3d::VertexShader(kWaterFile, "main_vs", nullptr, d3d::Shader::FromFile));
    m_pixelShader.reset(new d3d::PixelShader(kWaterFile, "main_ps", nullptr, d3d::Shader::FromFile));
}

WaterRefractionD3D9::~WaterRefractionD3D9() = default;

void WaterRefractionD3D9::apply(Camera* camera, d3d::Texture2D* geometryBuffer, d3d::Texture2D* frameBuffer)
{
    // Returns before a state is touched, so the target keeps its former content.
    if (!camera || !geometryBuffer || !frameBuffer)
        return;
    RenderContextD3D9& c = *m_context;
    setFullscreenPassStates(c, true, false);
    c.setVertexShader(m_vertexShader.get());
    c.setPixelShader(m_pixelShader.get());
    // Nearest reads single texels; a filter would mix values from two surfaces along an edge.
    c.setTexture("g_frameBuffer", plainSampler(frameBuffer, TextureFilter::Nearest, TextureAddressMode::Clamp));
    c.setTexture("g_geometryBuffer", plainSampler(geometryBuffer, TextureFilter::Nearest, TextureAddressMode::Clamp));
    c.setMatrix("g_invProjectionMatrix", camera->getInverseProjectionMatrix());
    // The near distance must not be 0; 0.1 gives 10.
    c.setConstant("g_invNear", 1.0f / camera->getNear());
    c.setMatrix("g_viewToWorldMatrix", core::Mat4(camera->getLocalToWorldMatrix()));
    c.setConstant("g_clippingPlane", refractionPlaneParam(m_clippingPlane));
    c.commitConstants();
    c.drawFullscreenQuad();
}

} // namespace engine
