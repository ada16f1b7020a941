// Known pixels through the layer: Direct3D 9's pixel centres, row order, fill rule, fixed-function
// states and texture formats, probed pixel by pixel.
#include "support/d3d9/D3D9Test.h"

#include <cmath>
#include <cstring>

using namespace d3d9;
using testing_support::BlobBuilder;
using testing_support::D3D9Test;
using testing_support::D3DRef;

namespace {

// Screen x in pixels (0 at the left edge of column 0) to clip space, and y likewise.
float clipX(float x, int width) { return 2.0f * x / float(width) - 1.0f; }
// Clip y points up while pixel rows count down, hence the flip: with a height of 32, row 4 maps to
// 0.75, row 16 to 0 and row 28 to -0.75.
float clipY(float y, int height) { return 1.0f - 2.0f * y / float(height); }

// Channels are numbered 0 red, 1 green, 2 blue; every other value of c answers alpha. The result
// is an int so that it can be compared with byte values and tolerances directly.
int channel(const core::Image& image, int x, int y, int c)
{
    core::Color p = image.getPixel(x, y);
    return c == 0 ? p.r : c == 1 ? p.g : c == 2 ? p.b : p.a;
}

} // namespace

// The tests draw into a small target of their own and probe single pixels. The fixture holds the
// references to that target and to the shaders it hands out, so the raw pointers the tests get
// stay usable until TearDown.
class D3D9PixelTest : public D3D9Test
{
protected:
    // A render-target texture of its own size, bound as target 0, cleared to transparent black.
    Surface9* useTarget(int width, int height, Format::Type format = Format::A8R8G8B8)
    {
        // These checks are EXPECT and not ASSERT because gtest's fatal macros return from the
        // function without a value, which a function with a result cannot do.
        EXPECT_EQ(D3D_OK, m_device->createTexture(uint32_t(width), uint32_t(height), 1, Usage::RenderTarget, format,
                                                  Pool::Default, m_targetTexture.out(), nullptr));
        EXPECT_EQ(D3D_OK, m_targetTexture->getSurfaceLevel(0, m_target.out()));
        EXPECT_EQ(D3D_OK, m_device->setRenderTarget(0, m_target.get()));
        EXPECT_EQ(D3D_OK, m_device->clear(0, nullptr, Clear::Target | Clear::ZBuffer, 0, 1.0f, 0));
        // The pointer is borrowed: m_target keeps the reference, so a caller must not release it.
        return m_target.get();
    }
    // Fills pixel shader constant register 0. The value stays set between draws, so a test that
    // changes a state and draws again without calling this repeats the last colour.
    void setColor(float r, float g, float b, float a)
    {
        const float c[4] = {r, g, b, a};
        EXPECT_EQ(D3D_OK, m_device->setPixelShaderConstantF(0, c, 1));
    }
    // Builds a pixel shader from a body that may read TEXCOORD0 and one constant register, and
    // VPOS as well when vpos is true. The caller borrows the result; m_shaders holds the
    // reference.
    PixelShader9* shader(const std::string& body, bool vpos = false)
    {
        BlobBuilder b = BlobBuilder::pixel(body).input(DeclUsage::TexCoord, 0, 2).output(DeclUsage::Color).registers(1);
        if (vpos)
            b.input(ShaderUsage::VPos, 0, 2);
        m_shaders.emplace_back(makePixelShader(b));
        return m_shaders.back().get();
    }
    // The fixture's members would be destroyed only with the fixture object, after the base
    // TearDown has run, so the references are dropped here first. The device is tested for null
    // because a failed set-up or a test may leave none.
    void TearDown() override
    {
        m_shaders.clear();
        if (m_device)
            m_device->setRenderTarget(0, nullptr);
        m_target.reset();
        m_targetTexture.reset();
        D3D9Test::TearDown();
    }

    // m_target is level 0 of this texture, and the two are set together by useTarget.
    D3DRef<Texture9> m_targetTexture;
    D3DRef<Surface9> m_target;
    std::vector<D3DRef<PixelShader9>> m_shaders;
};

