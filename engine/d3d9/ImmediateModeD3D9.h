// The Direct3D 9 back end of immediate mode: batches streamed through the context's dynamic
// buffer in chunks that fit it, wide antialiased lines as quads around their segments, and
// filled rounded rectangles, both shaded by "shaders/d3d9/immediate_mode.hlsl".
#pragma once

#include "core/src/Mat"
#include "core/src/ScopedPtr"
#include "d3d/Shaders.h"
#include "d3d/VertexDeclaration.h"
#include "engine/render/BatchedImmediateMode.h"

#include <cstdint>

namespace engine {

class RenderContextD3D9;

class ImmediateModeD3D9 final : public BatchedImmediateMode
{
public:
    static constexpr int kVertexSize = 24;
    static constexpr int kLineVertexSize = 28;
    // The most of each that one 1 MB stream allocation holds.
    static constexpr int kMaxQuadsPerDraw = 10922;
    static constexpr int kMaxLinesPerDraw = 9362;

    // The batch vertex shader (position through "g_transform", colour and texture coordinates
    // passed on), and the colour and texture ("g_tex" times colour) pixel shaders.
    static const char* const kVertexShaderSource;
    static const char* const kColourPixelShaderSource;
    static const char* const kTexturePixelShaderSource;
    static const char* const kShaderFile;

    // Becomes the front end's back end.
    explicit ImmediateModeD3D9(RenderContextD3D9* context);
    ~ImmediateModeD3D9();
    ImmediateModeD3D9(const ImmediateModeD3D9&) = delete;
    ImmediateModeD3D9& operator=(const ImmediateModeD3D9&) = delete;

    void beginDraw() override;
    void endDraw() override;
    void setClipRect(int x0, int y0, int x1, int y1) override;
    void setBlendMode(int blendMode) override;
    void setTextureFilterMode(int filter) override { m_textureFilter = filter; }
    void setTextureAddressMode(int addressMode) override { m_textureAddress = addressMode; }
    void drawLinesAntialiased(const immediate::Vertex* vertices, int count, const immediate::State& state,
                              float lineWidth) override;
    void fillRoundedRects(const core::Vec2& position, const core::Vec2& size, float radius,
                          const core::Color& color) override;
    bool supportsRoundedRects() override { return true; }

    // A failed stream allocation ends the batch.
    void flush(int primitive, const immediate::Vertex* vertices, int count, const core::Mat4& transform, bool is3D,
               RenderableTexture* texture) override;

private:
    void setOverlayStates();
    void setBlendStates();

    RenderContextD3D9* m_context;
    core::ScopedPtr<d3d::VertexDeclaration> m_batchDeclaration;
    core::ScopedPtr<d3d::VertexShader> m_batchVertexShader;
    core::ScopedPtr<d3d::PixelShader> m_colourPixelShader;
    core::ScopedPtr<d3d::PixelShader> m_texturePixelShader;
    core::ScopedPtr<d3d::VertexDeclaration> m_lineDeclaration;
    core::ScopedPtr<d3d::VertexShader> m_lineVertexShader;
    core::ScopedPtr<d3d::PixelShader> m_linePixelShader;
    core::ScopedPtr<d3d::VertexShader> m_roundedRectVertexShader;
    core::ScopedPtr<d3d::PixelShader> m_roundedRectPixelShader;
    int32_t m_blendMode = 3;
    int32_t m_textureFilter = 3;
    int32_t m_textureAddress = 0;
};

} // namespace engine
