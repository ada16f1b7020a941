// Creation, capabilities, formats and modes of the Direct3D 9 layer, and its clears and targets.
#include "support/HeapBytes.h"
#include "support/d3d9/D3D9Test.h"

#include <algorithm>

using namespace d3d9;
using testing_support::D3D9Test;
using testing_support::D3DRef;
using testing_support::ExpectD3D9Violation;

namespace {

// The channels are int so that differences in pixelIs can go negative without wrapping.
struct Colour {
    int r, g, b, a;
};

::testing::AssertionResult pixelIs(const core::Image& image, int x, int y, Colour want, int tolerance = 1)
{
    // The result is an AssertionResult, so a failing EXPECT_TRUE prints the position and both
    // colours. The default tolerance of 1 allows for rounding in an 8-bit channel; tests that need
    // an exact value pass 0.
    core::Color c = image.getPixel(x, y);
    if (std::abs(c.r - want.r) <= tolerance && std::abs(c.g - want.g) <= tolerance &&
        std::abs(c.b - want.b) <= tolerance && std::abs(c.a - want.a) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is (" << int(c.r) << ", " << int(c.g)
                                         << ", " << int(c.b) << ", " << int(c.a) << "), expected (" << want.r << ", "
                                         << want.g << ", " << want.b << ", " << want.a << ")";
}

const Colour Black{0, 0, 0, 255}, Red{255, 0, 0, 255}, Green{0, 255, 0, 255};

} // namespace

// Walks through creation in order: a wrong version, bad arguments, then a device, a refused second
// one and a replacement. The present parameters stay the same except for the multisample type, so
// that each refusal has a single cause.
TEST(D3D9Module, EntryRefusesOtherSdkVersionsAndGivesOneDeviceAtATime)
{
    Direct3DCreate9Function create = testing_support::loadDirect3DCreate9();
    ASSERT_NE(nullptr, create);
    EXPECT_EQ(nullptr, create(31));
    Direct3D9* d3d = create(SdkVersion);
    ASSERT_NE(nullptr, d3d);
    PresentParameters9 p;
    p.backBufferWidth = 16;
    p.backBufferHeight = 16;
    p.backBufferFormat = Format::A8R8G8B8;
    Device9* device = nullptr;
    // Behaviour flags: software, hardware and pure hardware processing, with or without
    // FPU_PRESERVE; anything else is refused.
    EXPECT_EQ(D3DERR_INVALIDCALL, d3d->createDevice(0, DevType::Hal, WindowHandle(), 0x80, &p, &device));
    // The flags are valid here, so the null output pointer is what is refused.
    EXPECT_EQ(D3DERR_INVALIDCALL, d3d->createDevice(0, DevType::Hal, WindowHandle(), 0x40, &p, nullptr));
    // A multisample type the layer does not offer answers "not available", unlike the malformed
    // calls above. It has to go back to None before the creations that must succeed.
    p.multiSampleType = MultiSample::Type(2);
    EXPECT_EQ(D3DERR_NOTAVAILABLE, d3d->createDevice(0, DevType::Hal, WindowHandle(), 0x40, &p, &device));
    p.multiSampleType = MultiSample::None;
    // 0x52 is hardware processing (0x40), pure device (0x10) and FPU_PRESERVE (0x02) together.
    ASSERT_EQ(D3D_OK, d3d->createDevice(0, DevType::Hal, WindowHandle(), 0x52, &p, &device));
    Device9* second = nullptr;
    EXPECT_EQ(D3DERR_NOTAVAILABLE, d3d->createDevice(0, DevType::Hal, WindowHandle(), 0x20, &p, &second));
    EXPECT_EQ(nullptr, second);
    // Releasing the device frees the one place, so the next creation succeeds with the same
    // parameters.
    device->release();
    ASSERT_EQ(D3D_OK, d3d->createDevice(0, DevType::Hal, WindowHandle(), 0x20, &p, &device));
    device->release();
    // A count of 0 shows that neither the two devices nor the refused attempts left a reference on
    // the Direct3D object.
    EXPECT_EQ(0u, d3d->release());
}

// Each Direct3D object has its own test hooks, which its device reaches; the one device a process
// may have is counted over every Direct3D object.
TEST(D3D9Module, EachDirect3DObjectHasItsOwnControlAndDevicesAreCountedProcessWide)
{
    Direct3DCreate9Function create = testing_support::loadDirect3DCreate9();
    ASSERT_NE(nullptr, create);
    PresentParameters9 p;
    p.backBufferWidth = 16;
    p.backBufferHeight = 16;
    p.backBufferFormat = Format::A8R8G8B8;
    Direct3D9* first = create(SdkVersion);
    ASSERT_NE(nullptr, first);
    Device9* device = nullptr;
    ASSERT_EQ(D3D_OK, first->createDevice(0, DevType::Hal, WindowHandle(), 0x40, &p, &device));
    // Strictness is set on the first object before the second exists, so the checks below can tell
    // whether creating another one resets or shares it.
    first->control()->setStrict(true);
    Direct3D9* second = create(SdkVersion);
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first->control(), second->control());
    EXPECT_EQ(first->control(), device->control());
    // A second Direct3D object leaves the first one's record and device alone.
    EXPECT_TRUE(first->control()->isStrict());
    EXPECT_FALSE(second->control()->isStrict());
    // The first object's live count is above zero while the second's stays at 0, even after its
    // refused creation. The limit on devices is shared, the record of objects is not.
    EXPECT_GT(first->control()->liveObjectCount(), 0u); // its back buffer
    Device9* other = nullptr;
    EXPECT_EQ(D3DERR_NOTAVAILABLE, second->createDevice(0, DevType::Hal, WindowHandle(), 0x40, &p, &other));
    EXPECT_EQ(nullptr, other);
    EXPECT_EQ(0u, second->control()->liveObjectCount());
    // Loss has two stages. The device first reports that it is lost and cannot be reset yet, then,
    // after allowReset, that a reset is due. No reset follows here; the device is released in that
    // state.
    first->control()->loseDevice();
    EXPECT_EQ(D3DERR_DEVICELOST, device->testCooperativeLevel());
    first->control()->allowReset();
    EXPECT_EQ(D3DERR_DEVICENOTRESET, device->testCooperativeLevel());
    // The first device gone, the second object may make one, whose hooks are its own.
    first->control()->setStrict(false);
    EXPECT_EQ(0u, device->release());
    ASSERT_EQ(D3D_OK, second->createDevice(0, DevType::Hal, WindowHandle(), 0x40, &p, &other));
    // The first object goes while the second one's device is alive. The loss triggered afterwards
    // through the second control must still reach that device, which shows that nothing depended
    // on the first.
    EXPECT_EQ(0u, first->release());
    second->control()->loseDevice();
    EXPECT_EQ(D3DERR_DEVICELOST, other->testCooperativeLevel());
    EXPECT_EQ(0u, other->release());
    EXPECT_EQ(0u, second->release());
}

// Covers the reported capabilities and the override that tests use to imitate a weaker card. Both
// the device and the Direct3D object answer the query, so the override is read through each of
// them.
TEST_F(D3D9Test, CapsFollowTheDriverAndOverridesReachBothQueries)
{
    Caps9 caps;
    ASSERT_EQ(D3D_OK, m_device->getDeviceCaps(&caps));
    EXPECT_EQ(vsVersion(3, 0), caps.vertexShaderVersion);
    EXPECT_EQ(psVersion(3, 0), caps.pixelShaderVersion);
    // The slots the shader compiler holds each profile to, within Direct3D 9's range.
    EXPECT_EQ(12u, caps.ps20Caps.numTemps);
    EXPECT_EQ(96u, caps.ps20Caps.numInstructionSlots);
    EXPECT_EQ(512u, caps.maxVertexShader30InstructionSlots);
    EXPECT_EQ(512u, caps.maxPixelShader30InstructionSlots);
    // The mask 0x110000 holds just these two bits, so equality requires both and ignores the other
    // device capabilities.
    EXPECT_EQ(uint32_t(DevCaps::HwTransformAndLight | DevCaps::PureDevice), caps.devCaps & 0x110000u);
    // With both flags clear, Direct3D 9 puts no power-of-two restriction on texture sizes.
    EXPECT_EQ(0u, caps.textureCaps & (PTextureCaps::Pow2 | PTextureCaps::NonPow2Conditional));
    // The size limit comes from the driver, so there is a lower bound instead of a fixed number.
    EXPECT_GE(caps.maxTextureWidth, 4096u);
    EXPECT_EQ(caps.maxTextureWidth, caps.maxTextureHeight);
    EXPECT_EQ(4u, caps.numSimultaneousRTs);
    EXPECT_EQ(16u, caps.maxAnisotropy);

    // A copy of the real capabilities, so that nothing but the two changed fields differs from the
    // normal answer.
    Caps9 small = caps;
    small.maxAnisotropy = 2;
    small.pixelShaderVersion = psVersion(2, 0);
    control()->overrideCaps(small);
    Caps9 seen;
    ASSERT_EQ(D3D_OK, m_device->getDeviceCaps(&seen));
    EXPECT_EQ(2u, seen.maxAnisotropy);
    ASSERT_EQ(D3D_OK, m_d3d->getDeviceCaps(0, DevType::Hal, &seen));
    EXPECT_EQ(psVersion(2, 0), seen.pixelShaderVersion);
    // Clearing has to bring back the original value, 16, and not leave the override's 2 behind.
    control()->clearCapsOverride();
    ASSERT_EQ(D3D_OK, m_d3d->getDeviceCaps(0, DevType::Hal, &seen));
    EXPECT_EQ(16u, seen.maxAnisotropy);
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->getDeviceCaps(nullptr));
}

