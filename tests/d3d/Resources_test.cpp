/*
 * Runs the Direct3D layer's resource classes against a fake Direct3D 9 whose state lives in a
 * FakeWorld. A test sets the world's switches to make formats or creations fail, calls the layer,
 * then reads back what reached the fake: its log, buffer locks, sampler states and last vertex
 * declaration. The other half of the checks is the device's count of lost-device handlers, which
 * shows which resources registered themselves. Resources take no device argument, so the fixture
 * must have built one before a test creates any. The shader macro test at the end needs neither
 * world nor device.
 */
#include "core/src/Exception"
#include "d3d/Buffers.h"
#include "d3d/Device.h"
#include "d3d/Direct3D.h"
#include "d3d/RenderTargetFormat.h"
#include "d3d/Sampler.h"
#include "d3d/ShaderMacros.h"
#include "d3d/Surfaces.h"
#include "d3d/Textures.h"
#include "d3d/VertexDeclaration.h"
#include "support/Messages.h"
#include "support/d3d/FakeD3D9.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using testing_support::messageOf;

using testing_support::FakeWorld;

// Gives each test a fresh world, so switches, logs and handler counts never carry over from one
// test to the next.
class ResourcesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Direct3D comes first because it brings in the fake through its loader options; the
        // Device after it isn't handed either object.
        d3d = std::make_unique<d3d::Direct3D>(testing_support::fakeLoaderOptions(world));
        device = std::make_unique<d3d::Device>(nullptr, 64, 64, 0, d3d::Device::Windowed);
    }

    // Declared first so that it is destroyed last: the device goes, then Direct3D, then the world
    // both were built on.
    FakeWorld world;
    std::unique_ptr<d3d::Direct3D> d3d;
    std::unique_ptr<d3d::Device> device;
};

TEST_F(ResourcesTest, OnlyDefaultPoolResourcesRegister)
{
    // Managed is asked for, but the render target usage overrides it: the texture reports the
    // default pool and the creation call carries pool 0.
    d3d::Texture2D target(8, 8, 1, d3d9::Format::A8R8G8B8, d3d9::Usage::RenderTarget, d3d9::Pool::Managed);
    EXPECT_EQ(target.getPool(), d3d9::Pool::Default);
    EXPECT_EQ(world.countOf("CreateTexture usage 1 pool 0"), 1);
    EXPECT_EQ(device->getDeviceLostHandlerCount(), 1);
    {
        d3d::Texture2D managed(8, 8, 0, d3d9::Format::A8R8G8B8, 0, d3d9::Pool::Managed);
        d3d::TextureCube managedCube(8, 1, d3d9::Format::A8R8G8B8, 0, d3d9::Pool::Managed);
        d3d::VertexBuffer staticBuffer(64, 0);
        d3d::IndexBuffer staticIndices(6, 0, false);
        // Still only target's registration: managed textures and buffers without the dynamic flag
        // add none.
        EXPECT_EQ(device->getDeviceLostHandlerCount(), 1);
        d3d::TextureCube cube(8, 1, d3d9::Format::A8R8G8B8, 0, d3d9::Pool::Default);
        d3d::VertexBuffer dynamicBuffer(64, d3d::BufferDynamic);
        d3d::IndexBuffer dynamicIndices(6, d3d::BufferDynamic, true);
        // The default-pool cube and the two dynamic buffers add one each: 1 + 3 = 4.
        EXPECT_EQ(device->getDeviceLostHandlerCount(), 4);
    }
    // Destroying the three takes their handlers away again; a handler left behind would refer to a
    // dead object.
    EXPECT_EQ(device->getDeviceLostHandlerCount(), 1);
}

