// The GL back end of immediate mode: each batch is streamed and drawn in one call with the
// colour or the texture program, and the front end's clip rectangle becomes the scissor box.
#pragma once

#include "core/src/Mat"
#include "core/src/ScopedPtr"
#include "engine/gl/GL.h"
#include "engine/render/BatchedImmediateMode.h"

#include <cstdint>

namespace engine {

class ProgramGL;
class RenderContextGL;

// glScissor's rectangle for a clip rectangle (right and bottom exclusive) in a target of height H.
void immediateScissor(int x0, int y0, int x1, int y1, int targetHeight, int out[4]);
// The matrix of a 2D batch: transform x pixel mapping x depth range; points and lines move
// half a pixel so that integer coordinates land on pixel centres.
core::Mat4 immediateMatrix2D(const core::Mat4& transform, int width, int height, bool halfPixel);

class ImmediateModeGL : public BatchedImmediateMode
{
public:
    static constexpr int kVertexSize = 24;
    // Vertices that one stream allocation holds.
    static constexpr int kMaxBatchVertices = 0x100000 / kVertexSize;

    // Becomes the front end's back end.
    explicit ImmediateModeGL(RenderContextGL* context);
    virtual ~ImmediateModeGL();
    ImmediateModeGL(const ImmediateModeGL&) = delete;
    ImmediateModeGL& operator=(const ImmediateModeGL&) = delete;

    void beginDraw() override;
    void endDraw() override;
    void setClipRect(int x0, int y0, int x1, int y1) override;
    void setBlendMode(int blendMode) override { m_blendMode = blendMode; }
    void setTextureFilterMode(int filter) override { m_textureFilter = filter; }
    void setTextureAddressMode(int addressMode) override { m_textureAddress = addressMode; }
    void drawLinesAntialiased(const immediate::Vertex* vertices, int count, const immediate::State& state,
                              float lineWidth) override;
    void fillRoundedRects(const core::Vec2&, const core::Vec2&, float, const core::Color&) override {}
    bool supportsRoundedRects() override { return false; }

    // Batches beyond one stream allocation are drawn in parts.
    void flush(int primitive, const immediate::Vertex* vertices, int count, const core::Mat4& transform, bool is3D,
               RenderableTexture* texture) override;

    ProgramGL* getColourProgram() const { return m_colourProgram.get(); }
    ProgramGL* getTextureProgram() const { return m_textureProgram.get(); }

private:
    RenderContextGL* m_context;
    GLuint m_vertexArray;
    core::ScopedPtr<ProgramGL> m_colourProgram;
    core::ScopedPtr<ProgramGL> m_textureProgram;
    int32_t m_blendMode;
    int32_t m_textureFilter;
    int32_t m_textureAddress;
};

} // namespace engine