TEST_F(D3D9Test, CheckDeviceFormatAnswersFromTheTableAndTheOverrides)
{
    // A query is decided by format, usage and resource type together. D24S8 is accepted as a depth
    // surface and refused as a render target, and A8R8G8B8 the other way round.
    struct Case {
        Format::Type format;
        uint32_t usage;
        ResourceType::Type type;
        HResult expected;
    };
    const Case cases[] = {
        {Format::A8R8G8B8, Usage::RenderTarget, ResourceType::Texture, D3D_OK},
        {Format::G16R16F, Usage::RenderTarget, ResourceType::Texture, D3D_OK},
        {Format::A16B16G16R16F, Usage::RenderTarget, ResourceType::CubeTexture, D3D_OK},
        {Format::DXT5, 0, ResourceType::Texture, D3D_OK},
        {Format::DXT1, Usage::RenderTarget, ResourceType::Texture, D3DERR_NOTAVAILABLE},
        {Format::D24S8, Usage::DepthStencil, ResourceType::Surface, D3D_OK},
        {Format::D24S8, Usage::RenderTarget, ResourceType::Texture, D3DERR_NOTAVAILABLE},
        {Format::A8R8G8B8, Usage::DepthStencil, ResourceType::Surface, D3DERR_NOTAVAILABLE},
        {Format::Type(50), 0, ResourceType::Texture, D3DERR_NOTAVAILABLE}, // L8: not in the table
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, m_d3d->checkDeviceFormat(0, DevType::Hal, Format::X8R8G8B8, c.usage, c.type, c.format))
            << "format " << c.format << " usage " << c.usage;
    // The table above accepts this very combination, so the changed answer can come from nothing
    // but the override.
    control()->overrideFormat(Format::G16R16F, D3DERR_NOTAVAILABLE);
    EXPECT_EQ(D3DERR_NOTAVAILABLE, m_d3d->checkDeviceFormat(0, DevType::Hal, Format::X8R8G8B8, Usage::RenderTarget,
                                                            ResourceType::Texture, Format::G16R16F));
    control()->clearFormatOverrides();
    EXPECT_EQ(D3D_OK, m_d3d->checkDeviceFormat(0, DevType::Hal, Format::X8R8G8B8, Usage::RenderTarget,
                                               ResourceType::Texture, Format::G16R16F));
}