TEST_F(D3D9PixelTest, PixelCentresAreIntegerAndRowZeroIsTheTop)
{
    Surface9* target = useTarget(4, 4);
    // The texture coordinates run from 0 to 1 across the quad, so the colour written at a pixel
    // shows where in the quad that pixel was sampled.
    drawQuad(-1, 1, 1, -1, 0.5f, shader("void dx9_main() { dx9_out_COLOR0 = vec4(dx9_in_TEXCOORD0.xy, 0.0, 1.0); }"));
    core::Image uv = readTarget(target);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // u = i/4 at pixel i; the last row and column are drawn.
            EXPECT_NEAR(x * 255 / 4.0, channel(uv, x, y, 0), 1.0) << x << ", " << y;
            // With centres at half pixels the first row would read about 32 instead of 0, far
            // outside the tolerance. An upside-down image would put 191 in row 0.
            EXPECT_NEAR(y * 255 / 4.0, channel(uv, x, y, 1), 1.0) << x << ", " << y;
            // The target was cleared to alpha 0, so 255 here proves that the pixel was drawn and
            // did not merely match the clear colour.
            EXPECT_EQ(255, channel(uv, x, y, 3)) << x << ", " << y;
        }
    // Dividing by 255 makes the 8-bit target store the pixel position itself: position 3 is
    // written as 3/255 and read back as 3.
    drawQuad(-1, 1, 1, -1, 0.5f,
             shader("void dx9_main() { dx9_out_COLOR0 = vec4(dx9_in_VPOS.xy / 255.0, 0.0, 1.0); }", true));
    core::Image vpos = readTarget(target);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // The comparison is exact, so a position of x + 0.5 or one counted from the bottom row
            // does not go unnoticed.
            EXPECT_EQ(x, channel(vpos, x, y, 0));
            EXPECT_EQ(y, channel(vpos, x, y, 1));
        }
}

TEST_F(D3D9PixelTest, OnePixelQuadsAndSharedDiagonalsFollowTheTopLeftRule)
{
    const int size = 8;
    Surface9* target = useTarget(size, size);
    PixelShader9* ps = constantColorPixelShader();
    setColor(1, 1, 1, 1);
    // The quad over (3, 5)..(4, 6) in pixels covers pixel (3, 5) alone.
    drawQuad(clipX(3, size), clipY(5, size), clipX(4, size), clipY(6, size), 0.5f, ps);
    // With centres on whole numbers, the quad's left and top edges run through the centre of (3,
    // 5), its right edge through column 4 and its bottom edge through row 6. The top-left rule
    // keeps the first two edges and leaves out the others, so one pixel remains.
    core::Image one = readTarget(target);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            EXPECT_EQ(x == 3 && y == 5 ? 255 : 0, channel(one, x, y, 0)) << x << ", " << y;

    // Two triangles whose shared diagonal runs through pixel centres: each pixel once.
    m_device->clear(0, nullptr, Clear::Target, 0, 1.0f, 0);
    // Additive blending makes coverage countable: a pixel drawn once holds about 64, one drawn by
    // both triangles about 128, and one missed by both stays 0.
    m_device->setRenderState(RenderState::AlphaBlendEnable, 1);
    m_device->setRenderState(RenderState::SrcBlend, Blend::One);
    m_device->setRenderState(RenderState::DestBlend, Blend::One);
    setColor(0.25f, 0.25f, 0.25f, 0.25f);
    drawQuad(-1, 1, 1, -1, 0.5f, ps);
    core::Image shared = readTarget(target);
    // 0.25 * 255 is 63.75, and the tolerance of 1 allows for rounding either way while still
    // telling one layer from none or two.
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            EXPECT_NEAR(64, channel(shared, x, y, 0), 1) << x << ", " << y;
}