// A constructor whose creation fails leaves no registration and no layer object behind.
TEST_F(ResourcesTest, FailingConstructorsLeaveNothingBehind)
{
    world.failingFormats = {d3d9::Format::G16R16};
    // Taken after the fixture has made its own objects, so the checks below compare against this
    // number and not against zero.
    const int live = world.live;
    struct Case
    {
        std::function<void()> construct;
        const char* message;
    };
    // Each entry builds a temporary with the failing format, and the message must name the
    // creation call that failed and its result code.
    const Case cases[] = {
        {[] { d3d::SwapChain(nullptr, 8, 8, 0, d3d9::Format::G16R16); },
         "D3DError - CreateAdditionalSwapChain failed: D3DERR_INVALIDCALL"},
        {[] { d3d::DepthBuffer(8, 8, 0, d3d9::Format::G16R16, 0); },
         "D3DError - CreateDepthStencilSurface failed: D3DERR_INVALIDCALL"},
        {[] { d3d::Texture2D(8, 8, 1, d3d9::Format::G16R16, d3d9::Usage::RenderTarget, d3d9::Pool::Default); },
         "D3DError - CreateTexture failed: D3DERR_INVALIDCALL"},
        {[] { d3d::TextureCube(8, 1, d3d9::Format::G16R16, d3d9::Usage::RenderTarget, d3d9::Pool::Default); },
         "D3DError - CreateCubeTexture failed: D3DERR_INVALIDCALL"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(messageOf(c.construct), c.message);
        // Nothing else in this test registers, so zero means the failed constructor took back any
        // registration it had made.
        EXPECT_EQ(device->getDeviceLostHandlerCount(), 0) << c.message;
        EXPECT_EQ(world.live, live) << c.message;
    }
    // Vertex buffers have no format to put in failingFormats, hence a switch of their own, which
    // yields a different result code.
    world.failVertexBuffers = true;
    EXPECT_EQ(messageOf([] { d3d::VertexBuffer(64, d3d::BufferDynamic); }),
              "D3DError - CreateVertexBuffer() failed: D3DERR_OUTOFVIDEOMEMORY");
    EXPECT_EQ(device->getDeviceLostHandlerCount(), 0);
}

TEST_F(ResourcesTest, LockRectHandsOutTheLayersPitch)
{
    d3d::Texture2D texture(4, 4, 1, d3d9::Format::A8R8G8B8, 0, d3d9::Pool::Managed);
    d3d9::LockedRect9 locked = texture.lockRect(0);
    // A row of four 32-bit pixels is only 16 bytes, so 320 can't come from the width. Callers must
    // step from row to row by the returned pitch.
    EXPECT_EQ(locked.pitch, 320);
    EXPECT_NE(locked.bits, nullptr);
    texture.unlockRect(0);
}

// Appends follow one another until one doesn't fit. In 1000 bytes, 600 go to offset 0 and 300 to
// offset 600; the next 200 would end at 1100, so they restart at 0. NoOverwrite promises that data
// already in use stays untouched, while Discard at the wrap asks for fresh memory, since the old
// start may still be in use.
TEST_F(ResourcesTest, AppendsFillTheBufferFrontToBackAndRestartAtTheWrap)
{
    d3d::VertexBuffer buffer(1000, d3d::BufferDynamic);
    EXPECT_EQ(world.countOf("CreateVertexBuffer 1000 usage 0x208 pool 0"), 1);
    struct Case
    {
        int bytes;
        uint32_t offset;
        uint32_t flags;
    };
    const Case cases[] = {
        {600, 0, d3d9::Lock::NoOverwrite},
        {300, 600, d3d9::Lock::NoOverwrite},
        {200, 0, d3d9::Lock::Discard},
    };
    for (const Case& c : cases) {
        // Emptied for each append so that the size check proves one append makes exactly one lock.
        world.bufferLocks.clear();
        ASSERT_NE(buffer.lockAppend(c.bytes), nullptr);
        EXPECT_EQ(buffer.getLockedOffset(), int(c.offset));
        buffer.unlock();
        // The offset is only meaningful while locked; unlock() sets it back to 0.
        EXPECT_EQ(buffer.getLockedOffset(), 0);
        ASSERT_EQ(world.bufferLocks.size(), 1u);
        EXPECT_EQ(world.bufferLocks[0].offset, c.offset) << c.bytes;
        EXPECT_EQ(world.bufferLocks[0].size, uint32_t(c.bytes));
        EXPECT_EQ(world.bufferLocks[0].flags, c.flags) << c.bytes;
    }
    world.bufferLocks.clear();
    // One byte more than the whole buffer can't fit even after a wrap, so the result is null, no
    // lock is made and the buffer stays unlocked. Callers must check for null.
    EXPECT_EQ(buffer.lockAppend(1001), nullptr);
    EXPECT_TRUE(world.bufferLocks.empty());
    EXPECT_FALSE(buffer.isLocked());

    // A whole lock of a dynamic buffer discards it.
    buffer.lock(0);
    // The caller passed 0, so the Discard flag was added by the buffer itself.
    EXPECT_EQ(world.bufferLocks.back().flags, uint32_t(d3d9::Lock::Discard));
    EXPECT_EQ(world.bufferLocks.back().size, 1000u);
    buffer.unlock();
}

TEST_F(ResourcesTest, IndexBuffersChooseTheirFormatAndSize)
{
    // Covers both index widths: six 32-bit indices take 24 bytes and six 16-bit ones 12. With no
    // flags the usage is 0x8; the two flags here add 0x240, and the dynamic buffer moves from pool
    // 1 to pool 0.
    d3d::IndexBuffer wide(6, d3d::BufferDynamic | d3d::BufferPointSprites, true);
    d3d::IndexBuffer narrow(6, 0, false);
    EXPECT_TRUE(wide.is32Bit());
    EXPECT_FALSE(narrow.is32Bit());
    EXPECT_EQ(world.countOf("CreateIndexBuffer 24 usage 0x248 format 102 pool 0"), 1);
    EXPECT_EQ(world.countOf("CreateIndexBuffer 12 usage 0x8 format 101 pool 1"), 1);
    world.bufferLocks.clear();
    void* data = narrow.lock(0);
    EXPECT_EQ(data, narrow.getLockedData());
    EXPECT_TRUE(narrow.isLocked());
    EXPECT_EQ(world.bufferLocks.back().size, 12u);
    // Unlike a dynamic buffer, a static one passes the flags 0 through and keeps its contents.
    EXPECT_EQ(world.bufferLocks.back().flags, 0u);
    narrow.unlock();
    EXPECT_FALSE(narrow.isLocked());
}

TEST_F(ResourcesTest, DeclarationsComputeOffsetsStridesAndUsageIndices)
{
    using T = d3d::VertexElementType;
    using U = d3d::VertexElementUsage;
    d3d::VertexDeclaration declaration;
    // addElement() returns the size of the added element, not its offset. Offsets are running sums
    // per stream: in stream 0, 12 + 4 + 4 puts the elements at 0, 12 and 16 and gives a stride of
    // 20.
    EXPECT_EQ(declaration.addElement(0, T::Float3, U::Position), 12);
    EXPECT_EQ(declaration.addElement(0, T::UByte4, U::Normal), 4);
    EXPECT_EQ(declaration.addElement(0, T::Short2, U::TexCoord), 4);
    EXPECT_EQ(declaration.addElement(1, T::Float2, U::TexCoord), 8);
    EXPECT_EQ(declaration.addElement(1, T::Color, U::Color), 4);
    EXPECT_EQ(declaration.getStride(0), 20);
    EXPECT_EQ(declaration.getStride(1), 12);
    EXPECT_EQ(declaration.getElementOffset(0, U::Position), 0);
    EXPECT_EQ(declaration.getElementOffset(0, U::Normal), 12);
    EXPECT_EQ(declaration.getElementOffset(0, U::TexCoord), 16);
    EXPECT_EQ(declaration.getElementOffset(1, U::TexCoord), 0);
    // -1 means the stream has no such usage; Normal exists in stream 0 only, and the lookup
    // doesn't cross streams.
    EXPECT_EQ(declaration.getElementOffset(1, U::Normal), -1);
    declaration.create();
    // Five elements plus the end marker. This is an ASSERT because the loop below indexes six
    // entries.
    ASSERT_EQ(world.declaration.size(), 6u);
    struct Expected
    {
        uint16_t stream, offset;
        uint8_t type, usage, usageIndex;
    };
    // Offsets restart in each stream, but usage indices count across the whole declaration: the
    // second TexCoord gets index 1 although it is the first in stream 1. The last row is the end
    // marker, stream 0xFF with type Unused.
    const Expected expected[] = {
        {0, 0, d3d9::DeclType::Float3, d3d9::DeclUsage::Position, 0},
        {0, 12, d3d9::DeclType::UByte4, d3d9::DeclUsage::Normal, 0},
        {0, 16, d3d9::DeclType::Short2, d3d9::DeclUsage::TexCoord, 0},
        {1, 0, d3d9::DeclType::Float2, d3d9::DeclUsage::TexCoord, 1},
        {1, 8, d3d9::DeclType::D3DColor, d3d9::DeclUsage::Color, 0},
        {0xFF, 0, d3d9::DeclType::Unused, 0, 0},
    };
    for (int i = 0; i < 6; ++i) {
        const d3d9::VertexElement9& e = world.declaration[i];
        EXPECT_EQ(e.stream, expected[i].stream) << i;
        EXPECT_EQ(e.offset, expected[i].offset) << i;
        EXPECT_EQ(e.type, expected[i].type) << i;
        EXPECT_EQ(e.method, 0) << i;
        EXPECT_EQ(e.usage, expected[i].usage) << i;
        EXPECT_EQ(e.usageIndex, expected[i].usageIndex) << i;
    }
}

TEST_F(ResourcesTest, DeclarationsRefuseASeventeenthElementAndStreamsPastThree)
{
    d3d::VertexDeclaration declaration;
    EXPECT_EQ(messageOf([&] {
                  declaration.addElement(4, d3d::VertexElementType::Float1, d3d::VertexElementUsage::Position);
              }),
              "Vertex stream 4 is not 0 to 3");
    // The refused element must not be counted, or it would use up one of the sixteen places.
    EXPECT_EQ(declaration.getElementCount(), 0);
    // Spread over all four streams, so each receives four Float4 elements of 16 bytes, a stride of
    // 64.
    for (int i = 0; i < 16; ++i)
        declaration.addElement(i % 4, d3d::VertexElementType::Float4, d3d::VertexElementUsage::TexCoord);
    // Stream 0 is valid here, so only the element limit can refuse this call.
    EXPECT_EQ(messageOf([&] {
                  declaration.addElement(0, d3d::VertexElementType::Float1, d3d::VertexElementUsage::Position);
              }),
              "Vertex declaration holds at most 16 elements");
    EXPECT_EQ(declaration.getElementCount(), 16);
    // Still 64 and not 68: the refused Float1 didn't grow the stride before the exception.
    EXPECT_EQ(declaration.getStride(0), 64);
    declaration.create();
    // The end marker comes on top of the sixteen elements, so the limit leaves room for it.
    EXPECT_EQ(world.declaration.size(), 17u);
}

TEST_F(ResourcesTest, SamplersSetTheirTablesStates)
{
    d3d::Texture2D texture(4, 4, 1, d3d9::Format::A8R8G8B8, 0, d3d9::Pool::Managed);
    auto state = [&](uint32_t stage, d3d9::SamplerState::Type s) { return world.samplerStates[{stage, s}]; };
    d3d::Sampler anisotropic{&texture, d3d::SamplerFilter::Anisotropic,
                             d3d::SamplerAddress::WrapU_ClampV_WrapW, true};
    // Cleared so that the exact comparison below holds. Sampler states are read from
    // samplerStates; the log shows just the texture being set.
    world.log.clear();
    anisotropic.apply(3);
    EXPECT_EQ(world.log, (std::vector<std::string>{"SetTexture 3 texture"}));
    EXPECT_EQ(state(3, d3d9::SamplerState::MinFilter), uint32_t(d3d9::TexFilter::Anisotropic));
    // Anisotropic applies to minification only; magnification and mip selection stay linear.
    EXPECT_EQ(state(3, d3d9::SamplerState::MagFilter), uint32_t(d3d9::TexFilter::Linear));
    EXPECT_EQ(state(3, d3d9::SamplerState::MipFilter), uint32_t(d3d9::TexFilter::Linear));
    EXPECT_EQ(state(3, d3d9::SamplerState::MaxAnisotropy), 8u);
    EXPECT_EQ(state(3, d3d9::SamplerState::AddressU), uint32_t(d3d9::TexAddress::Wrap));
    EXPECT_EQ(state(3, d3d9::SamplerState::AddressV), uint32_t(d3d9::TexAddress::Clamp));
    EXPECT_EQ(state(3, d3d9::SamplerState::AddressW), uint32_t(d3d9::TexAddress::Wrap));
    EXPECT_EQ(state(3, d3d9::SamplerState::SrgbTexture), 1u);

    struct Case
    {
        d3d::SamplerFilter filter;
        uint32_t min, mag, mip;
    };
    // Filters without a mip part must set the mip filter to None, which keeps sampling on the top
    // level. Anisotropic is absent because it was checked above.
    const Case filters[] = {
        {d3d::SamplerFilter::Nearest, d3d9::TexFilter::Point, d3d9::TexFilter::Point, d3d9::TexFilter::None},
        {d3d::SamplerFilter::Linear, d3d9::TexFilter::Linear, d3d9::TexFilter::Linear, d3d9::TexFilter::None},
        {d3d::SamplerFilter::Nearest_MipNearest, d3d9::TexFilter::Point, d3d9::TexFilter::Point,
         d3d9::TexFilter::Point},
        {d3d::SamplerFilter::Linear_MipNearest, d3d9::TexFilter::Linear, d3d9::TexFilter::Linear,
         d3d9::TexFilter::Point},
        {d3d::SamplerFilter::Linear_MipLinear, d3d9::TexFilter::Linear, d3d9::TexFilter::Linear,
         d3d9::TexFilter::Linear},
    };
    for (const Case& c : filters) {
        // Uses stage 3 again on purpose, so that states left by the anisotropic sampler would
        // show.
        d3d::Sampler{nullptr, c.filter, d3d::SamplerAddress::Clamp, false}.apply(3);
        EXPECT_EQ(state(3, d3d9::SamplerState::MinFilter), c.min);
        EXPECT_EQ(state(3, d3d9::SamplerState::MagFilter), c.mag);
        EXPECT_EQ(state(3, d3d9::SamplerState::MipFilter), c.mip);
        EXPECT_EQ(state(3, d3d9::SamplerState::MaxAnisotropy), 8u); // left as it was
        // Unlike the anisotropy level, this is written even when off; otherwise the 1 set earlier
        // would leak into the next sampler.
        EXPECT_EQ(state(3, d3d9::SamplerState::SrgbTexture), 0u);
    }
    // A null texture is still passed on, which unbinds whatever the stage held.
    EXPECT_EQ(world.log.back(), "SetTexture 3 null");

    const uint32_t W = d3d9::TexAddress::Wrap, C = d3d9::TexAddress::Clamp;
    // Rows are indexed by the numeric value of SamplerAddress and hold U, V, W, so reordering that
    // enum means reordering these rows.
    const uint32_t addresses[6][3] = {{W, W, W}, {C, C, C}, {W, C, W}, {C, W, W}, {W, C, C}, {C, W, C}};
    for (int mode = 0; mode < 6; ++mode) {
        d3d::Sampler{nullptr, d3d::SamplerFilter::Linear, d3d::SamplerAddress(mode), false}.apply(0);
        EXPECT_EQ(state(0, d3d9::SamplerState::AddressU), addresses[mode][0]) << mode;
        EXPECT_EQ(state(0, d3d9::SamplerState::AddressV), addresses[mode][1]) << mode;
        EXPECT_EQ(state(0, d3d9::SamplerState::AddressW), addresses[mode][2]) << mode;
    }
}

TEST_F(ResourcesTest, TheFirstRenderableCandidateIsChosen)
{
    // The list is in order of preference and ends with 0, which chooseRenderTargetFormat() needs
    // to find its end.
    const uint32_t candidates[] = {d3d9::Format::G16R16, d3d9::Format::G16R16F, d3d9::Format::A16B16G16R16F, 0};
    // refusedFormats makes the format check say no, whereas failingFormats, used earlier, makes
    // the creation itself fail. With the first candidate refused, the second wins.
    world.refusedFormats = {d3d9::Format::G16R16};
    EXPECT_EQ(d3d::chooseRenderTargetFormat(candidates, d3d9::Usage::RenderTarget), d3d9::Format::G16R16F);

    const uint32_t one[] = {d3d9::Format::G16R16, 0};
    EXPECT_EQ(messageOf([&] { d3d::chooseRenderTargetFormat(one, d3d9::Usage::RenderTarget); }),
              "No suitable render target format was found (D3DFMT_G16R16 required)");
    // All three are refused now, so the search runs to the terminator. The message lists every
    // candidate, with commas between the earlier ones and "or" before the last; the lists of one
    // and two cover the shorter forms.
    world.refusedFormats = {d3d9::Format::G16R16, d3d9::Format::G16R16F, d3d9::Format::A16B16G16R16F};
    EXPECT_EQ(messageOf([&] { d3d::chooseRenderTargetFormat(candidates, d3d9::Usage::RenderTarget); }),
              "No suitable render target format was found (D3DFMT_G16R16, D3DFMT_G16R16F or "
              "D3DFMT_A16B16G16R16F required)");
    const uint32_t two[] = {d3d9::Format::G16R16, d3d9::Format::G16R16F, 0};
    EXPECT_EQ(messageOf([&] { d3d::chooseRenderTargetFormat(two, d3d9::Usage::RenderTarget); }),
              "No suitable render target format was found (D3DFMT_G16R16 or D3DFMT_G16R16F required)");
}

// The names are added in reverse alphabetical order, so a container that sorted them would fail
// here. define() stores the value "1", and add() keeps the text it is given.
TEST(ShaderMacros, KeepInsertionOrderAndDefineAsOne)
{
    d3d::ShaderMacros macros;
    macros.define("SKINNING");
    macros.add("NORMAL_MAP", "2");
    // An ASSERT, since the lines below index both entries.
    ASSERT_EQ(macros.size(), 2);
    EXPECT_STREQ(macros[0].name.c_str(), "SKINNING");
    EXPECT_STREQ(macros[0].value.c_str(), "1");
    EXPECT_STREQ(macros[1].name.c_str(), "NORMAL_MAP");
    EXPECT_STREQ(macros[1].value.c_str(), "2");
}

} // namespace
