// Compiled shaders through the layer: the pairing of stages, the register files and their uploads,
// the program cache keyed by shader identity, vertex texture fetch and refused blobs.
#include "support/d3d9/D3D9Test.h"

#include <cstring>

using namespace d3d9;
using testing_support::BlobBuilder;
using testing_support::D3D9Test;
using testing_support::D3DRef;
using testing_support::ExpectD3D9Violation;

namespace {

// Channels are numbered in R, G, B, A order; an index other than 0, 1 or 2 yields alpha.
int channel(const core::Image& image, int x, int y, int c)
{
    core::Color p = image.getPixel(x, y);
    return c == 0 ? p.r : c == 1 ? p.g : c == 2 ? p.b : p.a;
}

BlobBuilder positionOnly(const std::string& extra = "", uint32_t registers = 0)
{
    // The extra text lands inside main after the position is copied, so it can modify the position
    // or write further outputs. The builder is returned unfinished on purpose: callers chain more
    // outputs or a sampler onto it.
    return BlobBuilder::vertex("void dx9_main() { dx9_out_POSITION0 = dx9_in_POSITION0;" + extra + " }")
        .input(DeclUsage::Position)
        .input(DeclUsage::TexCoord, 0, 2)
        .output(DeclUsage::Position)
        .registers(registers);
}

} // namespace

TEST_F(D3D9Test, APixelInputTheVertexShaderNeverWritesReadsZero)
{
    D3DRef<VertexShader9> vs(makeVertexShader(positionOnly()));
    // The shader reads TEXCOORD3, which the vertex shader does not output. Adding 1 to alpha makes
    // the expected result opaque black.
    D3DRef<PixelShader9> ps(makePixelShader(
        BlobBuilder::pixel("void dx9_main() { dx9_out_COLOR0 = dx9_in_TEXCOORD3 + vec4(0.0, 0.0, 0.0, 1.0); }")
            .input(DeclUsage::TexCoord, 3)
            .output(DeclUsage::Color)));
    // The white clear makes the red check count: 0 proves both that the quad was drawn and that
    // the unwritten input read as zero.
    m_device->clear(0, nullptr, Clear::Target | Clear::ZBuffer, colorArgb(255, 255, 255, 255), 1.0f, 0);
    drawQuad(-1, 1, 1, -1, 0.5f, ps.get(), vs.get());
    core::Image image = readTarget();
    EXPECT_EQ(0, channel(image, 10, 10, 0));
    EXPECT_EQ(255, channel(image, 10, 10, 3));
}

TEST_F(D3D9Test, RegistersSetBeforeTheShaderReachTheDrawAndOnlyItsCountIsUploaded)
{
    const float colour[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    // Both register files are filled before either shader exists, so the values must be kept by
    // the device and not by a shader.
    ASSERT_EQ(D3D_OK, m_device->setPixelShaderConstantF(2, colour, 1));
    const float offset[4] = {0.5f, 0.0f, 0.0f, 0.0f};
    ASSERT_EQ(D3D_OK, m_device->setVertexShaderConstantF(0, offset, 1));
    D3DRef<VertexShader9> vs(makeVertexShader(positionOnly(" dx9_out_POSITION0.x += vs_c[0].x;", 1)));
    D3DRef<PixelShader9> ps(
        makePixelShader(BlobBuilder::pixel("void dx9_main() { dx9_out_COLOR0 = ps_c[2]; }").registers(3).output(DeclUsage::Color)));
    // The reset comes after the shaders are created, so the counters below cover the draws alone.
    control()->resetCounters();
    m_device->clear(0, nullptr, Clear::Target | Clear::ZBuffer, 0, 1.0f, 0);
    // The quad spans x from -1 to 0 and the constant moves it to -0.5 to 0.5. On the 64-pixel
    // target that is columns 16 to 47, so 47 is lit and 48 is not.
    drawQuad(-1, 1, 0, -1, 0.5f, ps.get(), vs.get());
    core::Image image = readTarget();
    // Shifted right by a quarter of the target.
    EXPECT_EQ(0, channel(image, 10, 10, 1));
    EXPECT_EQ(255, channel(image, 20, 10, 1));
    EXPECT_EQ(255, channel(image, 47, 10, 1));
    EXPECT_EQ(0, channel(image, 48, 10, 1));
    // One upload per stage: the pixel shader takes its 3 registers and the vertex shader its 1,
    // four in total.
    EXPECT_EQ(2u, control()->counter(Counter::ConstantUploads));
    EXPECT_EQ(4u, control()->counter(Counter::ConstantRegisters));
    // Unchanged files are not uploaded again.
    drawQuad(-1, 1, 0, -1, 0.5f, ps.get(), vs.get());
    EXPECT_EQ(2u, control()->counter(Counter::ConstantUploads));
    EXPECT_EQ(1u, control()->counter(Counter::ProgramLinks));
    // Past the files.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->setVertexShaderConstantF(255, colour, 2));
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->setPixelShaderConstantF(224, colour, 1));
    EXPECT_EQ(D3D_OK, m_device->setPixelShaderConstantF(223, colour, 1));
}

