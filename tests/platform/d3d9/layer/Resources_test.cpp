// Textures, surfaces and buffers of the layer: lock rules and strict pitches, uploads sampled back,
// read-backs, cube faces, volumes and the dynamic append pattern.
#include "support/d3d9/D3D9Test.h"

#include <cstring>

using namespace d3d9;
using testing_support::BlobBuilder;
using testing_support::D3D9Test;
using testing_support::D3DRef;
using testing_support::ExpectD3D9Violation;

namespace {

// The index here follows R, G, B, A order, while pattern() follows the byte order of A8R8G8B8.
// Comparisons therefore cross over: byte 2 of pattern() is red and goes with channel 0, byte 0 is
// blue and goes with channel 2.
int channel(const core::Image& image, int x, int y, int c)
{
    core::Color p = image.getPixel(x, y);
    return c == 0 ? p.r : c == 1 ? p.g : c == 2 ? p.b : p.a;
}

// Texel (x, y) of face f as A8R8G8B8 bytes B, G, R, A: distinct for every texel and face.
uint8_t pattern(int f, int x, int y, int c)
{
    // Blue tells the face, green the column and red the row, so a wrong value shows which of them
    // went astray. Face 1, texel (7, 6) gives 50, 113, 98, 255. The largest inputs used here, face
    // 5 and coordinate 7, give 210 and 114, still within a byte.
    const uint8_t v[4] = {uint8_t(40 * f + 10), uint8_t(16 * x + 1), uint8_t(16 * y + 2), 255};
    return v[c];
}

} // namespace

// Draws go to an 8 x 8 texture, so a full quad maps an 8 x 8 source texel for pixel and the
// read-back can be compared exactly.
class D3D9ResourceTest : public D3D9Test
{
protected:
    void SetUp() override
    {
        // The base runs first because the calls below need m_device, which this class does not
        // create itself.
        D3D9Test::SetUp();
        ASSERT_EQ(D3D_OK, m_device->createTexture(8, 8, 1, Usage::RenderTarget, Format::A8R8G8B8, Pool::Default,
                                                  m_targetTexture.out(), nullptr));
        ASSERT_EQ(D3D_OK, m_targetTexture->getSurfaceLevel(0, m_target.out()));
        ASSERT_EQ(D3D_OK, m_device->setRenderTarget(0, m_target.get()));
        // With no depth surface bound, quads overwrite the target whatever was drawn before, so
        // the tests need no clear.
        m_device->setDepthStencilSurface(nullptr);
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, so the device may be
        // absent here.
        if (m_device)
            m_device->setRenderTarget(0, nullptr);
        // The references go before the base tears down: strict mode reports objects that are still
        // alive when their device is released.
        m_target.reset();
        m_targetTexture.reset();
        D3D9Test::TearDown();
    }
    // Samples stage 0 at the target pixel's own texel: (VPOS + 0.5) / size.
    PixelShader9* texelShader(int size, uint32_t kind = SamplerKind::Texture2D, const char* lookup = nullptr)
    {
        // A given lookup replaces the whole GLSL body, and size then has no effect. Otherwise the
        // coordinate lands on a texel centre: with size 8, pixel 3 samples at 3.5 / 8 = 0.4375,
        // the middle of texel 3.
        std::string body = lookup ? std::string(lookup)
                                  : "void dx9_main() { dx9_out_COLOR0 = texture(ps_s0, (dx9_in_VPOS.xy + 0.5) / " +
                                        std::to_string(size) + ".0); }";
        return makePixelShader(
            BlobBuilder::pixel(body).input(ShaderUsage::VPos, 0, 2).output(DeclUsage::Color).sampler(0, kind));
    }

    D3DRef<Texture9> m_targetTexture;
    D3DRef<Surface9> m_target;
};