// Left and right edges exactly on pixel centres under a perspective divide (w of a camera 1 to 7
// away), each side as two quads meeting at the middle row: the left column is drawn and the right
// one is not in every row, top half and bottom half alike.
TEST_F(D3D9PixelTest, EdgesOnPixelCentresStayStraightUnderPerspectiveAcrossTheMiddleRow)
{
    const int width = 64, height = 32;
    Surface9* target = useTarget(width, height);
    PixelShader9* ps = constantColorPixelShader();
    setColor(1, 1, 1, 1);
    D3DRef<VertexDeclaration9> declaration;
    *declaration.out() = makeDeclaration({{0, 0, DeclType::Float4, 0, DeclUsage::Position, 0},
                                          {0, 16, DeclType::Float2, 0, DeclUsage::TexCoord, 0}});
    // Columns 31 and 32 lie at the middle of the 64-pixel target, where clip x changes from
    // -0.03125 to 0; column 10 is well to the left. The factor 3.7 has no exact float, so the
    // products below can be rounded before the divide.
    for (float w : {1.0f, 3.7f, 7.0f})
        for (int left : {10, 31, 32}) {
            SCOPED_TRACE("w " + std::to_string(w) + ", left " + std::to_string(left));
            const int right = 50;
            m_device->clear(0, nullptr, Clear::Target, 0, 1.0f, 0);
            // Positions are multiplied by w in advance, so the divide brings them back to the same
            // pixels for every w. For left 10 clip x is -0.6875, which at w 7 is stored as
            // -4.8125.
            const float l = clipX(float(left), width) * w, r = clipX(float(right), width) * w;
            // The top and bottom edges become 0.75 and -0.75 after the divide, symmetric about the
            // middle row, and the depth becomes 0.5.
            const float t = clipY(4, height) * w, b = clipY(28, height) * w, z = 0.5f * w;
            // Clockwise, the shared vertices on the middle row (clip y 0).
            const QuadVertex v[12] = {{l, t, z, w, 0, 0}, {r, t, z, w, 1, 0}, {l, 0, z, w, 0, 1},
                                      {l, 0, z, w, 0, 1}, {r, t, z, w, 1, 0}, {r, 0, z, w, 1, 1},
                                      {l, 0, z, w, 0, 0}, {r, 0, z, w, 1, 0}, {l, b, z, w, 0, 1},
                                      {l, b, z, w, 0, 1}, {r, 0, z, w, 1, 0}, {r, b, z, w, 1, 1}};
            D3DRef<VertexBuffer9> buffer;
            *buffer.out() = makeVertexBuffer(v, sizeof v);
            EXPECT_EQ(D3D_OK, m_device->setVertexDeclaration(declaration.get()));
            EXPECT_EQ(D3D_OK, m_device->setStreamSource(0, buffer.get(), 0, sizeof(QuadVertex)));
            EXPECT_EQ(D3D_OK, m_device->setVertexShader(passThroughVertexShader()));
            EXPECT_EQ(D3D_OK, m_device->setPixelShader(ps));
            EXPECT_EQ(D3D_OK, m_device->beginScene());
            // Four triangles use the twelve vertices: two for the upper quad and two for the lower
            // one.
            EXPECT_EQ(D3D_OK, m_device->drawPrimitive(PrimitiveType::TriangleList, 0, 4));
            EXPECT_EQ(D3D_OK, m_device->endScene());
            const core::Image image = readTarget(target);
            // Row 4 is drawn and row 28 is not, by the same rule that decides the columns: the top
            // edge belongs to the quad and the bottom edge does not.
            for (int y = 4; y < 28; ++y) {
                // For left 10 the four probes are columns 9, 10, 49 and 50, expected blank, drawn,
                // drawn, blank. An edge that shifts by one pixel in either direction fails one of
                // them.
                EXPECT_EQ(0, channel(image, left - 1, y, 0)) << "row " << y;
                EXPECT_EQ(255, channel(image, left, y, 0)) << "row " << y;
                EXPECT_EQ(255, channel(image, right - 1, y, 0)) << "row " << y;
                EXPECT_EQ(0, channel(image, right, y, 0)) << "row " << y;
            }
        }
}

TEST_F(D3D9PixelTest, AlphaTestComparesTheAlphaByteWithAlphaRef)
{
    Surface9* target = useTarget(4, 4);
    PixelShader9* ps = constantColorPixelShader();
    m_device->setRenderState(RenderState::AlphaTestEnable, 1);
    m_device->setRenderState(RenderState::AlphaFunc, Cmp::Greater);
    // The two alphas, 127 and 129, lie one step to either side of the reference, so GREATER has to
    // reject the first quad and accept the second.
    m_device->setRenderState(RenderState::AlphaRef, 128);
    setColor(1, 0, 0, 127.0f / 255.0f);
    drawQuad(-1, 1, 0, -1, 0.5f, ps);
    setColor(0, 1, 0, 129.0f / 255.0f);
    drawQuad(0, 1, 1, -1, 0.5f, ps);
    core::Image image = readTarget(target);
    // The left quad covers columns 0 and 1. Its pixels must keep the cleared value in colour and
    // in alpha, since a failed alpha test writes neither.
    EXPECT_EQ(0, channel(image, 0, 0, 0));
    EXPECT_EQ(0, channel(image, 0, 0, 3));
    EXPECT_EQ(255, channel(image, 3, 0, 1));
    EXPECT_EQ(129, channel(image, 3, 0, 3));

    // The same pair without the test, then with it again: the alpha that failed is drawn, then
    // kept out again.
    m_device->setRenderState(RenderState::AlphaTestEnable, 0);
    setColor(1, 0, 0, 127.0f / 255.0f);
    drawQuad(-1, 1, 0, -1, 0.5f, ps);
    EXPECT_EQ(255, channel(readTarget(target), 0, 0, 0));
    m_device->setRenderState(RenderState::AlphaTestEnable, 1);
    // Blue tells this draw from the red one already in the target: if the test rejects it, red
    // stays 255 and blue stays 0.
    setColor(0, 0, 1, 127.0f / 255.0f);
    drawQuad(-1, 1, 0, -1, 0.5f, ps);
    image = readTarget(target);
    EXPECT_EQ(255, channel(image, 0, 0, 0));
    EXPECT_EQ(0, channel(image, 0, 0, 2));
}

