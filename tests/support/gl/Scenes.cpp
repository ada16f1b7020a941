/*
 * Small inputs for GL tests, namely a checker image, a tiled quad and a DXT1 surface, along with a
 * draw helper that works directly on a RenderContextGL without a renderer or scene.
 * texturedBoxFrame joins the pieces: it uploads the checker, builds its matrices by hand, draws a
 * box through TexturedDraw and reads the picture back. Drawing needs a current context and the
 * test shaders mounted.
 */
#include "support/gl/Scenes.h"

#include "engine/gl/RenderableTextureGL.h"

#include "support/gl/GLTest.h"

#include <cmath>

namespace testing_support {

// Four different colours, so a flipped axis or swapped red and blue shows up in the result.
core::Image checkerImage()
{
    core::Image image(2, 2);
    image.setPixel(0, 0, core::Color(255, 0, 0, 255));
    image.setPixel(1, 0, core::Color(0, 255, 0, 255));
    image.setPixel(0, 1, core::Color(0, 0, 255, 255));
    image.setPixel(1, 1, core::Color(255, 255, 255, 255));
    return image;
}

// Texcoords run from 0 to tiles, so 2 repeats a wrapping texture twice along each axis. t = 0 lies
// on the upper edge, which puts image row 0 at the top. There are no normals, so the mesh suits
// unlit drawing only.
std::unique_ptr<engine::Mesh> quadMesh(float tiles)
{
    std::unique_ptr<engine::Mesh> mesh(new engine::Mesh(4));
    const float positions[12] = {-1, 1, 0, 1, 1, 0, 1, -1, 0, -1, -1, 0};
    const float texcoords[8] = {0, 0, tiles, 0, tiles, tiles, 0, tiles};
    mesh->setVertexArray(engine::Mesh::Position, engine::Float, 3, positions);
    mesh->setVertexArray(engine::Mesh::Texcoord, engine::Float, 2, texcoords);
    const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    mesh->setIndices(indices, 6);
    mesh->addSegment().primitiveCount = 2;
    return mesh;
}

// Lays the blocks out in one row, 4 x 4 texels each: three colours make a 12 x 4 surface. The
// colours are RGB565, as DXT1 stores them.
DdsBuilder dxt1Blocks(const uint16_t* colours, int blocks)
{
    DdsBuilder b(uint32_t(4 * blocks), 4, 1);
    b.withFourCC(DdsBuilder::fourCC("DXT1"));
    for (int i = 0; i < blocks; ++i) {
        // colour0 > colour1 keeps the four-colour mode; index 0 everywhere picks colour0.
        uint16_t c0 = colours[i], c1 = 0;
        // Both colours are stored low byte first, so 0xF800, pure red, becomes 00 F8. The last
        // four bytes are the texel indices.
        const unsigned char block[8] = {uint8_t(c0 & 0xFF), uint8_t(c0 >> 8), uint8_t(c1 & 0xFF), uint8_t(c1 >> 8),
                                        0, 0, 0, 0};
        // The explicit length matters because the block contains zero bytes, where a plain string
        // append would stop.
        b.data.append(reinterpret_cast<const char*>(block), 8);
    }
    return b;
}

TexturedDraw::TexturedDraw()
    : m_program(new engine::ProgramGL("shaders/gl/test/TexturedMesh.vsh", "shaders/gl/test/TexturedMesh.fsh"))
{
}

void TexturedDraw::draw(engine::RenderContextGL& context, const engine::RenderableMeshGL& mesh,
                        engine::TextureGL& texture, int filter, const core::Mat4& modelViewProj)
{
    // glUniform calls act on the program in use, so it has to be set before them.
    context.setProgram(m_program.get());
    // No transpose is needed: row-vector matrices with the translation in elements 12 to 14 have
    // the same memory layout as GL's column-major ones.
    glUniformMatrix4fv(m_program->getUniformLocation(engine::U_ModelViewProj), 1, GL_FALSE, modelViewProj.m);
    const float* scale = mesh.getTexcoordScale();
    const float* offset = mesh.getTexcoordOffset();
    glUniform4f(m_program->getUniformLocation(engine::U_TexcoordScaleOffset), scale[0], scale[1], offset[0],
                offset[1]);
    context.setTexture("g_diffuseMap", &texture, filter, 0, 0);
    context.drawMesh(&mesh);
    // With the vertex array unbound, a later index buffer binding cannot alter this mesh's state.
    glBindVertexArray(0);
    context.setProgram(nullptr);
    engine::checkGLError("textured draw");
}

// A box turned towards the camera, its faces tiled with the checker.
core::Image texturedBoxFrame(engine::RenderContextGL& context, int width, int height)
{
    std::unique_ptr<engine::Mesh> box(engine::Mesh::createBox(1, 1, 1));
    engine::RenderableMeshGL mesh;
    mesh.init(box.get(), false);
    engine::RenderableTextureGL texture;
    texture.createFromImage(checkerImage(), true);
    TexturedDraw draw;

    // Only entries that differ from the identity are written below, so this relies on a new Mat4
    // being the identity. That is also why the projection has to clear element 15.
    core::Mat4 rotateY, rotateX, translate, projection;
    float a = 0.6f, b = 0.4f;
    rotateY.m[0] = std::cos(a);
    rotateY.m[2] = -std::sin(a);
    rotateY.m[8] = std::sin(a);
    rotateY.m[10] = std::cos(a);
    rotateX.m[5] = std::cos(b);
    rotateX.m[6] = std::sin(b);
    rotateX.m[9] = -std::sin(b);
    rotateX.m[10] = std::cos(b);
    translate.m[14] = 2.5f;
    // A Direct3D-style perspective (depth 0..w), then the depth-range fix.
    float f = 1.0f / std::tan(0.5f), n = 0.1f, z = 10.0f;
    // The vertical half angle is 0.5 radians, so f is about 1.83; at 160 x 90 the x scale becomes
    // about 1.03, which keeps the box's proportions.
    projection.m[0] = f * float(height) / float(width);
    projection.m[5] = f;
    projection.m[10] = z / (z - n);
    projection.m[11] = 1.0f;
    // With n = 0.1 and z = 10, a point at distance 0.1 gets depth 0 and one at 10 gets depth 10,
    // equal to its w.
    projection.m[14] = -n * z / (z - n);
    projection.m[15] = 0.0f;
    // Vectors multiply from the left, so the rotations act first, about the origin; translating
    // before them would swing the box around the camera.
    core::Mat4 mvp = rotateY * rotateX * translate * projection * engine::g_glDepthRangeMatrix;

    // Depth testing is on for this draw only. The viewport and framebuffer are the caller's, so
    // they must match width and height.
    glEnable(GL_DEPTH_TEST);
    glClearColor(0.1f, 0.2f, 0.3f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    draw.draw(context, mesh, *texture.getTexture(), 0, mvp);
    glDisable(GL_DEPTH_TEST);
    return readPixels(0, 0, width, height);
}

} // namespace testing_support