TEST_F(D3D9ResourceTest, StrictLocksArePaddedAndRowByRowCopiesRoundTrip)
{
    D3DRef<Texture9> texture;
    // Zero levels asks for the full mip chain: 8, 4, 2 and 1 texels wide, hence the 4 levels
    // expected below.
    ASSERT_EQ(D3D_OK, m_device->createTexture(8, 8, 0, 0, Format::A8R8G8B8, Pool::Managed, texture.out(), nullptr));
    EXPECT_EQ(4u, texture->getLevelCount());
    LockedRect9 locked;
    ASSERT_EQ(D3D_OK, texture->lockRect(0, &locked, nullptr, 0));
    // align(32, 64) + 64, the padding poisoned with 0xCD.
    EXPECT_EQ(128, locked.pitch);
    // A row holds 8 * 4 = 32 bytes of texels, so byte 32 is the first of the padding and byte 127
    // the last.
    EXPECT_EQ(0xCD, static_cast<uint8_t*>(locked.bits)[32]);
    EXPECT_EQ(0xCD, static_cast<uint8_t*>(locked.bits)[127]);
    // Rows are locked.pitch bytes apart, not 32. A single tight copy of the image would put row 1
    // into the padding of row 0, and the sampled result would show it.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            for (int c = 0; c < 4; ++c)
                static_cast<uint8_t*>(locked.bits)[y * locked.pitch + x * 4 + c] = pattern(0, x, y, c);
    {
        // The refused second lock leaves the first one in force, which is why the unlock after
        // this scope still succeeds.
        ExpectD3D9Violation expected("already locked");
        LockedRect9 again;
        EXPECT_EQ(D3DERR_INVALIDCALL, texture->lockRect(0, &again, nullptr, 0));
    }
    ASSERT_EQ(D3D_OK, texture->unlockRect(0));
    // Nothing is locked any more, so a second unlock is refused. The lock after it names level 4,
    // one past the last of levels 0 to 3.
    EXPECT_EQ(D3DERR_INVALIDCALL, texture->unlockRect(0));
    EXPECT_EQ(D3DERR_INVALIDCALL, texture->lockRect(4, &locked, nullptr, 0));

    D3DRef<PixelShader9> ps(texelShader(8));
    m_device->setTexture(0, texture.get());
    // The corners (-1, 1) and (1, -1) span the whole target, so each of the 64 pixels receives its
    // own texel.
    drawQuad(-1, 1, 1, -1, 0.5f, ps.get());
    m_device->setTexture(0, nullptr);
    core::Image image = readTarget(m_target.get());
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // Red carries the row and green the column, so a flipped or transposed upload fails
            // here as well as one with a wrong stride.
            ASSERT_EQ(pattern(0, x, y, 2), channel(image, x, y, 0)) << x << ", " << y;
            ASSERT_EQ(pattern(0, x, y, 1), channel(image, x, y, 1)) << x << ", " << y;
            ASSERT_EQ(pattern(0, x, y, 0), channel(image, x, y, 2)) << x << ", " << y;
        }
}

TEST_F(D3D9ResourceTest, StrictPitchesForEveryFormat)
{
    struct Case {
        Format::Type format;
        uint32_t width;
        int pitch;
    };
    // The expected pitch is the row size rounded up to 64, plus 64. Five A32B32G32R32F texels take
    // 80 bytes, giving 128 + 64 = 192, while five A8R8G8B8 texels take 20 and give 64 + 64 = 128.
    // For the DXT formats a row is a row of 4 x 4 blocks: 8 texels of DXT5 are two blocks of 16
    // bytes, so 32 bytes and again 128.
    const Case cases[] = {
        {Format::A8R8G8B8, 5, 128},       {Format::A8, 5, 128},      {Format::A16B16G16R16F, 5, 128},
        {Format::A32B32G32R32F, 5, 192},  {Format::R16F, 40, 192},   {Format::DXT1, 8, 128},
        {Format::DXT5, 8, 128},           {Format::G16R16, 5, 128},
    };
    for (const Case& c : cases) {
        D3DRef<Texture9> texture;
        ASSERT_EQ(D3D_OK, m_device->createTexture(c.width, 8, 1, 0, c.format, Pool::Managed, texture.out(), nullptr));
        LockedRect9 locked;
        ASSERT_EQ(D3D_OK, texture->lockRect(0, &locked, nullptr, 0));
        EXPECT_EQ(c.pitch, locked.pitch) << "format " << c.format;
        EXPECT_EQ(D3D_OK, texture->unlockRect(0));
    }
    D3DRef<CubeTexture9> cube;
    ASSERT_EQ(D3D_OK, m_device->createCubeTexture(4, 1, 0, Format::A8R8G8B8, Pool::Managed, cube.out(), nullptr));
    LockedRect9 face;
    ASSERT_EQ(D3D_OK, cube->lockRect(CubeFace::NegativeZ, 0, &face, nullptr, 0));
    EXPECT_EQ(128, face.pitch);
    EXPECT_EQ(D3D_OK, cube->unlockRect(CubeFace::NegativeZ, 0));
    // Faces run from 0 to 5, so 6 is the first value out of range.
    EXPECT_EQ(D3DERR_INVALIDCALL, cube->lockRect(CubeFace::Type(6), 0, &face, nullptr, 0));
    D3DRef<VolumeTexture9> volume;
    ASSERT_EQ(D3D_OK, m_device->createVolumeTexture(4, 4, 4, 1, 0, Format::A8R8G8B8, Pool::Managed, volume.out(),
                                                    nullptr));
    LockedBox9 box;
    ASSERT_EQ(D3D_OK, volume->lockBox(0, &box, nullptr, 0));
    // Four texels take 16 bytes, so a row is padded to 128. A slice is its 4 rows, 4 * 128 = 512,
    // with no padding of its own.
    EXPECT_EQ(128, box.rowPitch);
    EXPECT_EQ(512, box.slicePitch);
    EXPECT_EQ(D3D_OK, volume->unlockBox(0));
}