TEST_F(D3D9PixelTest, ClipPlaneZeroKeepsOneHalf)
{
    Surface9* target = useTarget(8, 8);
    // A point is kept when its dot product with the plane is not negative; with these coefficients
    // that is simply its x.
    const float plane[4] = {1, 0, 0, 0}; // keeps x >= 0 in clip space
    ASSERT_EQ(D3D_OK, m_device->setClipPlane(0, plane));
    m_device->setRenderState(RenderState::ClipPlaneEnable, 1);
    setColor(1, 1, 1, 1);
    drawQuad(-1, 1, 1, -1, 0.5f, constantColorPixelShader());
    core::Image image = readTarget(target);
    // On a target 8 wide, column 2 is at clip x -0.5 and is cut away, while column 5 is at 0.25
    // and is kept.
    EXPECT_EQ(0, channel(image, 2, 4, 0));
    EXPECT_EQ(255, channel(image, 5, 4, 0));
    // The mask, not the plane, switches clipping off.
    m_device->setRenderState(RenderState::ClipPlaneEnable, 0);
    // Plane 0 is still set for this draw; only its bit in the enable mask has been taken out.
    drawQuad(-1, 1, 1, -1, 0.5f, constantColorPixelShader());
    EXPECT_EQ(255, channel(readTarget(target), 2, 4, 0));
}

TEST_F(D3D9PixelTest, CullingFollowsDirect3DsClockwiseFrontFaces)
{
    // The cull value names the winding that is removed, not the one that is kept. The table pairs
    // the three modes with both windings.
    struct Case {
        uint32_t cull;
        bool mirrored; // counter-clockwise on screen
        bool drawn;
    };
    const Case cases[] = {{Cull::Ccw, false, true}, {Cull::Ccw, true, false}, {Cull::Cw, false, false},
                          {Cull::Cw, true, true},   {Cull::None, false, true}, {Cull::None, true, true}};
    Surface9* target = useTarget(4, 4);
    setColor(1, 1, 1, 1);
    for (const Case& c : cases) {
        // Without this clear, a quad drawn by an earlier case would hide that the present one was
        // culled.
        m_device->clear(0, nullptr, Clear::Target, 0, 1.0f, 0);
        m_device->setRenderState(RenderState::CullMode, c.cull);
        // Exchanging left and right covers the same pixels but reverses the winding on screen.
        if (c.mirrored)
            drawQuad(1, 1, -1, -1, 0.5f, constantColorPixelShader());
        else
            drawQuad(-1, 1, 1, -1, 0.5f, constantColorPixelShader());
        EXPECT_EQ(c.drawn ? 255 : 0, channel(readTarget(target), 1, 2, 0)) << "cull " << c.cull << " mirrored "
                                                                              << c.mirrored;
    }
}

TEST_F(D3D9PixelTest, WireframeDrawsEdgesOnly)
{
    const int size = 32;
    Surface9* target = useTarget(size, size);
    setColor(1, 1, 1, 1);
    m_device->setRenderState(RenderState::FillMode, Fill::Wireframe);
    drawQuad(clipX(4, size), clipY(4, size), clipX(28, size), clipY(28, size), 0.5f, constantColorPixelShader());
    core::Image image = readTarget(target);
    // The quad starts at (4, 4), so this pixel is 6 columns and 4 rows inside it, away from its
    // sides and from either diagonal.
    EXPECT_EQ(0, channel(image, 10, 8, 0)); // inside, off the diagonal
    int edge = 0;
    // The left side runs down column 4 for 24 rows. Asking for more than 16 shows that the line is
    // there without fixing how its end pixels are drawn.
    for (int y = 0; y < size; ++y)
        edge += channel(image, 4, y, 0) == 255 ? 1 : 0;
    EXPECT_GT(edge, 16);
}

TEST_F(D3D9PixelTest, DepthBiasLiftsACoplanarQuad)
{
    useTarget(4, 4);
    D3DRef<Surface9> depth;
    ASSERT_EQ(D3D_OK, m_device->createDepthStencilSurface(4, 4, Format::D24S8, MultiSample::None, 0, false,
                                                          depth.out(), nullptr));
    m_device->setDepthStencilSurface(depth.get());
    m_device->clear(0, nullptr, Clear::Target | Clear::ZBuffer, 0, 1.0f, 0);
    m_device->setRenderState(RenderState::ZEnable, 1);
    // LESS rejects equal depths, so a second quad at the same z can show only if something moves
    // it nearer.
    m_device->setRenderState(RenderState::ZFunc, Cmp::Less);
    setColor(1, 0, 0, 1);
    drawQuad(-1, 1, 1, -1, 0.5f, constantColorPixelShader());
    setColor(0, 1, 0, 1);
    drawQuad(-1, 1, 1, -1, 0.5f, constantColorPixelShader());
    EXPECT_EQ(255, channel(readTarget(m_target.get()), 1, 1, 0)) << "the equal quad fails LESS";
    // Render states are 32-bit integers, so the float goes in by its bit pattern. A cast to an
    // integer would turn -0.001 into 0.
    float bias = -0.001f;
    uint32_t bits;
    std::memcpy(&bits, &bias, 4);
    m_device->setRenderState(RenderState::DepthBias, bits);
    // The constant still holds green. The biased depth is 0.5 - 0.001 = 0.499, which is less than
    // the stored 0.5, so this time the quad passes.
    drawQuad(-1, 1, 1, -1, 0.5f, constantColorPixelShader());
    EXPECT_EQ(255, channel(readTarget(m_target.get()), 1, 1, 1));
    std::vector<float> values(16);
    ASSERT_EQ(D3D_OK, control()->readDepth(depth.get(), values.data(), values.size()));
    // Index 5 is pixel (1, 1) of the 4 by 4 surface. The tolerance is wider than a step of 24-bit
    // depth, about 6e-8, and much narrower than the bias itself.
    EXPECT_NEAR(0.499f, values[5], 2e-6f);
    m_device->setDepthStencilSurface(nullptr);
}