TEST_F(D3D9Test, HeadlessHasNoDisplayModes)
{
    // With a count of 0, even index 0 is past the end, so the enumeration is refused.
    EXPECT_EQ(0u, m_d3d->getAdapterModeCount(0, Format::X8R8G8B8));
    DisplayMode9 mode;
    EXPECT_EQ(D3DERR_INVALIDCALL, m_d3d->enumAdapterModes(0, Format::X8R8G8B8, 0, &mode));
}

// Clears the same target with different colours, so each pixel tells which clear reached it last:
// black for the whole target, red for the viewport, green for the part inside the scissor
// rectangle too.
TEST_F(D3D9Test, ClearIsClippedToTheViewportAndTheScissorRectangle)
{
    D3DRef<Texture9> texture;
    ASSERT_EQ(D3D_OK, m_device->createTexture(1280, 720, 1, Usage::RenderTarget, Format::A8R8G8B8, Pool::Default,
                                              texture.out(), nullptr));
    D3DRef<Surface9> target;
    ASSERT_EQ(D3D_OK, texture->getSurfaceLevel(0, target.out()));
    D3DRef<Surface9> depth;
    ASSERT_EQ(D3D_OK, m_device->createDepthStencilSurface(1280, 720, Format::D24S8, MultiSample::None, 0, false,
                                                          depth.out(), nullptr));
    ASSERT_EQ(D3D_OK, m_device->setRenderTarget(0, target.get()));
    ASSERT_EQ(D3D_OK, m_device->setDepthStencilSurface(depth.get()));
    // Binding target 0 has just set the viewport to the whole surface, so this clear gives every
    // pixel a known colour before the viewport is narrowed.
    ASSERT_EQ(D3D_OK, m_device->clear(0, nullptr, Clear::Target, colorArgb(255, 0, 0, 0), 1.0f, 0));

    // Starts at (160, 90) and is 960 by 540, so it covers x 160 to 1119 and y 90 to 629. The
    // pixels checked lie on both sides of those edges.
    Viewport9 viewport{160, 90, 960, 540, 0.0f, 1.0f};
    ASSERT_EQ(D3D_OK, m_device->setViewport(&viewport));
    ASSERT_EQ(D3D_OK, m_device->clear(0, nullptr, Clear::Target, colorArgb(255, 255, 0, 0), 1.0f, 0));
    core::Image image = readTarget(target.get());
    EXPECT_TRUE(pixelIs(image, 159, 300, Black));
    EXPECT_TRUE(pixelIs(image, 160, 90, Red));
    EXPECT_TRUE(pixelIs(image, 1119, 629, Red));
    EXPECT_TRUE(pixelIs(image, 1120, 629, Black));
    EXPECT_TRUE(pixelIs(image, 640, 630, Black));

    // With the scissor test on, only the intersection; a colour write mask of 0 still clears.
    Rect9 scissor{0, 0, 400, 200};
    ASSERT_EQ(D3D_OK, m_device->setScissorRect(&scissor));
    // The right and bottom edges are exclusive, so the rectangle ends at 399 and 199, and its
    // overlap with the viewport is x 160 to 399 and y 90 to 199. Pixel (400, 199) keeps the red,
    // while (100, 100) is inside the scissor but outside the viewport and stays black.
    ASSERT_EQ(D3D_OK, m_device->setRenderState(RenderState::ScissorTestEnable, 1));
    ASSERT_EQ(D3D_OK, m_device->setRenderState(RenderState::ColorWriteEnable, 0));
    ASSERT_EQ(D3D_OK, m_device->clear(0, nullptr, Clear::Target, colorArgb(255, 0, 255, 0), 1.0f, 0));
    image = readTarget(target.get());
    EXPECT_TRUE(pixelIs(image, 160, 90, Green));
    EXPECT_TRUE(pixelIs(image, 399, 199, Green));
    EXPECT_TRUE(pixelIs(image, 400, 199, Red));
    EXPECT_TRUE(pixelIs(image, 100, 100, Black));

    // A new target 0 resets viewport and scissor rectangle to the whole target; target 1 does not.
    ASSERT_EQ(D3D_OK, m_device->setRenderState(RenderState::ColorWriteEnable, 0xF));
    D3DRef<Texture9> second;
    ASSERT_EQ(D3D_OK, m_device->createTexture(1280, 720, 1, Usage::RenderTarget, Format::A8R8G8B8, Pool::Default,
                                              second.out(), nullptr));
    D3DRef<Surface9> secondSurface;
    ASSERT_EQ(D3D_OK, second->getSurfaceLevel(0, secondSurface.out()));
    // The scissor test goes off so that the viewport alone limits the next clear.
    ASSERT_EQ(D3D_OK, m_device->setRenderState(RenderState::ScissorTestEnable, 0));
    ASSERT_EQ(D3D_OK, m_device->setViewport(&viewport));
    // Binding target 1 must leave the viewport set a line earlier in place. The clear writes both
    // targets, and the second surface shows the limit: (160, 90) is blue and (10, 10) is
    // untouched.
    ASSERT_EQ(D3D_OK, m_device->setRenderTarget(1, secondSurface.get()));
    ASSERT_EQ(D3D_OK, m_device->clear(0, nullptr, Clear::Target, colorArgb(255, 0, 0, 255), 1.0f, 0));
    image = readTarget(secondSurface.get());
    EXPECT_TRUE(pixelIs(image, 10, 10, Colour{255, 0, 255, 255})); // still the strict poison
    EXPECT_TRUE(pixelIs(image, 160, 90, Colour{0, 0, 255, 255}));
    ASSERT_EQ(D3D_OK, m_device->setRenderTarget(1, nullptr));
    // The surface is the same as before, yet binding it as target 0 resets the viewport. The
    // corners at (0, 0) and (1279, 719) turn red without a setViewport call.
    ASSERT_EQ(D3D_OK, m_device->setRenderTarget(0, target.get()));
    ASSERT_EQ(D3D_OK, m_device->clear(0, nullptr, Clear::Target, colorArgb(255, 255, 0, 0), 1.0f, 0));
    image = readTarget(target.get());
    EXPECT_TRUE(pixelIs(image, 0, 0, Red));
    EXPECT_TRUE(pixelIs(image, 1279, 719, Red));
    // Takes the depth surface off the device, which would otherwise still have it bound when the
    // test ends.
    m_device->setDepthStencilSurface(nullptr);
}