TEST_F(D3D9ResourceTest, DefaultPoolLocksFollowTheUsage)
{
    LockedRect9 locked;
    // A default-pool texture needs Usage::Dynamic to be lockable: the render target and the plain
    // texture are refused, the dynamic one below is accepted.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_targetTexture->lockRect(0, &locked, nullptr, 0));
    D3DRef<Texture9> plain;
    ASSERT_EQ(D3D_OK, m_device->createTexture(4, 4, 1, 0, Format::A8, Pool::Default, plain.out(), nullptr));
    EXPECT_EQ(D3DERR_INVALIDCALL, plain->lockRect(0, &locked, nullptr, 0));
    D3DRef<Texture9> dynamic;
    ASSERT_EQ(D3D_OK, m_device->createTexture(4, 4, 1, Usage::Dynamic, Format::A8, Pool::Default, dynamic.out(),
                                              nullptr));
    ASSERT_EQ(D3D_OK, dynamic->lockRect(0, &locked, nullptr, Lock::Discard));
    // New DEFAULT-pool contents are poisoned in strict mode.
    EXPECT_EQ(0xFF, static_cast<uint8_t*>(locked.bits)[0]);
    EXPECT_EQ(D3D_OK, dynamic->unlockRect(0));
    // Bad arguments.
    D3DRef<Texture9> bad;
    // Each of these calls spoils one argument of an otherwise valid 4 x 4 A8 request, so the
    // refusal can be traced to it: width, format, levels, width again, pool and the out pointer.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->createTexture(0, 4, 1, 0, Format::A8, Pool::Managed, bad.out(), nullptr));
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->createTexture(4, 4, 1, 0, Format::Type(50), Pool::Managed, bad.out(), nullptr));
    // A 4 x 4 texture has levels of 4, 2 and 1 texels, so a fourth level cannot exist.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->createTexture(4, 4, 4, 0, Format::A8, Pool::Managed, bad.out(), nullptr));
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->createTexture(1u << 20, 4, 1, 0, Format::A8, Pool::Managed, bad.out(),
                                                          nullptr));
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->createTexture(4, 4, 1, 0, Format::A8, Pool::Type(7), bad.out(), nullptr));
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->createTexture(4, 4, 1, 0, Format::A8, Pool::Managed, nullptr, nullptr));
}