TEST_F(D3D9PixelTest, TextureFormatsReadAsDirect3DReadsThem)
{
    struct Case {
        const char* name;
        Format::Type format;
        std::vector<uint8_t> texel;
        bool srgb;
        int expected[4];
    };
    // Handles just the three values named below: any other argument gets the bits of 0.75.
    auto half = [](float f) {
        // 0.25, 0.5 and 0.75 as halves.
        return f == 0.25f ? uint16_t(0x3400) : f == 0.5f ? uint16_t(0x3800) : uint16_t(0x3A00);
    };
    // Splits each 16-bit value with the low byte first, the order in which the texture memory
    // holds it.
    auto bytes16 = [](std::initializer_list<uint16_t> values) {
        std::vector<uint8_t> out;
        for (uint16_t v : values) {
            out.push_back(uint8_t(v));
            out.push_back(uint8_t(v >> 8));
        }
        return out;
    };
    // Texels are listed in memory order, so the X8R8G8B8 bytes 10, 20, 30 are blue, green, red and
    // its unused byte reads as alpha 255. sRGB decoding turns 128 into 55 but leaves alpha alone.
    // Colour channels missing from the two float formats read as 1, those of A8 as 0.
    const Case cases[] = {
        {"sRGB decode", Format::A8R8G8B8, {128, 128, 128, 255}, true, {55, 55, 55, 255}},
        {"no decode", Format::A8R8G8B8, {128, 128, 128, 255}, false, {128, 128, 128, 255}},
        {"X8R8G8B8 alpha", Format::X8R8G8B8, {10, 20, 30, 0}, false, {30, 20, 10, 255}},
        {"R16F", Format::R16F, bytes16({half(0.5f)}), false, {128, 255, 255, 255}},
        {"G16R16F", Format::G16R16F, bytes16({half(0.25f), half(0.75f)}), false, {64, 191, 255, 255}},
        {"A8", Format::A8, {128}, false, {0, 0, 0, 128}},
    };
    Surface9* target = useTarget(1, 1);
    PixelShader9* ps = makePixelShader(BlobBuilder::pixel("void dx9_main() { dx9_out_COLOR0 = texture(ps_s3, vec2(0.5)); }")
                                           .output(DeclUsage::Color)
                                           .sampler(3));
    D3DRef<PixelShader9> owned(ps);
    for (const Case& c : cases) {
        D3DRef<Texture9> texture;
        ASSERT_EQ(D3D_OK, m_device->createTexture(1, 1, 1, 0, c.format, Pool::Managed, texture.out(), nullptr));
        LockedRect9 locked;
        ASSERT_EQ(D3D_OK, texture->lockRect(0, &locked, nullptr, 0));
        // The texture is a single texel, so the row pitch does not enter into the copy.
        std::memcpy(locked.bits, c.texel.data(), c.texel.size());
        ASSERT_EQ(D3D_OK, texture->unlockRect(0));
        m_device->setTexture(3, texture.get());
        // Set for each case, because the sampler state outlives the texture and the first case
        // turns decoding on.
        m_device->setSamplerState(3, SamplerState::SrgbTexture, c.srgb ? 1 : 0);
        drawQuad(-1, 1, 1, -1, 0.5f, ps);
        // Unbound before the local reference goes at the end of the iteration, so the next case
        // starts with an empty stage.
        m_device->setTexture(3, nullptr);
        core::Image image = readTarget(target);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(c.expected[i], channel(image, 0, 0, i), 1) << c.name << " channel " << i;
    }
}