// Goes from no depth surface to one without stencil bits, checking what a clear may ask for in
// each state. A refused clear must do none of its work, not even the parts that were possible.
TEST_F(D3D9Test, ClearOfDepthOrStencilNeedsADepthSurfaceWithStencil)
{
    ASSERT_EQ(D3D_OK, m_device->setDepthStencilSurface(nullptr));
    {
        // The guard lives for this block, so the violation is expected from these two calls and
        // not from the rest of the test.
        ExpectD3D9Violation expected("without a depth surface");
        EXPECT_EQ(D3DERR_INVALIDCALL, m_device->clear(0, nullptr, Clear::Target | Clear::ZBuffer, 0, 1.0f, 0));
        EXPECT_EQ(D3DERR_INVALIDCALL, m_device->clear(0, nullptr, Clear::Stencil, 0, 1.0f, 0));
    }
    // The whole Clear failed: the target keeps its poisoned contents.
    core::Image image = readTarget();
    EXPECT_TRUE(pixelIs(image, 3, 3, Colour{255, 0, 255, 255}));
    D3DRef<Surface9> depth;
    // D24X8 has depth but no stencil bits, which separates the two requirements: clearing the
    // stencil still fails, clearing depth now works.
    ASSERT_EQ(D3D_OK, m_device->createDepthStencilSurface(kWidth, kHeight, Format::D24X8, MultiSample::None, 0, false,
                                                          depth.out(), nullptr));
    ASSERT_EQ(D3D_OK, m_device->setDepthStencilSurface(depth.get()));
    {
        ExpectD3D9Violation expected("without stencil");
        EXPECT_EQ(D3DERR_INVALIDCALL, m_device->clear(0, nullptr, Clear::Stencil, 0, 1.0f, 0));
    }
    // The same combination of flags as the first refused call, which succeeds now that there is a
    // depth surface.
    EXPECT_EQ(D3D_OK, m_device->clear(0, nullptr, Clear::Target | Clear::ZBuffer, 0, 0.5f, 0));
    std::vector<float> values(kWidth * kHeight);
    ASSERT_EQ(D3D_OK, control()->readDepth(depth.get(), values.data(), values.size()));
    // A step of a 24-bit depth buffer is about 6e-8, so 1e-6 leaves room for rounding and still
    // catches a wrong value. The first and last values together show that the clear reached both
    // ends of the surface.
    EXPECT_NEAR(0.5f, values[0], 1e-6f);
    EXPECT_NEAR(0.5f, values.back(), 1e-6f);
    m_device->setDepthStencilSurface(nullptr);
}

