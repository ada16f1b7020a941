// The Direct3D 9 fog filter. The notebook path reads its colour and range; the light pre-pass
// frame calls apply with the frame buffer as render target 0: a full-screen pass that blends fog
// over it by the scene's view depth, then the fog particles as camera-facing quads that fade into
// the scene. The particles also test depth against the scene's depth surface, which the frame
// leaves bound; on GL the shader alone removes them behind the scene.
#pragma once

#include "d3d/Shaders.h"
#include "d3d/VertexDeclaration.h"
#include "engine/d3d9/DeviceObjects.h"
#include "engine/scene/FogFilter.h"

namespace d3d {
class Texture2D;
} // namespace d3d

namespace engine {

class Camera;
class RenderContextD3D9;

class FogFilterD3D9 : public FogFilter
{
public:
    // The fog pixel shaders, in creation order.
    enum PixelShaderIndex
    {
        Linear = 0,
        LinearLit,
        Exp,
        Dense,
        PixelShaderCount
    };
    // Each draw holds at most this many particles: their vertices fill the dynamic buffer.
    static const int kBatchParticles;

    // "fog_vs" and the four pixel shaders of "shaders/d3d9/fog.hlsl", the particle declaration
    // and "fog_particle_vs"/"fog_particle_ps" of "shaders/d3d9/fog_particle.hlsl"; their errors
    // propagate.
    explicit FogFilterD3D9(RenderContextD3D9* context);
    ~FogFilterD3D9() override;
    FogFilterD3D9(const FogFilterD3D9&) = delete;
    FogFilterD3D9& operator=(const FogFilterD3D9&) = delete;

    // The pixel shader of a fog mode: 0 linear, 1 exp, 3 dense, 2 and any other value linear_lit.
    static PixelShaderIndex pixelShaderForMode(int mode);

    // The fog pass into render target 0 within the current viewport, for the camera (nothing
    // without one), then the particles when there are any and their size is positive.
    // depthTexture holds view depth in red and gives the screen size.
    void apply(Camera* camera, d3d::Texture2D* depthTexture);
    // Into render target 0, depth-tested against the bound depth surface.
    void renderParticles(Camera* camera, d3d::Texture2D* depthTexture);

    RenderContextD3D9* getContext() const { return m_context; }
    d3d::VertexShader* getVertexShader() const { return m_vertexShader.get(); }
    d3d::PixelShader* getPixelShader(PixelShaderIndex i) const { return m_pixelShaders[i].get(); }
    d3d::VertexDeclaration* getParticleDeclaration() const { return m_particleDeclaration.get(); }
    d3d::VertexShader* getParticleVertexShader() const { return m_particleVertexShader.get(); }
    d3d::PixelShader* getParticlePixelShader() const { return m_particlePixelShader.get(); }

private:
    RenderContextD3D9* m_context;
    // Released in reverse: the particle shaders, the declaration, then dense, exp, linear-lit
    // and linear, and the fog vertex shader last.
    DeviceObject<d3d::VertexShader> m_vertexShader;
    DeviceObject<d3d::PixelShader> m_pixelShaders[PixelShaderCount];
    DeviceObject<d3d::VertexDeclaration> m_particleDeclaration;
    DeviceObject<d3d::VertexShader> m_particleVertexShader;
    DeviceObject<d3d::PixelShader> m_particlePixelShader;
};

} // namespace engine