// A texture of one texel reads that texel under any filter, but a border still takes part, and
// the next larger texture on the same stage filters again.
TEST_F(D3D9PixelTest, OneTexelTexturesAndTheFiltersOfTheTexturesAfterThem)
{
    struct Case {
        const char* name;
        uint32_t width; // 1: red 200; 2: red 0 and 255
        uint32_t address;
        float u;
        int red;
    };
    // With two texels, u 0.5 lies midway between their centres, so 0 and 255 average to 128. With
    // one texel, u 1.0 is half a texel from the centre: wrapping blends the texel with itself and
    // gives 200, while the border mode blends it with a border of red 0 and gives 100. The order
    // matters, as the third case follows a one-texel texture with the same states.
    const Case cases[] = {
        {"two texels, bilinear", 2, TexAddress::Wrap, 0.5f, 128},
        {"one texel", 1, TexAddress::Clamp, 0.5f, 200},
        {"two texels again, the same states", 2, TexAddress::Clamp, 0.5f, 128},
        {"one texel at the edge", 1, TexAddress::Wrap, 1.0f, 200},
        {"one texel beside a border", 1, TexAddress::Border, 1.0f, 100},
    };
    Surface9* target = useTarget(1, 1);
    PixelShader9* ps = makePixelShader(
        BlobBuilder::pixel("void dx9_main() { dx9_out_COLOR0 = texture(ps_s3, ps_c[0].xy); }")
            .output(DeclUsage::Color)
            .registers(1)
            .sampler(3));
    D3DRef<PixelShader9> owned(ps);
    // The filters are set once, before the loop, and are not touched again, so a layer that
    // changes them for a one-texel texture must bring them back by itself.
    m_device->setSamplerState(3, SamplerState::MinFilter, TexFilter::Anisotropic);
    m_device->setSamplerState(3, SamplerState::MagFilter, TexFilter::Linear);
    m_device->setSamplerState(3, SamplerState::MipFilter, TexFilter::Linear);
    m_device->setSamplerState(3, SamplerState::MaxAnisotropy, 8);
    m_device->setSamplerState(3, SamplerState::AddressV, TexAddress::Clamp);
    // Direct3D 9 numbers its address modes from 1, so 0 differs from the first case's mode and
    // makes the loop set AddressU.
    uint32_t address = 0;
    for (const Case& c : cases) {
        D3DRef<Texture9> texture;
        ASSERT_EQ(D3D_OK, m_device->createTexture(c.width, 1, 1, 0, Format::A8R8G8B8, Pool::Managed, texture.out(),
                                                  nullptr));
        LockedRect9 locked;
        ASSERT_EQ(D3D_OK, texture->lockRect(0, &locked, nullptr, 0));
        // Bytes are blue, green, red, alpha: the single texel has red 200, and the pair has red 0
        // and then red 255.
        const uint8_t one[4] = {0, 0, 200, 255}, two[8] = {0, 0, 0, 255, 0, 0, 255, 255};
        std::memcpy(locked.bits, c.width == 1 ? one : two, c.width * 4);
        ASSERT_EQ(D3D_OK, texture->unlockRect(0));
        m_device->setTexture(3, texture.get());
        // States set again only where they change: the texture alone decides the filter.
        if (c.address != address)
            m_device->setSamplerState(3, SamplerState::AddressU, c.address);
        address = c.address;
        // The coordinate comes from a constant rather than from the quad, so the sample is taken
        // at exactly u, wherever the pixel centre lies.
        const float uv[4] = {c.u, 0.5f, 0.0f, 0.0f};
        m_device->setPixelShaderConstantF(0, uv, 1);
        drawQuad(-1, 1, 1, -1, 0.5f, ps);
        m_device->setTexture(3, nullptr);
        EXPECT_NEAR(c.red, channel(readTarget(target), 0, 0, 0), 1) << c.name;
    }
}