TEST_F(D3D9Test, ClearColourTakesAlphaFromTheTopByte)
{
    // The four channels all differ, so any swapped pair would show. These 8-bit values must come
    // back exactly, hence the tolerance of 0.
    ASSERT_EQ(D3D_OK, m_device->clear(0, nullptr, Clear::Target, colorArgb(64, 255, 128, 0), 1.0f, 0));
    EXPECT_TRUE(pixelIs(readTarget(), 5, 5, Colour{255, 128, 0, 64}, 0));
}

// The front buffer holds what the screen shows, which has no alpha: a back buffer cleared
// transparent or half covered presents opaque, its colours kept.
TEST_F(D3D9Test, TheFrontBufferReadsOpaqueWhateverAlphaWasPresented)
{
    // The right edge is exclusive, so the halves meet at x = 32 without overlapping.
    const Rect9 left{0, 0, 32, 64}, right{32, 0, 64, 64};
    ASSERT_EQ(D3D_OK, m_device->clear(1, &left, Clear::Target, colorArgb(0, 255, 0, 0), 1.0f, 0));
    ASSERT_EQ(D3D_OK, m_device->clear(1, &right, Clear::Target, colorArgb(165, 0, 255, 0), 1.0f, 0));
    ASSERT_EQ(D3D_OK, m_device->present(nullptr, nullptr, nullptr, nullptr));
    D3DRef<Surface9> front;
    // The destination format has an alpha channel, so an alpha that was carried over would be
    // visible. It lies in system memory, where it can be locked and read.
    ASSERT_EQ(D3D_OK, m_device->createOffscreenPlainSurface(kWidth, kHeight, Format::A8R8G8B8, Pool::SystemMem,
                                                          front.out(), nullptr));
    ASSERT_EQ(D3D_OK, m_device->getFrontBufferData(0, front.get()));
    LockedRect9 locked;
    ASSERT_EQ(D3D_OK, front->lockRect(&locked, nullptr, Lock::ReadOnly));
    const auto* bits = static_cast<const uint8_t*>(locked.bits);
    // B, G, R, A at the left half's (5, 5) and the right half's (60, 60).
    const uint8_t* a = bits + 5 * locked.pitch + 5 * 4;
    // Rows are stepped by the pitch, which may be larger than width times four.
    const uint8_t* b = bits + 60 * locked.pitch + 60 * 4;
    // Red reads as 0, 0, 255 in B, G, R order. The two halves were presented with alpha 0 and 165,
    // and both must read 255.
    EXPECT_EQ((std::vector<int>{0, 0, 255, 255}), (std::vector<int>{a[0], a[1], a[2], a[3]}));
    EXPECT_EQ((std::vector<int>{0, 255, 0, 255}), (std::vector<int>{b[0], b[1], b[2], b[3]}));
    front->unlockRect();
}

TEST_F(D3D9Test, AvailableTextureMemoryDropsByTheTargetsBytes)
{
    uint32_t before = m_device->getAvailableTextureMem();
    // The report is in whole megabytes, so the sizes below are chosen as multiples of one to make
    // the differences exact.
    EXPECT_EQ(0u, before % (1u << 20));
    D3DRef<Texture9> texture;
    // 1024 x 1024 texels of 8 bytes are 8 MB, the 8u << 20 expected below.
    ASSERT_EQ(D3D_OK, m_device->createTexture(1024, 1024, 1, Usage::RenderTarget, Format::A16B16G16R16F,
                                              Pool::Default, texture.out(), nullptr));
    EXPECT_EQ(before - (8u << 20), m_device->getAvailableTextureMem());
    texture.reset();
    EXPECT_EQ(before, m_device->getAvailableTextureMem());
    // A managed texture's bytes are in use too; a system-memory one's are not.
    D3DRef<Texture9> managed, system;
    ASSERT_EQ(D3D_OK, m_device->createTexture(1024, 1024, 1, 0, Format::A16B16G16R16F, Pool::Managed, managed.out(),
                                              nullptr));
    ASSERT_EQ(D3D_OK, m_device->createTexture(1024, 1024, 1, 0, Format::A16B16G16R16F, Pool::SystemMem,
                                              system.out(), nullptr));
    // Two textures of 8 MB exist but the report drops by 8, not 16: the system-memory one costs
    // nothing.
    EXPECT_EQ(before - (8u << 20), m_device->getAvailableTextureMem());
    // The system-memory texture is still alive here, so the full amount coming back confirms that
    // it was not counted.
    managed.reset();
    EXPECT_EQ(before, m_device->getAvailableTextureMem());
}