TEST_F(D3D9ResourceTest, UpdateTextureAndRenderTargetDataOfFloatTargets)
{
    D3DRef<Texture9> system;
    ASSERT_EQ(D3D_OK, m_device->createTexture(8, 8, 1, 0, Format::A8R8G8B8, Pool::SystemMem, system.out(), nullptr));
    LockedRect9 locked;
    ASSERT_EQ(D3D_OK, system->lockRect(0, &locked, nullptr, 0));
    // Face 1 of the pattern gives blue 50 instead of the 10 of face 0. The copy goes by the pitch,
    // as system-memory locks are read with their own stride too.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            for (int c = 0; c < 4; ++c)
                static_cast<uint8_t*>(locked.bits)[y * locked.pitch + x * 4 + c] = pattern(1, x, y, c);
    ASSERT_EQ(D3D_OK, system->unlockRect(0));
    D3DRef<Texture9> device;
    ASSERT_EQ(D3D_OK, m_device->createTexture(8, 8, 1, 0, Format::A8R8G8B8, Pool::Default, device.out(), nullptr));
    // The source is the first argument and the destination the second. A default-pool texture
    // without Usage::Dynamic cannot be locked, so this is how its texels get filled; the reversed
    // call below is refused.
    ASSERT_EQ(D3D_OK, m_device->updateTexture(system.get(), device.get()));
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->updateTexture(device.get(), system.get()));
    D3DRef<PixelShader9> ps(texelShader(8));
    m_device->setTexture(0, device.get());
    drawQuad(-1, 1, 1, -1, 0.5f, ps.get());
    m_device->setTexture(0, nullptr);
    core::Image image = readTarget(m_target.get());
    // The probe sits off the diagonal on purpose: red is 16 * 6 + 2 = 98 and green 16 * 7 + 1 =
    // 113, whereas swapped axes would give 114 and 97.
    EXPECT_EQ(pattern(1, 7, 6, 2), channel(image, 7, 6, 0));
    EXPECT_EQ(pattern(1, 7, 6, 1), channel(image, 7, 6, 1));

    // Float targets come back in their stored layout.
    const struct {
        Format::Type format;
        int channels;
    } targets[] = {{Format::G16R16F, 2}, {Format::A16B16G16R16F, 4}, {Format::R32F, 1}};
    // Two of the values lie outside 0 to 1, so a clamp anywhere on the way would turn -2.0 into 0
    // and 3.5 into 1. The four values are exact in half floats as well, so the 16-bit formats lose
    // nothing.
    D3DRef<PixelShader9> colour(makePixelShader(
        BlobBuilder::pixel("void dx9_main() { dx9_out_COLOR0 = vec4(0.25, -2.0, 3.5, 0.75); }").output(DeclUsage::Color)));
    const float expected[4] = {0.25f, -2.0f, 3.5f, 0.75f};
    for (const auto& t : targets) {
        D3DRef<Texture9> texture;
        ASSERT_EQ(D3D_OK, m_device->createTexture(8, 8, 1, Usage::RenderTarget, t.format, Pool::Default,
                                                  texture.out(), nullptr));
        D3DRef<Surface9> surface;
        ASSERT_EQ(D3D_OK, texture->getSurfaceLevel(0, surface.out()));
        m_device->setRenderTarget(0, surface.get());
        drawQuad(-1, 1, 1, -1, 0.5f, colour.get());
        std::vector<float> values = readFloatTarget(surface.get(), t.channels);
        // The values come back tightly packed, 64 pixels times the channel count. The last pixel
        // starts at 63 * channels, index 252 for four channels, and would be missed if row padding
        // were left in.
        ASSERT_EQ(size_t(64 * t.channels), values.size());
        for (int c = 0; c < t.channels; ++c)
            EXPECT_FLOAT_EQ(expected[c], values[size_t(63 * t.channels + c)]) << "format " << t.format;
    }
    // The last float surface is still bound although the loop's own references to it are gone; the
    // fixture's target takes its place again.
    m_device->setRenderTarget(0, m_target.get());
    // Sizes and formats must match.
    D3DRef<Surface9> wrong;
    // Just the size differs here, 4 x 4 against the 8 x 8 target; the format is the same.
    ASSERT_EQ(D3D_OK, m_device->createOffscreenPlainSurface(4, 4, Format::A8R8G8B8, Pool::SystemMem, wrong.out(),
                                                            nullptr));
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->getRenderTargetData(m_target.get(), wrong.get()));
}