TEST_F(D3D9PixelTest, VertexElementTypesArriveAsDirect3DDefinesThem)
{
    struct Case {
        const char* name;
        uint8_t type;
        std::vector<uint8_t> bytes;
        float expected[4];
    };
    auto shorts = [](int16_t a, int16_t b) {
        std::vector<uint8_t> out(4);
        std::memcpy(out.data(), &a, 2);
        std::memcpy(out.data() + 2, &b, 2);
        return out;
    };
    // Expected values follow from the bytes: in D3DCOLOR the third byte, 255, is red and gives
    // 1.0, and 51 / 255 gives 0.2. UBYTE4 keeps whole numbers where UBYTE4N divides by 255, and
    // SHORT2 fills the missing z and w with 0 and 1.
    const Case cases[] = {
        // D3DCOLOR bytes are B, G, R, A in memory.
        {"D3DCOLOR", DeclType::D3DColor, {0, 51, 255, 102}, {1.0f, 0.2f, 0.0f, 0.4f}},
        {"UBYTE4", DeclType::UByte4, {0, 1, 128, 255}, {0, 1, 128, 255}},
        {"UBYTE4N", DeclType::UByte4N, {0, 51, 102, 255}, {0.0f, 0.2f, 0.4f, 1.0f}},
        {"SHORT2", DeclType::Short2, shorts(-32768, 32767), {-32768, 32767, 0, 1}},
    };
    // A float target is needed because values such as -32768 and 128 would be clamped to the 0 to
    // 1 range by an 8-bit one.
    Surface9* target = useTarget(1, 1, Format::A32B32G32R32F);
    D3DRef<VertexShader9> vs(makeVertexShader(BlobBuilder::vertex("void dx9_main() {\n"
                                                                 "    dx9_out_POSITION0 = dx9_in_POSITION0;\n"
                                                                 "    dx9_out_TEXCOORD0 = dx9_in_TEXCOORD0;\n"
                                                                 "}\n")
                                                  .input(DeclUsage::Position)
                                                  .input(DeclUsage::TexCoord)
                                                  .output(DeclUsage::Position)
                                                  .output(DeclUsage::TexCoord)));
    D3DRef<PixelShader9> ps(makePixelShader(BlobBuilder::pixel("void dx9_main() { dx9_out_COLOR0 = dx9_in_TEXCOORD0; }")
                                                .input(DeclUsage::TexCoord)
                                                .output(DeclUsage::Color)));
    for (const Case& c : cases) {
        // One big triangle over the pixel; the attribute is the same at every vertex.
        struct Vertex {
            float x, y, z, w;
            // The attribute takes 4 bytes at offset 16, right after the position, as the
            // declaration below states. A case must supply at least 4 bytes.
            uint8_t attribute[4];
        };
        // The corners at 3 reach beyond the clip volume, so the triangle covers the whole square
        // from -1 to 1 without a diagonal inside it.
        Vertex v[3] = {{-1, 3, 0.5f, 1, {}}, {3, -1, 0.5f, 1, {}}, {-1, -1, 0.5f, 1, {}}};
        for (Vertex& vertex : v)
            std::memcpy(vertex.attribute, c.bytes.data(), 4);
        D3DRef<VertexBuffer9> buffer(makeVertexBuffer(v, sizeof v));
        D3DRef<VertexDeclaration9> declaration(makeDeclaration(
            {{0, 0, DeclType::Float4, 0, DeclUsage::Position, 0}, {0, 16, c.type, 0, DeclUsage::TexCoord, 0}}));
        m_device->setRenderState(RenderState::CullMode, Cull::None);
        m_device->setVertexDeclaration(declaration.get());
        m_device->setStreamSource(0, buffer.get(), 0, sizeof(Vertex));
        m_device->setVertexShader(vs.get());
        m_device->setPixelShader(ps.get());
        m_device->beginScene();
        ASSERT_EQ(D3D_OK, m_device->drawPrimitive(PrimitiveType::TriangleList, 0, 1));
        m_device->endScene();
        std::vector<float> out = readFloatTarget(target, 4);
        // Fatal, since the loop below indexes four components.
        ASSERT_EQ(4u, out.size());
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(c.expected[i], out[i], 1e-3f) << c.name << " component " << i;
        // The stream and the declaration are unbound before the local references to them end with
        // the iteration.
        m_device->setStreamSource(0, nullptr, 0, 0);
        m_device->setVertexDeclaration(nullptr);
    }
}

TEST_F(D3D9PixelTest, Color0And1ReachTargets0And1AndALargerDepthSurfaceIsLegal)
{
    Surface9* first = useTarget(64, 64);
    D3DRef<Texture9> secondTexture;
    ASSERT_EQ(D3D_OK, m_device->createTexture(64, 64, 1, Usage::RenderTarget, Format::A8R8G8B8, Pool::Default,
                                              secondTexture.out(), nullptr));
    D3DRef<Surface9> second;
    ASSERT_EQ(D3D_OK, secondTexture->getSurfaceLevel(0, second.out()));
    D3DRef<Surface9> depth;
    // The depth surface is 1024 by 1024 against targets of 64 by 64: Direct3D 9 asks only that it
    // be no smaller than the target.
    ASSERT_EQ(D3D_OK, m_device->createDepthStencilSurface(1024, 1024, Format::D24S8, MultiSample::None, 0, false,
                                                          depth.out(), nullptr));
    m_device->setRenderTarget(1, second.get());
    m_device->setDepthStencilSurface(depth.get());
    m_device->clear(0, nullptr, Clear::Target | Clear::ZBuffer, 0, 1.0f, 0);
    m_device->setRenderState(RenderState::ZEnable, 1);
    D3DRef<PixelShader9> ps(makePixelShader(BlobBuilder::pixel("void dx9_main() {\n"
                                                               "    dx9_out_COLOR0 = vec4(1.0, 0.0, 0.0, 1.0);\n"
                                                               "    dx9_out_COLOR1 = vec4(0.0, 1.0, 0.0, 1.0);\n"
                                                               "}\n")
                                                .output(DeclUsage::Color, 0)
                                                .output(DeclUsage::Color, 1)));
    drawQuad(-1, 1, 1, -1, 0.5f, ps.get());
    core::Image a = readTarget(first), b = readTarget(second.get());
    // The probes sit in opposite corners, the last pixel of one target and the first of the other.
    // The zero checks catch outputs that are swapped or sent to both targets.
    EXPECT_EQ(255, channel(a, 63, 63, 0));
    EXPECT_EQ(0, channel(a, 63, 63, 1));
    EXPECT_EQ(255, channel(b, 0, 0, 1));
    EXPECT_EQ(0, channel(b, 0, 0, 0));
    // TearDown unbinds only target 0, so the second target and the depth surface are unbound here.
    m_device->setRenderTarget(1, nullptr);
    m_device->setDepthStencilSurface(nullptr);
}

