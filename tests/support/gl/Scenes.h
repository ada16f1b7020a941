// Small scenes that the headless and the window tests both draw: a checker image, a quad mesh
// with tiled texture coordinates, DXT1 files of known blocks and one textured draw.
#pragma once

#include "core/src/Image"
#include "core/src/Mat"
#include "engine/assets/Mesh.h"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/RenderableMeshGL.h"
#include "engine/gl/TextureGL.h"
#include "support/DdsBuilder.h"

#include <memory>

namespace testing_support {

// 2 x 2: red, green on the top row, blue, white below.
core::Image checkerImage();
// The clip-space square (-1, 1)..(1, -1) as two triangles; texture coordinates 0..tiles with
// v = 0 at the top edge.
std::unique_ptr<engine::Mesh> quadMesh(float tiles);
// A DXT1 file of width x 4 texels: one block per colour (RGB 565), all texels index 0.
DdsBuilder dxt1Blocks(const uint16_t* colours, int blocks);

// "shaders/gl/test/TexturedMesh" with the mesh's texcoord decoding and the texture on unit 0.
class TexturedDraw
{
public:
    TexturedDraw();
    void draw(engine::RenderContextGL& context, const engine::RenderableMeshGL& mesh, engine::TextureGL& texture,
              int filter, const core::Mat4& modelViewProj);

private:
    std::unique_ptr<engine::ProgramGL> m_program;
};

// A box turned towards a perspective camera, its faces tiled with the mipmapped checker, over a
// dark blue clear; read back from the bound framebuffer.
core::Image texturedBoxFrame(engine::RenderContextGL& context, int width, int height);

} // namespace testing_support