// A program takes the registers written since its own last draw, whichever shader was bound when
// they were written; a reset clears the files, so every program takes its whole count again.
TEST_F(D3D9Test, ADrawUploadsTheRegistersWrittenSinceItsProgramsLastDraw)
{
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    // Register 2 is the colour; a second shader reads register 1.
    D3DRef<PixelShader9> two(
        makePixelShader(BlobBuilder::pixel("void dx9_main() { dx9_out_COLOR0 = ps_c[2]; }").registers(3).output(DeclUsage::Color)));
    // Both registers are read, but the negated register 2 cannot exceed 0 with the colours used
    // here, so the picture shows register 1 alone.
    D3DRef<PixelShader9> one(makePixelShader(
        BlobBuilder::pixel("void dx9_main() { dx9_out_COLOR0 = max(ps_c[1], -ps_c[2]); }").registers(3).output(DeclUsage::Color)));
    // With depth testing off, each quad replaces the previous one without a clear in between.
    m_device->setRenderState(RenderState::ZEnable, 0);
    // The counters restart right before the draw, so the result is the number of registers that
    // this one draw sent.
    auto draw = [&](PixelShader9* ps) {
        control()->resetCounters();
        drawQuad(-1, 1, 1, -1, 0.5f, ps);
        return control()->counter(Counter::ConstantRegisters);
    };
    auto colour = [&] {
        core::Image image = readTarget();
        return std::vector<int>{channel(image, 30, 30, 0), channel(image, 30, 30, 1), channel(image, 30, 30, 2)};
    };
    using Rgb = std::vector<int>;

    ASSERT_EQ(D3D_OK, m_device->setPixelShaderConstantF(2, red, 1));
    EXPECT_EQ(3u, draw(two.get())) << "a program's first draw takes its whole count";
    EXPECT_EQ(Rgb({255, 0, 0}), colour());
    EXPECT_EQ(0u, draw(two.get()));

    // One register past the start of the array: it lands on element 2, not element 0.
    ASSERT_EQ(D3D_OK, m_device->setPixelShaderConstantF(2, green, 1));
    EXPECT_EQ(1u, draw(two.get()));
    EXPECT_EQ(Rgb({0, 255, 0}), colour());

    // Registers written while another program draws reach the first one at its next draw.
    ASSERT_EQ(D3D_OK, m_device->setPixelShaderConstantF(1, blue, 1));
    EXPECT_EQ(3u, draw(one.get()));
    EXPECT_EQ(Rgb({0, 0, 255}), colour());
    ASSERT_EQ(D3D_OK, m_device->setPixelShaderConstantF(2, red, 1));
    EXPECT_EQ(1u, draw(one.get()));
    EXPECT_EQ(2u, draw(two.get())) << "registers 1 and 2, written since its last draw";
    EXPECT_EQ(Rgb({255, 0, 0}), colour());

    // Past the shader's count nothing is sent.
    ASSERT_EQ(D3D_OK, m_device->setPixelShaderConstantF(3, green, 1));
    EXPECT_EQ(0u, draw(two.get()));

    PresentParameters9 p = defaultParameters();
    control()->loseDevice();
    control()->allowReset();
    m_device->setPixelShader(nullptr);
    ASSERT_EQ(D3D_OK, m_device->reset(&p));
    // The reset put the render states back to their defaults, so depth testing has to be switched
    // off again.
    m_device->setRenderState(RenderState::ZEnable, 0);
    EXPECT_EQ(3u, draw(two.get())) << "the cleared file, whole";
    EXPECT_EQ(Rgb({0, 0, 0}), colour());
}