// The layer models its video memory: DEFAULT-pool textures and surfaces past it are refused as
// Direct3D 9 refuses them; managed ones are reported as used but refuse nothing (Direct3D evicts
// them as it needs).
TEST_F(D3D9Test, DefaultPoolObjectsPastTheTextureMemoryAreRefused)
{
    const uint32_t Mb = 1u << 20;
    // A small limit makes the arithmetic easy to follow and lets a few textures fill it.
    control()->setTextureMemory(64 * Mb);
    // The 64 x 64 back buffer and its depth surface take 32 KB.
    EXPECT_EQ(63 * Mb, m_device->getAvailableTextureMem());
    std::vector<D3DRef<Texture9>> targets;
    // Seven targets of 8 MB take 56 MB. What is left is 8 MB less the 32 KB in use, reported as 7,
    // so an eighth target misses by those 32 KB.
    for (int i = 0; i < 7; ++i) {
        targets.emplace_back();
        ASSERT_EQ(D3D_OK, m_device->createTexture(1024, 1024, 1, Usage::RenderTarget, Format::A16B16G16R16F,
                                                  Pool::Default, targets.back().out(), nullptr)) << i;
    }
    EXPECT_EQ(7 * Mb, m_device->getAvailableTextureMem());
    D3DRef<Texture9> refused;
    // The refusal must also leave the output empty, as the check below shows.
    EXPECT_EQ(D3DERR_OUTOFVIDEOMEMORY, m_device->createTexture(1024, 1024, 1, Usage::RenderTarget,
                                                               Format::A16B16G16R16F, Pool::Default, refused.out(),
                                                               nullptr));
    EXPECT_FALSE(refused);
    D3DRef<CubeTexture9> cube;
    // Six faces of 1024 x 1024 texels at 4 bytes need 24 MB, so the count has to include the
    // faces.
    EXPECT_EQ(D3DERR_OUTOFVIDEOMEMORY, m_device->createCubeTexture(1024, 1, Usage::RenderTarget, Format::A8R8G8B8,
                                                                   Pool::Default, cube.out(), nullptr));
    D3DRef<Surface9> depth, secondDepth;
    // A depth surface of 4 MB still fits into the rest. A second one does not, because just under
    // 4 MB remain.
    EXPECT_EQ(D3D_OK, m_device->createDepthStencilSurface(1024, 1024, Format::D24S8, MultiSample::None, 0, false,
                                                          depth.out(), nullptr));
    EXPECT_EQ(D3DERR_OUTOFVIDEOMEMORY, m_device->createDepthStencilSurface(1024, 1024, Format::D24S8,
                                                                           MultiSample::None, 0, false,
                                                                           secondDepth.out(), nullptr));
    // Managed textures still come, and take what was left of the report.
    D3DRef<Texture9> managed;
    EXPECT_EQ(D3D_OK, m_device->createTexture(1024, 1024, 1, 0, Format::A16B16G16R16F, Pool::Managed, managed.out(),
                                              nullptr));
    // The managed texture takes 8 MB where less than 4 were left. The report stops at 0 and does
    // not wrap to a huge unsigned number.
    EXPECT_EQ(0u, m_device->getAvailableTextureMem());
    // What a released target held is free again, the managed texture in the way of nothing.
    targets.pop_back();
    // In use are six targets (48 MB), the depth surface (4 MB), the managed texture (8 MB) and the
    // 32 KB. That leaves just under 4 MB, reported as 3.
    EXPECT_EQ(3 * Mb, m_device->getAvailableTextureMem());
    // The report says 3 MB, yet an 8 MB target is accepted: the refusal counts the DEFAULT pool
    // alone, which stands at 52 MB and 32 KB before this call.
    EXPECT_EQ(D3D_OK, m_device->createTexture(1024, 1024, 1, Usage::RenderTarget, Format::A16B16G16R16F,
                                              Pool::Default, refused.out(), nullptr));
    control()->setTextureMemory(0);
}

// An allocation the driver refuses (llvmpipe takes no texture past its own size bound) answers
// what Direct3D 9 answers, leaves nothing behind and the device working.
TEST_F(D3D9Test, AnAllocationTheDriverRefusesIsOutOfVideoMemory)
{
    // The modelled memory must be larger than the request, or the layer would refuse before the
    // driver is asked. The texture needs 16384 x 16384 x 8 bytes, or 2 GB, against 64 GB here. The
    // cast comes first because 64 << 30 does not fit in 32 bits.
    control()->setTextureMemory(uint64_t(64) << 30);
    // Counted before the attempt, so that an object left over from the failed creation would show
    // as a difference.
    const uint32_t live = control()->liveObjectCount();
    D3DRef<Texture9> texture;
    {
        // The driver's refusal shows up as a GL error, which is expected inside this block. The
        // clear further down runs outside it.
        ExpectD3D9Violation expected("GL error");
        EXPECT_EQ(D3DERR_OUTOFVIDEOMEMORY, m_device->createTexture(16384, 16384, 1, Usage::RenderTarget,
                                                                   Format::A16B16G16R16F, Pool::Default,
                                                                   texture.out(), nullptr));
    }
    EXPECT_FALSE(texture);
    EXPECT_EQ(live, control()->liveObjectCount());
    // A clear and a read-back show that the failed allocation did not disturb the device's state.
    ASSERT_EQ(D3D_OK, m_device->clear(0, nullptr, Clear::Target, colorArgb(255, 255, 0, 0), 1.0f, 0));
    EXPECT_TRUE(pixelIs(readTarget(), 5, 5, Red));
    control()->setTextureMemory(0);
}