TEST_F(D3D9ResourceTest, CubeFacesFollowDirect3DsFaceTable)
{
    D3DRef<CubeTexture9> cube;
    ASSERT_EQ(D3D_OK, m_device->createCubeTexture(2, 1, 0, Format::A8R8G8B8, Pool::Managed, cube.out(), nullptr));
    for (int f = 0; f < 6; ++f) {
        LockedRect9 locked;
        ASSERT_EQ(D3D_OK, cube->lockRect(CubeFace::Type(f), 0, &locked, nullptr, 0));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                for (int c = 0; c < 4; ++c)
                    static_cast<uint8_t*>(locked.bits)[y * locked.pitch + x * 4 + c] = pattern(f, x, y, c);
        ASSERT_EQ(D3D_OK, cube->unlockRect(CubeFace::Type(f), 0));
    }
    // Pixel i of the 8 x 8 target looks along direction table[i]: face, texel (s, t) expected.
    struct Probe {
        // x, y, z is the lookup direction; face, s and t name the texel whose pattern must come
        // back.
        float x, y, z;
        int face, s, t;
    };
    // With a major axis of length 1, a minor component maps to (v + 1) / 2. For (1, 0.5, 0.5) on
    // +X, s and t are both -0.5, giving 0.25 and so texel (0, 0) of the 2 x 2 face. The 0.5
    // components lead to 0.25 or 0.75, the texel centres, so filtering cannot mix neighbours.
    const Probe probes[] = {
        {1, 0.5f, 0.5f, 0, 0, 0},   // +X: s = -z, t = -y
        {1, -0.5f, -0.5f, 0, 1, 1}, {-1, 0.5f, 0.5f, 1, 1, 0}, // -X: s = z, t = -y
        {0.5f, 1, 0.5f, 2, 1, 1},   // +Y: s = x, t = z
        {0.5f, -1, 0.5f, 3, 1, 0},  // -Y: s = x, t = -z
        {0.5f, 0.5f, 1, 4, 1, 0},   // +Z: s = x, t = -y
        {0.5f, 0.5f, -1, 5, 0, 0},  // -Z: s = -x, t = -y
    };
    std::string body = "const vec3 dirs[7] = vec3[7](";
    // std::to_string writes a float with six decimals, so 1 becomes 1.000000 and stays a
    // floating-point literal in GLSL. The last entry closes the array instead of adding a comma.
    for (size_t i = 0; i < 7; ++i)
        body += "vec3(" + std::to_string(probes[i].x) + ", " + std::to_string(probes[i].y) + ", " +
                std::to_string(probes[i].z) + ")" + (i < 6 ? ", " : ");\n");
    // The target has 8 columns but there are 7 directions; min() keeps column 7 inside the array.
    body += "void dx9_main() { int i = int(dx9_in_VPOS.x); dx9_out_COLOR0 = texture(ps_s0, dirs[min(i, 6)]); }";
    D3DRef<PixelShader9> ps(texelShader(8, SamplerKind::Cube, body.c_str()));
    m_device->setTexture(0, cube.get());
    drawQuad(-1, 1, 1, -1, 0.5f, ps.get());
    m_device->setTexture(0, nullptr);
    core::Image image = readTarget(m_target.get());
    for (int i = 0; i < 7; ++i) {
        const Probe& p = probes[i];
        // Blue identifies the face, green s and red t. Row 0 is enough, since the direction
        // depends on the column alone.
        EXPECT_EQ(pattern(p.face, p.s, p.t, 0), channel(image, i, 0, 2)) << "probe " << i;
        EXPECT_EQ(pattern(p.face, p.s, p.t, 1), channel(image, i, 0, 1)) << "probe " << i;
        EXPECT_EQ(pattern(p.face, p.s, p.t, 2), channel(image, i, 0, 0)) << "probe " << i;
    }
}