TEST_F(D3D9Test, TwoPairsShareAPixelShaderAndANewShaderAtAReleasedAddressDrawsAsItself)
{
    D3DRef<PixelShader9> ps(makePixelShader(
        BlobBuilder::pixel("void dx9_main() { dx9_out_COLOR0 = vec4(dx9_in_TEXCOORD0.xy, 0.0, 1.0); }")
            .input(DeclUsage::TexCoord, 0, 2)
            .output(DeclUsage::Color)));
    control()->resetCounters();
    m_device->clear(0, nullptr, Clear::Target | Clear::ZBuffer, 0, 1.0f, 0);
    m_device->setRenderState(RenderState::ZEnable, 0);
    drawQuad(-1, 1, 1, -1, 0.5f, ps.get()); // pass-through: u, v
    // Direct3D 9 puts pixel centres on whole coordinates, so column 48 reads u = 48 / 64, or
    // 191.25 as a byte. A half-pixel shift would give about 193 and miss the tolerance.
    EXPECT_NEAR(255 * 48 / 64.0, channel(readTarget(), 48, 0, 0), 1.0);
    // This vertex shader sends a constant (1, 0) as texture coordinate, so the same pixel shader
    // now gives red. The new pair needs a program of its own, hence 2 links.
    D3DRef<VertexShader9> fixed(makeVertexShader(positionOnly(" dx9_out_TEXCOORD0 = vec4(1.0, 0.0, 0.0, 0.0);")
                                                     .output(DeclUsage::TexCoord, 0, 2)));
    drawQuad(-1, 1, 1, -1, 0.5f, ps.get(), fixed.get());
    EXPECT_EQ(255, channel(readTarget(), 10, 0, 0));
    EXPECT_EQ(2u, control()->counter(Counter::ProgramLinks));

    // Release the pixel shader and make another; whatever its address, it draws as itself.
    m_device->setPixelShader(nullptr);
    ps.reset();
    D3DRef<PixelShader9> blue(makePixelShader(
        BlobBuilder::pixel("void dx9_main() { dx9_out_COLOR0 = vec4(0.0, 0.0, 1.0, 1.0); }").output(DeclUsage::Color)));
    drawQuad(-1, 1, 1, -1, 0.5f, blue.get(), fixed.get());
    core::Image image = readTarget();
    // A cache keyed by address could find the old pair's program, which draws red; blue 255 with
    // red 0 and a third link rule that out.
    EXPECT_EQ(255, channel(image, 10, 0, 2));
    EXPECT_EQ(0, channel(image, 10, 0, 0));
    EXPECT_EQ(3u, control()->counter(Counter::ProgramLinks));
}