// Off-screen frames that nobody reads back, as a headless game draws them: the present hands the
// frame to the driver, so the driver's queue does not keep every frame's draws.
TEST_F(D3D9Test, FramesNobodyReadsKeepTheHeapFlat)
{
    PixelShader9* ps = constantColorPixelShader();
    // A fatal assertion in a lambda leaves the lambda and not the test, so after a failure the
    // loops below go on calling it.
    auto frame = [&] {
        ASSERT_EQ(D3D_OK, m_device->clear(0, nullptr, Clear::Target | Clear::ZBuffer, 0, 1.0f, 0));
        // Twenty quads of width 0.1 cover x from -1 to 1 side by side. Each has its own colour
        // constant, so every draw brings a constant upload with it.
        for (int i = 0; i < 20; ++i) {
            const float c[4] = {float(i) / 20.0f, 0.5f, 0.25f, 1.0f};
            ASSERT_EQ(D3D_OK, m_device->setPixelShaderConstantF(0, c, 1));
            const float x = -1.0f + 0.1f * float(i);
            drawQuad(x, 1.0f, x + 0.1f, -1.0f, 0.5f, ps);
        }
        ASSERT_EQ(D3D_OK, m_device->present(nullptr, nullptr, nullptr, nullptr));
    };
    // A read-back waits for the driver, so each count is taken with no frame in flight. The driver
    // may still grow a cache of its own once, in any window; frames that each kept something would
    // grow every window.
    D3DRef<Surface9> backBuffer, copy;
    ASSERT_EQ(D3D_OK, m_device->getBackBuffer(0, 0, BackBufferType::Mono, backBuffer.out()));
    // getRenderTargetData copies into a system-memory surface, which here matches the back
    // buffer's size and format.
    ASSERT_EQ(D3D_OK, m_device->createOffscreenPlainSurface(kWidth, kHeight, Format::A8R8G8B8, Pool::SystemMem,
                                                            copy.out(), nullptr));
    auto settledHeapBytes = [&] {
        // EXPECT is used because the lambda returns a value, and a fatal assertion can return
        // nothing. The copy comes before the count so that the driver has finished its queued
        // work.
        EXPECT_EQ(D3D_OK, m_device->getRenderTargetData(backBuffer.get(), copy.get()));
        return testing_support::liveHeapBytes();
    };
    // Warm-up frames let caches and pools reach their working size before anything is measured.
    for (int i = 0; i < 20; ++i)
        frame();
    // The result is dropped; the call is made so that the read-back path has done its first-time
    // allocations as well.
    settledHeapBytes();
    const int kFrames = 150;
    long long least = -1;
    // Several windows are measured because one of them may contain a single growth inside the
    // driver.
    for (int window = 0; window < 3; ++window) {
        const long long before = settledHeapBytes();
        for (int i = 0; i < kFrames; ++i)
            frame();
        const long long growth = settledHeapBytes() - before;
        least = least < 0 ? growth : std::min(least, growth);
    }
    // 128 KB over 150 frames is about 870 bytes a frame, or some 43 bytes for each of its 20
    // draws, so keeping even a small record per draw would exceed it.
    EXPECT_LT(least, 128 * 1024) << least / kFrames << " bytes a frame in the flattest window";
}

