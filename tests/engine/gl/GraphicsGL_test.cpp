// GraphicsGL on the renderer's off-screen frame: the blit into a target.
#include "core/src/Color"
#include "engine/gl/GraphicsGL.h"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/RendererDefaultsGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/scene/Renderer.h"
#include "support/gl/RendererTest.h"

#include <vector>

namespace {

using core::Vec2;
using testing_support::channel;

using GraphicsTest = testing_support::RendererGLTest;

// Blits a 2 x 2 blue texture through a post-process material into an 8 x 8 render buffer, then
// clears that buffer and goes back to the window. The steps build on each other: the clear relies
// on the target the blit left bound.
TEST_F(GraphicsTest, BlitBindsSourceTexIntoATargetWithoutDepth)
{
    renderer->beginRender();
    std::unique_ptr<engine::RenderableTexture> target(renderer->createRenderBuffer(8, 8, 0));
    // A material whose program reads "sourceTex".
    engine::Material* material = newMaterial(0);
    engine::RenderableShaderGL* shader = new engine::RenderableShaderGL();
    shader->createPostProcessShader("shaders/gl/test/Blit.fsh");
    material->m_shader = shader;
    engine::g_graphics->blit(texture(2, 2, core::Color(0, 0, 255, 255)), target.get(), material);
    core::Image texels =
        testing_support::readTexture(*static_cast<engine::RenderableTextureGL*>(target.get())->getTexture());
    EXPECT_EQ(255, channel(texels, 4, 4, 2));
    EXPECT_EQ(0, channel(texels, 4, 4, 0));
    // Clearing takes alpha from the colour.
    engine::g_graphics->clear(core::Color(10, 20, 30, 40));
    // No target was set after the blit, so finding alpha 40 in this texture also shows that the
    // blit's target was still the current one.
    texels = testing_support::readTexture(*static_cast<engine::RenderableTextureGL*>(target.get())->getTexture());
    EXPECT_EQ(40, channel(texels, 0, 0, 3));
    // Back to the window.
    engine::g_graphics->setRenderTarget(nullptr);
    // Starts at -1 so that the 0 expected below, the default framebuffer, has to come from the
    // query.
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(0, bound);
}

} // namespace