TEST_F(D3D9ResourceTest, ACompressedVolumeIsDecodedAtUpload)
{
    D3DRef<VolumeTexture9> volume;
    // At 4 x 4 x 2, DXT1 needs one 8-byte block for each of the two slices.
    ASSERT_EQ(D3D_OK, m_device->createVolumeTexture(4, 4, 2, 1, 0, Format::DXT1, Pool::Managed, volume.out(), nullptr));
    LockedBox9 box;
    ASSERT_EQ(D3D_OK, volume->lockBox(0, &box, nullptr, 0));
    // One block per slice: colour 0 of each (RGB565) fills it (indices 0).
    const uint16_t colours[2] = {0xF800, 0x07E0}; // red, green
    for (int z = 0; z < 2; ++z) {
        // Slices are slicePitch bytes apart, not 8, because the strict padding applies to block
        // rows too.
        uint8_t* block = static_cast<uint8_t*>(box.bits) + z * box.slicePitch;
        std::memset(block, 0, 8);
        // The block stores colour 0 low byte first: 0xF800 becomes 0x00, 0xF8. Colour 1 stays 0
        // from the memset, and since colour 0 is the larger, the block uses the opaque mode.
        block[0] = uint8_t(colours[z]);
        block[1] = uint8_t(colours[z] >> 8);
    }
    ASSERT_EQ(D3D_OK, volume->unlockBox(0));
    // The depths 0.25 and 0.75 are the centres of the two slices, so the left half of the target
    // shows slice 0 and the right half slice 1 without blending.
    D3DRef<PixelShader9> ps(texelShader(8, SamplerKind::Volume,
                                        "void dx9_main() { dx9_out_COLOR0 = texture(ps_s0, vec3(0.5, 0.5, "
                                        "dx9_in_VPOS.x < 4.0 ? 0.25 : 0.75)); }"));
    m_device->setTexture(0, volume.get());
    drawQuad(-1, 1, 1, -1, 0.5f, ps.get());
    m_device->setTexture(0, nullptr);
    core::Image image = readTarget(m_target.get());
    EXPECT_EQ(255, channel(image, 1, 1, 0));
    EXPECT_EQ(0, channel(image, 1, 1, 1));
    EXPECT_EQ(0, channel(image, 6, 1, 0));
    EXPECT_EQ(255, channel(image, 6, 1, 1));
}

TEST_F(D3D9ResourceTest, DynamicAppendsDrawTheLastData)
{
    // The append pattern of a 1000-byte stream buffer: NOOVERWRITE while it fits, DISCARD at the wrap.
    D3DRef<VertexBuffer9> buffer;
    ASSERT_EQ(D3D_OK, m_device->createVertexBuffer(1000, Usage::Dynamic | Usage::WriteOnly, 0, Pool::Default,
                                                   buffer.out(), nullptr));
    D3DRef<VertexDeclaration9> declaration(makeDeclaration({{0, 0, DeclType::Float4, 0, DeclUsage::Position, 0},
                                                            {0, 16, DeclType::Float2, 0, DeclUsage::TexCoord, 0}}));
    D3DRef<PixelShader9> ps(makePixelShader(BlobBuilder::pixel("void dx9_main() { dx9_out_COLOR0 = vec4(dx9_in_TEXCOORD0.xy, 0.0, 1.0); }")
                                                .input(DeclUsage::TexCoord, 0, 2)
                                                .output(DeclUsage::Color)));
    m_device->setRenderState(RenderState::CullMode, Cull::None);
    uint32_t position = 0;
    // Four values are what it takes to reach the wrap: the appends start at 0, 288 and 576, and
    // the fourth would end at 864 + 288 = 1152, past 1000, so it goes back to 0 with Discard.
    const float values[] = {0.2f, 0.4f, 0.6f, 0.8f};
    for (float value : values) {
        // 3 vertices of 24 bytes, padded to 288 bytes per append.
        const uint32_t bytes = 288;
        // NoOverwrite promises that bytes used by earlier draws stay untouched, which holds
        // because position has moved past them.
        uint32_t flags = Lock::NoOverwrite;
        if (position + bytes > 1000) {
            position = 0;
            flags = Lock::Discard;
        }
        void* p = nullptr;
        ASSERT_EQ(D3D_OK, buffer->lock(position, bytes, &p, flags));
        // One triangle reaching to 3 on both axes covers the whole target. The value travels in
        // the texture coordinate and comes out in red and green.
        float v[3][6] = {{-1, 3, 0.5f, 1, value, value}, {3, -1, 0.5f, 1, value, value}, {-1, -1, 0.5f, 1, value, value}};
        std::memcpy(p, v, sizeof v);
        ASSERT_EQ(D3D_OK, buffer->unlock());
        m_device->setVertexDeclaration(declaration.get());
        // The append position is the stream offset, so the draw starts at vertex 0.
        m_device->setStreamSource(0, buffer.get(), position, 24);
        m_device->setVertexShader(passThroughVertexShader());
        m_device->setPixelShader(ps.get());
        m_device->beginScene();
        ASSERT_EQ(D3D_OK, m_device->drawPrimitive(PrimitiveType::TriangleList, 0, 1));
        m_device->endScene();
        position += bytes;
        // The next draw covers the same pixels, so stale data would show the previous value: 51
        // instead of 102 at the second append.
        EXPECT_NEAR(value * 255, channel(readTarget(m_target.get()), 3, 3, 0), 1.0);
    }
    void* p = nullptr;
    // 900 + 200 = 1100 runs past the 1000 bytes. The lock after it has a valid range but no
    // pointer to fill.
    EXPECT_EQ(D3DERR_INVALIDCALL, buffer->lock(900, 200, &p, 0));
    EXPECT_EQ(D3DERR_INVALIDCALL, buffer->lock(0, 0, nullptr, 0));
    // A stream that reaches past its buffer is refused at draw time.
    m_device->setStreamSource(0, buffer.get(), 960, 24);
    m_device->beginScene();
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->drawPrimitive(PrimitiveType::TriangleList, 0, 1));
    m_device->endScene();
    m_device->setStreamSource(0, nullptr, 0, 0);
}

