// Draws the particles of a particle entity on Direct3D 9: every live record of every emitter
// goes into the dynamic buffer as a four-vertex quad, and the vertex shader evaluates its motion,
// fading, colour table, texture frames, rotation and ground clamp from the emitter's values.
#pragma once

#include "core/src/ScopedPtr"
#include "d3d/Shaders.h"
#include "d3d/VertexDeclaration.h"

namespace engine {

class Camera;
class ParticleEntity;
class RenderContextD3D9;

class ParticleRendererD3D9
{
public:
    explicit ParticleRendererD3D9(RenderContextD3D9* context);
    ~ParticleRendererD3D9();
    ParticleRendererD3D9(const ParticleRendererD3D9&) = delete;
    ParticleRendererD3D9& operator=(const ParticleRendererD3D9&) = delete;

    // For the camera given; blending and the depth states are the caller's. The
    // wireframe overlay draws with the flat unlit pixel shader and counts nothing.
    void render(Camera* camera, ParticleEntity* entity, bool diffuseMapping, bool wireframe);

    d3d::VertexDeclaration* getDeclaration() const { return m_declaration.get(); }
    d3d::VertexShader* getVertexShader() const { return m_vertexShader.get(); }
    d3d::VertexShader* getHeightmapVertexShader() const { return m_heightmapVertexShader.get(); }
    d3d::PixelShader* getPixelShader() const { return m_pixelShader.get(); }

private:
    RenderContextD3D9* m_context;
    core::ScopedPtr<d3d::VertexDeclaration> m_declaration;
    core::ScopedPtr<d3d::VertexShader> m_vertexShader;
    core::ScopedPtr<d3d::VertexShader> m_heightmapVertexShader;
    core::ScopedPtr<d3d::PixelShader> m_pixelShader;
};

} // namespace engine