// A game makes and drops vertex declarations as its meshes come and go: what the device keeps
// for a declaration's vertex array goes with the declaration.
TEST_F(D3D9Test, DeclarationsMadeAndDroppedKeepTheHeapFlat)
{
    // A vertex is six floats: four of position and two of texture coordinates, 24 bytes in all.
    // The declarations made below read them at offsets 0 and 16.
    const QuadVertex v[3] = {{-1, 1, 0.5f, 1, 0, 0}, {1, 1, 0.5f, 1, 1, 0}, {-1, -1, 0.5f, 1, 0, 1}};
    D3DRef<VertexBuffer9> buffer(makeVertexBuffer(v, sizeof v));
    D3DRef<Surface9> backBuffer, copy;
    ASSERT_EQ(D3D_OK, m_device->getBackBuffer(0, 0, BackBufferType::Mono, backBuffer.out()));
    ASSERT_EQ(D3D_OK, m_device->createOffscreenPlainSurface(kWidth, kHeight, Format::A8R8G8B8, Pool::SystemMem,
                                                            copy.out(), nullptr));
    // Shaders and stream are bound once and stay, so the declaration is the one thing that changes
    // between draws.
    ASSERT_EQ(D3D_OK, m_device->setVertexShader(passThroughVertexShader()));
    ASSERT_EQ(D3D_OK, m_device->setPixelShader(constantColorPixelShader()));
    ASSERT_EQ(D3D_OK, m_device->setStreamSource(0, buffer.get(), 0, sizeof(QuadVertex)));
    auto drawWithNewDeclarations = [&](int count) {
        for (int i = 0; i < count; ++i) {
            // The elements are the same each time but the object is new, so whatever the device
            // stores per declaration is made again on each pass.
            D3DRef<VertexDeclaration9> declaration(makeDeclaration(
                {{0, 0, DeclType::Float4, 0, DeclUsage::Position, 0}, {0, 16, DeclType::Float2, 0, DeclUsage::TexCoord, 0}}));
            ASSERT_EQ(D3D_OK, m_device->setVertexDeclaration(declaration.get()));
            ASSERT_EQ(D3D_OK, m_device->beginScene());
            // The draw is needed: a declaration that is merely set might not make the device build
            // a vertex array for it.
            ASSERT_EQ(D3D_OK, m_device->drawPrimitive(PrimitiveType::TriangleList, 0, 1));
            ASSERT_EQ(D3D_OK, m_device->endScene());
            // Unbinding comes before the local reference goes at the end of the pass, so that the
            // device's binding does not keep the declaration alive.
            ASSERT_EQ(D3D_OK, m_device->setVertexDeclaration(nullptr));
        }
    };
    auto settledHeapBytes = [&] {
        EXPECT_EQ(D3D_OK, m_device->getRenderTargetData(backBuffer.get(), copy.get()));
        return testing_support::liveHeapBytes();
    };
    // Fifty rounds come first, so that one-time allocations of this draw path are not counted as
    // growth.
    drawWithNewDeclarations(50);
    const int kDeclarations = 2000;
    long long least = -1;
    for (int window = 0; window < 3; ++window) {
        const long long before = settledHeapBytes();
        drawWithNewDeclarations(kDeclarations);
        const long long growth = settledHeapBytes() - before;
        least = least < 0 ? growth : std::min(least, growth);
    }
    // 64 KB over 2000 declarations allows about 32 bytes each, too little for a vertex array
    // record to hide in.
    EXPECT_LT(least, 64 * 1024) << least / kDeclarations << " bytes a declaration in the flattest window";
}

// Direct3D 9 clips a clear to the viewport and the scissor rectangle only: the colour of a target
// larger than the bound depth surface is cleared whole, the depth surface as far as it reaches.
TEST_F(D3D9Test, AColourClearCoversATargetLargerThanTheDepthSurface)
{
    D3DRef<Texture9> texture;
    // Twice the size of the back buffer in both directions, so three quarters of the target lie
    // outside the depth surface.
    ASSERT_EQ(D3D_OK, m_device->createTexture(2 * kWidth, 2 * kHeight, 1, Usage::RenderTarget, Format::A8R8G8B8,
                                              Pool::Default, texture.out(), nullptr));
    D3DRef<Surface9> target;
    ASSERT_EQ(D3D_OK, texture->getSurfaceLevel(0, target.out()));
    D3DRef<Surface9> depth, backBuffer;
    // The depth surface bound on entry is used as it is; its size is kWidth by kHeight.
    ASSERT_EQ(D3D_OK, m_device->getDepthStencilSurface(depth.out()));
    // Kept so that the original target can be bound again at the end.
    ASSERT_EQ(D3D_OK, m_device->getBackBuffer(0, 0, BackBufferType::Mono, backBuffer.out()));
    ASSERT_EQ(D3D_OK, m_device->setRenderTarget(0, target.get()));
    // The first case clears colour alone with the smaller depth surface still bound, the second
    // clears both. The colours differ so that the second case cannot pass on what the first one
    // left.
    const struct {
        uint32_t flags;
        Colour colour;
    } cases[] = {{Clear::Target, Red}, {Clear::Target | Clear::ZBuffer, Green}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        Color colour = colorArgb(255, uint8_t(c.colour.r), uint8_t(c.colour.g), uint8_t(c.colour.b));
        ASSERT_EQ(D3D_OK, m_device->clear(0, nullptr, c.flags, colour, 0.25f, 0));
        // OpenGL limits drawing and clearing to the area that all attachments share, so a clear
        // with both surfaces attached would stop at the depth surface's edge.
        core::Image image = readTarget(target.get());
        EXPECT_TRUE(pixelIs(image, 0, 0, c.colour));
        // The first column past the depth surface, where a clear cut to the smaller size would
        // stop.
        EXPECT_TRUE(pixelIs(image, kWidth, kHeight / 2, c.colour));
        EXPECT_TRUE(pixelIs(image, 2 * kWidth - 1, 2 * kHeight - 1, c.colour));
    }
    std::vector<float> values(kWidth * kHeight);
    ASSERT_EQ(D3D_OK, control()->readDepth(depth.get(), values.data(), values.size()));
    // The second case stored this value. The last element is the far corner of the depth surface,
    // so the clear reached its end.
    EXPECT_NEAR(0.25f, values.back(), 1e-6f);
    // Puts the back buffer back as target 0, so that the larger target is no longer bound when the
    // test ends.
    ASSERT_EQ(D3D_OK, m_device->setRenderTarget(0, backBuffer.get()));
}