TEST_F(D3D9PixelTest, TwoSidedStencilCountsClockwiseAndCounterClockwiseFacesApart)
{
    useTarget(8, 8);
    D3DRef<Surface9> depth;
    ASSERT_EQ(D3D_OK, m_device->createDepthStencilSurface(8, 8, Format::D24S8, MultiSample::None, 0, false,
                                                          depth.out(), nullptr));
    m_device->setDepthStencilSurface(depth.get());
    // Both windings have to reach the stencil test; a culled face would leave its half at the
    // clear value.
    m_device->setRenderState(RenderState::CullMode, Cull::None);
    m_device->setRenderState(RenderState::StencilEnable, 1);
    // In this mode the plain stencil states serve clockwise faces and the Ccw ones
    // counter-clockwise faces. The two get opposite operations so that a mix-up shows.
    m_device->setRenderState(RenderState::TwoSidedStencilMode, 1);
    m_device->setRenderState(RenderState::StencilPass, StencilOp::Decr);
    m_device->setRenderState(RenderState::CcwStencilPass, StencilOp::Incr);
    struct Case {
        uint32_t clear;
        uint8_t left, right; // clockwise DECR on the left, counter-clockwise INCR on the right
    };
    // INCR and DECR wrap; the saturating ops stop at 0 and 255.
    const Case cases[] = {{5, 4, 6}, {0, 255, 1}, {255, 254, 0}};
    setColor(1, 1, 1, 1);
    for (const Case& c : cases) {
        // Each case starts from its own stencil value, and from a far depth so that the quads of
        // the case before cannot hide these.
        m_device->clear(0, nullptr, Clear::Stencil | Clear::ZBuffer, 0, 1.0f, c.clear);
        drawQuad(-1, 1, 0, -1, 0.5f, constantColorPixelShader());
        drawQuad(1, 1, 0, -1, 0.5f, constantColorPixelShader()); // mirrored: counter-clockwise
        std::vector<uint8_t> stencil(64);
        // One byte per pixel, 64 for the 8 by 8 surface, stored row by row.
        ASSERT_EQ(D3D_OK, control()->readStencil(depth.get(), stencil.data(), stencil.size()));
        // Row 3, column 1 lies in the left half, and column 6 of the same row in the right half.
        // Starting from 0, the left wraps down to 255 and the right counts up to 1.
        EXPECT_EQ(c.left, stencil[3 * 8 + 1]) << "clear " << c.clear;
        EXPECT_EQ(c.right, stencil[3 * 8 + 6]) << "clear " << c.clear;
    }
    m_device->setRenderState(RenderState::StencilPass, StencilOp::DecrSat);
    m_device->setRenderState(RenderState::CcwStencilPass, StencilOp::IncrSat);
    std::vector<uint8_t> stencil(64);
    // Decrementing from 0 tells the two kinds of operation apart: the saturating one stays at 0
    // where the wrapping one gives 255.
    m_device->clear(0, nullptr, Clear::Stencil, 0, 1.0f, 0);
    drawQuad(-1, 1, 0, -1, 0.5f, constantColorPixelShader());
    ASSERT_EQ(D3D_OK, control()->readStencil(depth.get(), stencil.data(), stencil.size()));
    EXPECT_EQ(0, stencil[3 * 8 + 1]);
    // The opposite end for the mirrored quad: 255 must stay 255, where a wrapping increment would
    // give 0.
    m_device->clear(0, nullptr, Clear::Stencil, 0, 1.0f, 255);
    drawQuad(1, 1, 0, -1, 0.5f, constantColorPixelShader());
    ASSERT_EQ(D3D_OK, control()->readStencil(depth.get(), stencil.data(), stencil.size()));
    EXPECT_EQ(255, stencil[3 * 8 + 6]);
    m_device->setDepthStencilSurface(nullptr);
}
