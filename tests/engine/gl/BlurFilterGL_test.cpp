// BlurFilterGL on the shadow maps: the cube blur face by face and the box blur's spread.
#include "core/src/Exception"
#include "engine/gl/BlurFilterGL.h"
#include "engine/gl/PointShadowRendererGL.h"
#include "support/gl/ShadowTest.h"

#include <cmath>
#include <vector>

using testing_support::ShadowTest;

namespace {

// Runs the blur filter on small RG16 textures with known texels and reads the results back. The
// cube case gives each face its own constant, so a mixed-up face shows in the numbers. The box
// case spreads one bright texel and, by swapping the Uniform2f entry of the engine's GL table,
// records what is sent to g_invTexRes. The recorder keeps its state at file scope because a lambda
// stored in a plain function pointer cannot capture.
TEST_F(ShadowTest, CubeBlurKeepsEachFaceAndClearsTheUnmasked)
{
    const int size = 16;
    engine::TextureCubeGL source(size, 1, GL_RG16), destination(size, 1, GL_RG16);
    for (int f = 0; f < 6; ++f) {
        std::vector<uint16_t> texels(size_t(2) * size * size, uint16_t(8000 * (f + 1)));
        glBindTexture(GL_TEXTURE_CUBE_MAP, source.m_name);
        glTexSubImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f), 0, 0, 0, size, size, GL_RG, GL_UNSIGNED_SHORT,
                        texels.data());
    }
    // 63 has a bit for each of the six faces and 1 << 2 removes face 2, which leaves 59. Face 2
    // holds 24000 in the source, so the 0 expected there cannot come from a blur of it.
    const int mask = 63 & ~(1 << 2);
    lpp().getPointShadowRenderer()->blurCubeMap(&source, &destination, 0.01f, mask);
    for (int f = 0; f < 6; ++f) {
        const float expected = (mask & (1 << f)) ? 8000.0f * float(f + 1) / 65535.0f : 0.0f;
        for (float v : readFace(destination, f))
            ASSERT_NEAR(expected, v, 1.0f / 500) << "face " << f;
    }
}

// Uniform2f calls on g_invTexRes, watched while the filter runs.
std::vector<core::Vec2> s_texRes;
PFNGLUNIFORM2FPROC s_realUniform2f;
// Neither a real location nor the -1 GL gives for a missing uniform, so nothing matches before the
// test sets it.
GLint s_texResLocation = -2;

TEST_F(ShadowTest, BoxBlurSpreadsOneTexelOverSevenBySeven)
{
    const int w = 64, h = 32;
    engine::Texture2DGL texture(w, h, 1, GL_RG16, GL_NEAREST, GL_NEAREST, GL_REPEAT, GL_RGBA);
    engine::Texture2DGL temporary(w, h, 1, GL_RG16, GL_NEAREST, GL_NEAREST, GL_REPEAT, GL_RGBA);
    std::vector<uint16_t> texels(size_t(2) * w * h, 0);
    // Two values per texel: index 2 * (10 * 64 + 20) = 1320 is the red of texel (20, 10), and
    // 65535 reads back as 1.
    texels[2 * (10 * w + 20)] = 65535;
    glBindTexture(GL_TEXTURE_2D, texture.m_name);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RG, GL_UNSIGNED_SHORT, texels.data());

    engine::BlurFilterGL& blur = *lpp().getBlurFilter();
    s_texRes.clear();
    s_texResLocation = blur.getProgram()->findUniform("g_invTexRes");
    // Saved before the swap, since the replacement forwards every call through it.
    s_realUniform2f = engine::g_gl.Uniform2f;
    engine::g_gl.Uniform2f = [](GLint location, GLfloat x, GLfloat y) {
        if (location == s_texResLocation)
            s_texRes.push_back(core::Vec2(x, y));
        s_realUniform2f(location, x, y);
    };
    glViewport(0, 0, w, h);
    blur.apply(&texture, &temporary);
    // Restored before the first ASSERT, which would leave the test with the recorder still in
    // place.
    engine::g_gl.Uniform2f = s_realUniform2f;

    ASSERT_EQ(2u, s_texRes.size());
    for (const core::Vec2& r : s_texRes) {
        EXPECT_EQ(1.0f / w, r.x);
        EXPECT_EQ(1.0f / h, r.y);
    }
    std::vector<float> out = readFace(texture, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Three texels to each side make 7 x 7 = 49, so each gets 1 / 49, about 0.0204, some
            // twenty times the tolerance.
            const bool inside = std::abs(x - 20) <= 3 && std::abs(y - 10) <= 3;
            ASSERT_NEAR(inside ? 1.0f / 49 : 0.0f, out[size_t(y) * w + x], 1e-3f) << x << " " << y;
        }
    // Both were created with GL_NEAREST and GL_REPEAT, so the linear filter and the clamp found
    // here were set by apply.
    for (const engine::TextureGL* t : {&texture, &temporary}) {
        GLint filter = 0, wrap = 0;
        glBindTexture(GL_TEXTURE_2D, t->m_name);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
        EXPECT_EQ(GL_LINEAR, filter);
        EXPECT_EQ(GL_CLAMP_TO_EDGE, wrap);
    }

    engine::Texture2DGL other(32, 32, 1, GL_RG16, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_RGBA);
    for (engine::TextureGL* bad : {static_cast<engine::TextureGL*>(nullptr), static_cast<engine::TextureGL*>(&other)}) {
        try {
            blur.apply(&texture, bad);
            ADD_FAILURE() << "no throw";
        } catch (const core::Exception& e) {
            EXPECT_STREQ("Blur temporary texture must be 64x32", e.getMessage());
        }
    }
}

} // namespace
