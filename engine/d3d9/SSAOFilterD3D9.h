// Screen-space ambient occlusion of the Direct3D 9 light pre-pass frame. downscaleDepth copies
// the geometry buffer's view depth into a one-channel target every frame (the fog pass reads it
// too); apply computes occlusion with the shared 17-sample kernel turned per pixel by a 4 x 4
// rotation texture, blurs it horizontally and then vertically onto the frame buffer, which the
// last pass multiplies (DESTCOLOR x source). The camera is the render context's current one.
#pragma once

#include "d3d/Shaders.h"
#include "d3d/Textures.h"
#include "engine/d3d9/DeviceObjects.h"
#include "engine/scene/SSAOFilter.h"

namespace engine {

class Camera;
class RenderContextD3D9;

class SSAOFilterD3D9 : public SSAOFilter
{
public:
    // Shaders of "shaders/d3d9/ssao.hlsl", in creation order.
    enum Shader
    {
        DownscaleDepthVS = 0,
        DownscaleDepthPS,
        OcclusionVS,
        OcclusionPS,
        HighQualityOcclusionPS,
        BlurVS,
        BlurXPS,
        BlurYPS,
        ShaderCount
    };

    // Targets at the context's size; shader and format errors propagate.
    explicit SSAOFilterD3D9(RenderContextD3D9* context);
    ~SSAOFilterD3D9() override;
    SSAOFilterD3D9(const SSAOFilterD3D9&) = delete;
    SSAOFilterD3D9& operator=(const SSAOFilterD3D9&) = delete;

    // Replaces the depth, occlusion and blur targets; sizes at least 1.
    void createBuffers(int width, int height);
    // The view depth of geometryBuffer into the depth texture, within the viewport.
    void downscaleDepth(d3d::Texture2D* geometryBuffer, int x, int y, int width, int height);
    // Darkens frameBuffer within the viewport; quality > 0 takes "ssao_high_ps".
    void apply(Camera* camera, d3d::Texture2D* geometryBuffer, d3d::Texture2D* frameBuffer, int x, int y, int width,
               int height);

    d3d::Texture2D* getDepthTexture() const { return m_depthTexture.get(); }
    // The raw occlusion (r visibility, g depth): the renderer's debug view 8.
    d3d::Texture2D* getOcclusionTexture() const { return m_occlusionTexture.get(); }
    d3d::Texture2D* getBlurTexture() const { return m_blurTexture.get(); }
    d3d::Texture2D* getRotationTexture() const { return m_rotationTexture.get(); }
    d3d::VertexShader* getVertexShader(Shader s) const;
    d3d::PixelShader* getPixelShader(Shader s) const;

private:
    void beginPass(d3d::Texture2D* target, Shader vertex, Shader pixel, int x, int y, int width, int height);
    void blurPass(Shader pixel, d3d::Texture2D* source, d3d::Texture2D* target, const float offsets[8],
                  const core::Vec2& invSize, int x, int y, int width, int height);
    void createRotationTexture();

    RenderContextD3D9* m_context;
    DeviceObject<d3d::VertexShader> m_vertexShaders[ShaderCount];
    DeviceObject<d3d::PixelShader> m_pixelShaders[ShaderCount];
    DeviceObject<d3d::Texture2D> m_depthTexture;
    DeviceObject<d3d::Texture2D> m_occlusionTexture;
    DeviceObject<d3d::Texture2D> m_blurTexture;
    DeviceObject<d3d::Texture2D> m_rotationTexture;
};

} // namespace engine