TEST_F(D3D9Test, VertexTextureFetchOnStage257)
{
    D3DRef<Texture9> texture;
    ASSERT_EQ(D3D_OK, m_device->createTexture(1, 1, 1, 0, Format::R32F, Pool::Managed, texture.out(), nullptr));
    LockedRect9 locked;
    ASSERT_EQ(D3D_OK, texture->lockRect(0, &locked, nullptr, 0));
    const float lift = 0.5f;
    // The texture is a single R32F texel, so the lock needs no row stepping: four bytes are the
    // whole image.
    std::memcpy(locked.bits, &lift, 4);
    ASSERT_EQ(D3D_OK, texture->unlockRect(0));
    ASSERT_EQ(D3D_OK, m_device->setTexture(VertexSamplerFirst, texture.get()));
    // textureLod names the level explicitly because a vertex shader has no derivatives to choose
    // one from. Subtracting 0.5 from y moves the quad down 16 of the 64 rows, from rows 0 to 31 to
    // rows 16 to 47.
    D3DRef<VertexShader9> vs(makeVertexShader(
        positionOnly(" dx9_out_POSITION0.y -= textureLod(vs_s0, vec2(0.5), 0.0).x;").sampler(0)));
    D3DRef<PixelShader9> ps(makePixelShader(
        BlobBuilder::pixel("void dx9_main() { dx9_out_COLOR0 = vec4(1.0); }").output(DeclUsage::Color)));
    m_device->clear(0, nullptr, Clear::Target | Clear::ZBuffer, 0, 1.0f, 0);
    drawQuad(-1, 1, 1, 0, 0.5f, ps.get(), vs.get()); // the top half, moved down by a quarter
    core::Image image = readTarget();
    EXPECT_EQ(0, channel(image, 5, 10, 0));
    EXPECT_EQ(255, channel(image, 5, 20, 0));
    EXPECT_EQ(255, channel(image, 5, 47, 0));
    EXPECT_EQ(0, channel(image, 5, 48, 0));
    m_device->setTexture(VertexSamplerFirst, nullptr);
}

TEST_F(D3D9Test, BadBlobsAndBadGLSLAreRefused)
{
    std::vector<uint8_t> good = positionOnly().bytes();
    VertexShader9* vs = nullptr;
    PixelShader9* ps = nullptr;
    {
        ExpectD3D9Violation expected("compiled shader");
        // Three ways to spoil a blob: one byte short, one bit flipped in the middle, and an intact
        // vertex blob passed as a pixel shader.
        EXPECT_EQ(D3DERR_INVALIDCALL, m_device->createVertexShader(good.data(), good.size() - 1, &vs));
        std::vector<uint8_t> corrupt = good;
        corrupt[good.size() / 2] ^= 1;
        EXPECT_EQ(D3DERR_INVALIDCALL, m_device->createVertexShader(corrupt.data(), corrupt.size(), &vs));
        EXPECT_EQ(D3DERR_INVALIDCALL, m_device->createPixelShader(good.data(), good.size(), &ps));
    }
    // The refused calls must leave the out pointers as they were, null.
    EXPECT_EQ(nullptr, vs);
    EXPECT_EQ(nullptr, ps);
    {
        // This blob is well formed and fails later, in the GLSL compiler; the report has to carry
        // the unknown identifier.
        ExpectD3D9Violation expected("undefinedThing");
        std::vector<uint8_t> broken = BlobBuilder::pixel("void dx9_main() { dx9_out_COLOR0 = undefinedThing; }")
                                          .output(DeclUsage::Color)
                                          .bytes();
        EXPECT_EQ(D3DERR_INVALIDCALL, m_device->createPixelShader(broken.data(), broken.size(), &ps));
    }
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->createVertexShader(good.data(), good.size(), nullptr));
}