TEST_F(D3D9ResourceTest, IndexedDrawsUseTheBaseVertexAndCheckTheIndexCount)
{
    // The first three vertices collapse to one point and cover nothing, so a draw that ignored the
    // base vertex would leave the target without the expected colour.
    float v[6][6] = {{0, 0, 0, 1, 0, 0},        {0, 0, 0, 1, 0, 0},         {0, 0, 0, 1, 0, 0},
                     {-1, 3, 0.5f, 1, 1, 0.5f}, {3, -1, 0.5f, 1, 1, 0.5f},  {-1, -1, 0.5f, 1, 1, 0.5f}};
    D3DRef<VertexBuffer9> buffer(makeVertexBuffer(v, sizeof v));
    const uint16_t indices[3] = {0, 1, 2};
    D3DRef<IndexBuffer9> index(makeIndexBuffer(indices, 3));
    D3DRef<VertexDeclaration9> declaration(makeDeclaration({{0, 0, DeclType::Float4, 0, DeclUsage::Position, 0},
                                                            {0, 16, DeclType::Float2, 0, DeclUsage::TexCoord, 0}}));
    D3DRef<PixelShader9> ps(makePixelShader(BlobBuilder::pixel("void dx9_main() { dx9_out_COLOR0 = vec4(dx9_in_TEXCOORD0.xy, 0.0, 1.0); }")
                                                .input(DeclUsage::TexCoord, 0, 2)
                                                .output(DeclUsage::Color)));
    m_device->setRenderState(RenderState::CullMode, Cull::None);
    m_device->setVertexDeclaration(declaration.get());
    m_device->setStreamSource(0, buffer.get(), 0, 24);
    m_device->setIndices(index.get());
    m_device->setVertexShader(passThroughVertexShader());
    m_device->setPixelShader(ps.get());
    m_device->beginScene();
    // Base vertex 3 turns indices 0, 1, 2 into vertices 3, 4, 5, the triangle that covers the
    // target.
    ASSERT_EQ(D3D_OK, m_device->drawIndexedPrimitive(PrimitiveType::TriangleList, 3, 0, 3, 0, 1));
    // Starting at index 1, a triangle needs indices 1 to 3, but the buffer ends at 2. With base
    // vertex 4 in the next call the vertices would be 4 to 6, and the stream ends at 5.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->drawIndexedPrimitive(PrimitiveType::TriangleList, 3, 0, 3, 1, 1));
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->drawIndexedPrimitive(PrimitiveType::TriangleList, 4, 0, 3, 0, 1));
    m_device->endScene();
    core::Image image = readTarget(m_target.get());
    EXPECT_EQ(255, channel(image, 2, 2, 0));
    // 0.5 * 255 is 127.5, so either rounding is accepted.
    EXPECT_NEAR(128, channel(image, 2, 2, 1), 1);
    m_device->setIndices(nullptr);
    m_device->setStreamSource(0, nullptr, 0, 0);
}