TEST_F(D3D9Test, StrictModeReportsDrawsDirect3DWouldRefuse)
{
    D3DRef<PixelShader9> ps(makePixelShader(
        BlobBuilder::pixel("void dx9_main() { dx9_out_COLOR0 = vec4(1.0); }").output(DeclUsage::Color)));
    {
        // This case has to come first: the later drawQuad binds a declaration, and the draw would
        // then no longer fail for the lack of one.
        ExpectD3D9Violation expected("without a declaration");
        m_device->beginScene();
        EXPECT_EQ(D3DERR_INVALIDCALL, m_device->drawPrimitive(PrimitiveType::TriangleList, 0, 1));
        m_device->endScene();
    }
    {
        ExpectD3D9Violation expected("primitive type");
        EXPECT_EQ(D3DERR_INVALIDCALL, m_device->drawPrimitive(PrimitiveType::Type(7), 0, 1));
    }
    {
        ExpectD3D9Violation expected("BeginScene inside a scene");
        m_device->beginScene();
        // The inner call is refused but the outer scene stays open, so a single endScene closes
        // it.
        EXPECT_EQ(D3DERR_INVALIDCALL, m_device->beginScene());
        m_device->endScene();
    }
    {
        ExpectD3D9Violation expected("sampler stage");
        // Stages 0 to 15 serve pixel shaders and 257 to 260 vertex shaders; 16 and 261 are the
        // first values past each range.
        EXPECT_EQ(D3DERR_INVALIDCALL, m_device->setSamplerState(16, SamplerState::MinFilter, TexFilter::Linear));
        EXPECT_EQ(D3DERR_INVALIDCALL, m_device->setSamplerState(261, SamplerState::MinFilter, TexFilter::Linear));
    }
    {
        ExpectD3D9Violation expected("not emulated");
        EXPECT_EQ(D3DERR_INVALIDCALL, m_device->setRenderState(RenderState::Type(171), 3)); // BLENDOP REVSUBTRACT
    }
    EXPECT_EQ(D3D_OK, m_device->setRenderState(RenderState::Type(171), 1)); // its default
    {
        ExpectD3D9Violation expected("viewport outside");
        // The viewport starts at 32 and is 64 wide, so it ends at 96 on a 64-pixel target.
        Viewport9 viewport{32, 0, 64, 64, 0.0f, 1.0f};
        EXPECT_EQ(D3DERR_INVALIDCALL, m_device->setViewport(&viewport));
    }
    {
        ExpectD3D9Violation expected("Present inside a scene");
        m_device->beginScene();
        EXPECT_EQ(D3DERR_INVALIDCALL, m_device->present(nullptr, nullptr, nullptr, nullptr));
        m_device->endScene();
    }
    {
        ExpectD3D9Violation expected("outside BeginScene");
        // drawQuad opens and closes a scene of its own and leaves its state bound, so the draw
        // after it lacks nothing but a scene.
        drawQuad(-1, 1, 1, -1, 0.5f, ps.get());
        EXPECT_EQ(D3DERR_INVALIDCALL, m_device->drawPrimitive(PrimitiveType::TriangleList, 0, 2));
    }
    {
        ExpectD3D9Violation expected("smaller than render target 0");
        D3DRef<Surface9> depth;
        ASSERT_EQ(D3D_OK, m_device->createDepthStencilSurface(16, 16, Format::D24S8, MultiSample::None, 0, false,
                                                              depth.out(), nullptr));
        // The previous depth surface is held here so that it can be bound again after the 16 x 16
        // one was refused against the 64 x 64 target.
        D3DRef<Surface9> old;
        m_device->getDepthStencilSurface(old.out());
        m_device->setDepthStencilSurface(depth.get());
        m_device->beginScene();
        EXPECT_EQ(D3DERR_INVALIDCALL, m_device->drawPrimitive(PrimitiveType::TriangleList, 0, 2));
        m_device->endScene();
        m_device->setDepthStencilSurface(old.get());
    }
    {
        ExpectD3D9Violation expected("live objects");
        D3DRef<Texture9> forgotten;
        ASSERT_EQ(D3D_OK, m_device->createTexture(4, 4, 1, 0, Format::A8R8G8B8, Pool::Managed, forgotten.out(),
                                                  nullptr));
        // Unbinding and releasing the pixel shader first leaves the texture as the object that the
        // report is about.
        m_device->setPixelShader(nullptr);
        ps.reset();
        releaseDevice();
        // The texture outlives its device and releases without GL.
    }
}
