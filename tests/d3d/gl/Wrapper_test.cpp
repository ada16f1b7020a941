// The wrapper over the real Direct3D 9 module in strict mode: targets, clears, device loss and
// shaders, proven by pixels read back.
#include "core/src/DerivedRecord"
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "d3d/Buffers.h"
#include "d3d/ComPtr.h"
#include "d3d/Device.h"
#include "d3d/Direct3D.h"
#include "d3d/ShaderCompiler.h"
#include "d3d/Shaders.h"
#include "d3d/Surfaces.h"
#include "d3d/Textures.h"
#include "platform/d3d9/ShaderBlob.h"
#include "support/DdsBuilder.h"
#include "support/DebugCapture.h"
#include "support/GameFolder.h"
#include "support/MemoryFileSystem.h"
#include "support/Messages.h"
#include "support/TempDir.h"
#include "support/d3d/WrapperD3D9Test.h"
#include "support/d3d9/D3D9Test.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing_support::messageOf;

using namespace d3d9;
using testing_support::D3DRef;
using testing_support::ExpectD3D9Violation;

// The library comes from the DELVHOLD_D3D9_MODULE macro and the other options keep their defaults,
// so the module test and the WrapperTest fixture open the same module.
d3d::Direct3D::Options realModule()
{
    d3d::Direct3D::Options options;
    options.library = DELVHOLD_D3D9_MODULE;
    return options;
}

// The tolerance applies to each channel by itself and includes its bounds: with 2, an expected 128
// accepts 126 to 130. Alpha counts like the colours, so an expected pixel must state the alpha
// that was really written.
bool near(const core::Color& c, int r, int g, int b, int a, int tolerance)
{
    return std::abs(c.r - r) <= tolerance && std::abs(c.g - g) <= tolerance && std::abs(c.b - b) <= tolerance &&
           std::abs(c.a - a) <= tolerance;
}

::testing::AssertionResult pixelIs(const core::Image& image, int x, int y, int r, int g, int b, int a,
                                   int tolerance = 2)
{
    const core::Color c = image.getPixel(x, y);
    if (near(c, r, g, b, a, tolerance))
        return ::testing::AssertionSuccess();
    // The casts print the channels as numbers, since a byte-sized channel would otherwise be
    // streamed as a character. Only the pixel found is reported; the expected values show in the
    // expression that the failing macro prints.
    return ::testing::AssertionFailure() << "(" << x << ", " << y << ") is " << int(c.r) << " " << int(c.g) << " "
                                         << int(c.b) << " " << int(c.a);
}

// The harness's own device gives way to the wrapper's: one device per process at a time.
// The cache good, its record kept and its code's body replaced by body: proven as this installation
// does when proven, else as a cache of anyone's making.
std::string cacheWithBody(const std::string& good, const char* body, bool proven)
{
    core::DerivedRecord record;
    const uint8_t* code = nullptr;
    size_t codeBytes = 0;
    // The input must already carry a proof, so a cache has to come from a real compile. These are
    // EXPECT checks because a fatal ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(core::readProvenRecord(good.data(), good.size(), record, &code, &codeBytes));
    ShaderBlob blob;
    EXPECT_EQ(readShaderBlob(code, codeBytes, blob), D3D_OK);
    // Only the body changes. Whatever else the blob holds is written back as it was read, so the
    // result still passes the blob reader and differs from the good cache in nothing but its code.
    blob.body = body;
    const std::vector<uint8_t> bytes = writeShaderBlob(blob);
    // Both branches store the same record and the same code bytes; the choice of writer alone
    // decides whether the cache carries a proof.
    const core::Array<uint8_t> cache = proven ? core::writeProvenRecord(record, bytes.data(), bytes.size())
                                              : core::writeDerivedRecord(record, bytes.data(), bytes.size());
    return std::string(cache.begin(), cache.end());
}

// Runs each test on a device opened through the wrapper. Tests act through the wrapper's device
// and use m_device, the raw interface, to set up or inspect state that the wrapper should or
// should not have changed. SetUp opens the wrapper after the harness is up, and TearDown undoes
// the two in reverse.
class WrapperTest : public testing_support::WrapperD3D9Test
{
protected:
    void SetUp() override
    {
        D3D9Test::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // checked here before the wrapper is opened on a harness that did not start.
        if (HasFatalFailure())
            return;
        openWrapper(realModule());
        // The new depth buffer holds poison until cleared.
        m_device->setRenderState(RenderState::ZEnable, 0);
    }
    void TearDown() override
    {
        // The wrapper closes first because it was opened on top of the harness, which must still
        // be up at that point.
        closeWrapper();
        D3D9Test::TearDown();
    }

    // The quad spans clip space from -1 to 1 both ways, so it covers exactly the current viewport.
    // A probe in the far corner of a target therefore also proves how large the viewport was. The
    // colour goes into constant register 0, so the shader passed in has to take its colour from
    // there.
    void fill(PixelShader9* shader, const float colour[4])
    {
        m_device->setPixelShaderConstantF(0, colour, 1);
        // Depth testing is turned off again on each call, because a device reset brings back
        // default states and a freshly made depth buffer could reject the quad.
        m_device->setRenderState(RenderState::ZEnable, 0);
        drawQuad(-1, 1, 1, -1, 0.5f, shader);
    }
    // Only pixels 0 to 3 each way stay drawable. If a later change of target failed to reset the
    // viewport, a fill would miss the far corner that the test probes.
    void narrowViewport() { device->setViewport(0, 0, 4, 4); }
};

TEST(WrapperModule, TheRealModuleIsCreatedAndDestroyedTwice)
{
    // The second round proves that destroying the first object cleared the single instance and
    // left the module ready to be created again.
    for (int round = 0; round < 2; ++round) {
        {
            d3d::Direct3D d3d(realModule());
            EXPECT_EQ(d3d::Direct3D::getInstance(), &d3d);
            ASSERT_NE(d3d.getD3D(), nullptr) << "round " << round;
        }
        // Checked after the inner scope ends, when the destructor has already run.
        EXPECT_EQ(d3d::Direct3D::getInstance(), nullptr);
    }
}

TEST_F(WrapperTest, ClearTouchesOnlyWhatItsFlagsName)
{
    Surface9* depth = nullptr;
    ASSERT_EQ(m_device->getDepthStencilSurface(&depth), D3D_OK);
    D3DRef<Surface9> depthRef(depth);
    // Flags 3 are colour and depth together, so the raw device sets a known state: blue, and depth
    // 0.25. The wrapper's clears are then judged against it.
    m_device->clear(0, nullptr, 3, 0xFF0000FF, 0.25f, 0);
    const uint8_t orange[4] = {255, 128, 0, 64};
    // Bit 8 is neither the colour bit (1) nor the depth bit (2), so this clear must leave the blue
    // and the 0.25 in place although it is handed a colour.
    device->clear(orange, 8);
    EXPECT_TRUE(pixelIs(readTarget(), 10, 10, 0, 0, 255, 255));
    std::vector<float> depths(kWidth * kHeight);
    ASSERT_EQ(control()->readDepth(depth, depths.data(), depths.size()), D3D_OK);
    EXPECT_NEAR(depths[0], 0.25f, 1e-3f);

    // With both bits set, the same colour now lands, its bytes read in the order red, green, blue,
    // alpha, and depth goes to 1.0 without the caller naming a value.
    device->clear(orange, 3);
    EXPECT_TRUE(pixelIs(readTarget(), 10, 10, 255, 128, 0, 64));
    ASSERT_EQ(control()->readDepth(depth, depths.data(), depths.size()), D3D_OK);
    EXPECT_NEAR(depths[kWidth * kHeight - 1], 1.0f, 1e-3f);

    d3d::Texture2D target(kWidth, kHeight, 1, Format::A8R8G8B8, Usage::RenderTarget, Pool::Default);
    device->setRenderTarget(0, &target, 0);
    device->clear(orange, 1);
    d3d::ComPtr<Surface9> surface(target.getSurfaceLevel(0));
    const core::Image image = readTarget(surface.get());
    // Opposite corners are probed because a clear is confined to the viewport, so a viewport that
    // did not fit the texture would leave one of them untouched.
    EXPECT_TRUE(pixelIs(image, 0, 0, 255, 128, 0, 64));
    EXPECT_TRUE(pixelIs(image, 63, 63, 255, 128, 0, 64));
    // Without a target argument the device's own back buffer is bound again, here before the local
    // texture is destroyed.
    device->setRenderTarget(0);
}

// Each form draws into its own target, and the viewport follows the target even after a
// narrower one was set.
TEST_F(WrapperTest, EachRenderTargetFormDrawsIntoItsTargetWithTheViewportReset)
{
    PixelShader9* shader = constantColorPixelShader();
    // The targets differ from the 64-wide back buffer in size, and each is probed in its own last
    // pixel. Level 1 of this 32 x 32 texture is 16 x 16, so its last pixel is (15, 15).
    d3d::Texture2D texture(32, 32, 2, Format::A8R8G8B8, Usage::RenderTarget, Pool::Default);
    d3d::TextureCube cube(16, 1, Format::A8R8G8B8, Usage::RenderTarget, Pool::Default);
    d3d::SwapChain swapChain(nullptr, 24, 24, 0, Format::A8R8G8B8);
    d3d::Texture2D plain(20, 20, 1, Format::A8R8G8B8, Usage::RenderTarget, Pool::Default);
    d3d::ComPtr<Surface9> plainSurface(plain.getSurfaceLevel(0));

    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, blue[4] = {0, 0, 1, 1}, white[4] = {1, 1, 1, 1},
                grey[4] = {0.5f, 0.5f, 0.5f, 1};

    narrowViewport();
    device->setRenderTarget(0, &texture, 1);
    fill(shader, red);
    d3d::ComPtr<Surface9> level1(texture.getSurfaceLevel(1));
    core::Image image = readTarget(level1.get());
    // The width shows that level 1 was read and not level 0, which would be 32 wide.
    EXPECT_EQ(image.getWidth(), 16);
    EXPECT_TRUE(pixelIs(image, 15, 15, 255, 0, 0, 255));

    narrowViewport();
    device->setRenderTarget(0, &cube, CubeFace::NegativeY, 0);
    fill(shader, green);
    d3d::ComPtr<Surface9> face(cube.getCubeMapSurface(CubeFace::NegativeY, 0));
    image = readTarget(face.get());
    EXPECT_TRUE(pixelIs(image, 0, 0, 0, 255, 0, 255));
    EXPECT_TRUE(pixelIs(image, 15, 15, 0, 255, 0, 255));
    d3d::ComPtr<Surface9> otherFace(cube.getCubeMapSurface(CubeFace::PositiveY, 0));
    // The opposite face must not be green, which would mean that the face argument was ignored or
    // mapped to the wrong face.
    EXPECT_FALSE(pixelIs(readTarget(otherFace.get()), 8, 8, 0, 255, 0, 255));

    narrowViewport();
    device->setRenderTarget(0, &swapChain);
    fill(shader, blue);
    D3DRef<Surface9> chainBack;
    ASSERT_EQ(swapChain.getSwapChain()->getBackBuffer(0, BackBufferType::Mono, chainBack.out()), D3D_OK);
    EXPECT_TRUE(pixelIs(readTarget(chainBack.get()), 23, 23, 0, 0, 255, 255));

    narrowViewport();
    // This form takes a bare surface, so the viewport has to come from the surface itself and not
    // from a texture object.
    device->setRenderTarget(0, plainSurface.get());
    fill(shader, white);
    EXPECT_TRUE(pixelIs(readTarget(plainSurface.get()), 19, 19, 255, 255, 255, 255));

    narrowViewport();
    device->setRenderTarget(0);
    fill(shader, grey);
    // A channel of 0.5 becomes 127.5 of 255, which may round either way; the default tolerance of
    // 2 absorbs that.
    EXPECT_TRUE(pixelIs(readTarget(), 63, 63, 128, 128, 128, 255));
}

TEST_F(WrapperTest, ANullDepthBufferRestoresTheDevicesOwn)
{
    // The device's own surface is remembered before anything is bound, so that the last check can
    // compare identity and not merely size or format.
    D3DRef<Surface9> own;
    ASSERT_EQ(m_device->getDepthStencilSurface(own.out()), D3D_OK);
    d3d::DepthBuffer buffer(kWidth, kHeight, 0, Format::D24S8, 0);
    device->setDepthBuffer(&buffer);
    D3DRef<Surface9> current;
    ASSERT_EQ(m_device->getDepthStencilSurface(current.out()), D3D_OK);
    EXPECT_EQ(current.get(), buffer.getSurface());
    device->setDepthBuffer(nullptr);
    ASSERT_EQ(m_device->getDepthStencilSurface(current.out()), D3D_OK);
    EXPECT_EQ(current.get(), own.get());
}

TEST_F(WrapperTest, TheScissorRectClipsAClear)
{
    const uint8_t blue[4] = {0, 0, 255, 255}, red[4] = {255, 0, 0, 255};
    device->clear(blue, 1);
    m_device->setRenderState(RenderState::ScissorTestEnable, 1);
    // The arguments are edges, left, top, right and bottom, with the last two outside the
    // rectangle. Pixel 23 is thus red and pixel 24 still blue; if 24 were a width, the red would
    // run on to pixel 31.
    device->setScissorRect(8, 8, 24, 24);
    device->clear(red, 1);
    m_device->setRenderState(RenderState::ScissorTestEnable, 0);
    const core::Image image = readTarget();
    EXPECT_TRUE(pixelIs(image, 8, 8, 255, 0, 0, 255));
    EXPECT_TRUE(pixelIs(image, 23, 23, 255, 0, 0, 255));
    EXPECT_TRUE(pixelIs(image, 24, 24, 0, 0, 255, 255));
    EXPECT_TRUE(pixelIs(image, 7, 40, 0, 0, 255, 255));
}

TEST_F(WrapperTest, LockRectReturnsThePaddedPitch)
{
    d3d::Texture2D texture(5, 4, 1, Format::A8R8G8B8, 0, Pool::Managed);
    const LockedRect9 locked = texture.lockRect(0);
    EXPECT_NE(locked.bits, nullptr);
    // Five pixels of four bytes need 20 bytes, yet the pitch must be larger. Code that steps from
    // row to row by width times four would therefore write to the wrong place, which is why the
    // other tests index by pitch.
    EXPECT_GT(locked.pitch, 5 * 4);
    texture.unlockRect(0);
}

// Records the calls of every handler into one log.
struct Recorder : d3d::DeviceLostHandler
{
    // The log is held by reference and the name as a bare pointer, so both must outlive the
    // recorder; the fixture passes its own log and string literals.
    Recorder(std::vector<std::string>& log, const char* name) : log(log), name(name) {}
    void destroyDeviceObjects() override { log.push_back(std::string("destroy ") + name); }
    void recreateDeviceObjects() override
    {
        // The call is logged before the possible throw, so a recreation that fails still appears
        // in the log.
        log.push_back(std::string("recreate ") + name);
        if (failures > 0) {
            --failures;
            throw core::Exception("recreation failed");
        }
    }
    std::vector<std::string>& log;
    const char* name;
    // Counts how many coming recreations will throw. With 1, the next one fails and the one after
    // it succeeds.
    int failures = 0;
};

// Adds one resource of each kind that a device loss affects, one managed texture that should
// survive it, and three recording handlers. Tests drive the loss through control(), let the
// wrapper notice it in present or testCooperativeLevel, and compare the handler calls with the
// expected order.
class WrapperLossTest : public WrapperTest
{
protected:
    void SetUp() override
    {
        WrapperTest::SetUp();
        if (HasFatalFailure())
            return;
        // The managed pool is asked for on purpose: a render target cannot live there, so the
        // wrapper has to place it in the default pool, and it then goes through every loss and
        // reset.
        target = std::make_unique<d3d::Texture2D>(int(kWidth), int(kHeight), 1, Format::A8R8G8B8, Usage::RenderTarget,
                                                  Pool::Managed);
        managed = std::make_unique<d3d::Texture2D>(2, 2, 1, Format::A8R8G8B8, 0, Pool::Managed);
        // A known value goes into all four pixels so that a test can show the contents outlived
        // the reset. Rows are found through the pitch, divided by 4 because the pointer steps in
        // 32-bit pixels.
        LockedRect9 locked = managed->lockRect(0);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                static_cast<uint32_t*>(locked.bits)[y * locked.pitch / 4 + x] = 0x80402010u;
        managed->unlockRect(0);
        dynamic = std::make_unique<d3d::VertexBuffer>(1024, d3d::BufferDynamic);
        // Moves the append position to 96 bytes before any loss, so that a later append can show
        // whether the position was kept.
        ASSERT_NE(dynamic->lockAppend(96), nullptr);
        dynamic->unlock();
        depth = std::make_unique<d3d::DepthBuffer>(int(kWidth), int(kHeight), 0, Format::D24S8, 0);
        swapChain = std::make_unique<d3d::SwapChain>(nullptr, 16, 16, 0, Format::A8R8G8B8);
        // The order of registration matters: the expected logs list a, b, c for destruction and
        // for recreation alike.
        for (Recorder& r : recorders)
            device->addDeviceLostHandler(&r);
        // The target and depth buffer stay bound when the device is lost, so the wrapper has to
        // cope with resources in use and not only idle ones.
        device->setRenderTarget(0, target.get(), 0);
        device->setDepthBuffer(depth.get());
    }
    void TearDown() override
    {
        // Handlers leave the device before their recorders die, and the resources are released
        // while the wrapper is still open, since the base TearDown closes it.
        for (Recorder& r : recorders)
            device->removeDeviceLostHandler(&r);
        swapChain.reset();
        depth.reset();
        dynamic.reset();
        managed.reset();
        target.reset();
        WrapperTest::TearDown();
    }

    // Swapping empties the log, so each check sees only the calls made since the previous take.
    std::vector<std::string> take()
    {
        std::vector<std::string> taken;
        taken.swap(log);
        return taken;
    }
    // A frame into the recreated render target and its own depth buffer, read back.
    void expectFrameDrawn()
    {
        ASSERT_NE(target->getD3DTexture2D(), nullptr);
        ASSERT_NE(depth->getSurface(), nullptr);
        ASSERT_NE(swapChain->getSwapChain(), nullptr);
        d3d::ComPtr<Surface9> surface(target->getSurfaceLevel(0));
        // The harness fills new default-pool surfaces with magenta. Finding it here proves that
        // the target was really made anew and does not hold an old picture.
        EXPECT_TRUE(pixelIs(readTarget(surface.get()), 5, 5, 255, 0, 255, 255)) << "poisoned until drawn";
        // A reset leaves the device's own surfaces bound, so the target and depth buffer are bound
        // again before drawing.
        device->setRenderTarget(0, target.get(), 0);
        device->setDepthBuffer(depth.get());
        const uint8_t black[4] = {0, 0, 0, 255};
        device->clear(black, 3);
        const float yellow[4] = {1, 1, 0, 1};
        fill(constantColorPixelShader(), yellow);
        EXPECT_TRUE(pixelIs(readTarget(surface.get()), 40, 40, 255, 255, 0, 255));
    }

    const std::vector<std::string> destroyed = {"destroy a", "destroy b", "destroy c"};
    const std::vector<std::string> recreated = {"recreate a", "recreate b", "recreate c"};
    // Declared ahead of the recorders, which refer to it, so it is constructed before them and
    // destroyed after them.
    std::vector<std::string> log;
    Recorder recorders[3] = {{log, "a"}, {log, "b"}, {log, "c"}};
    std::unique_ptr<d3d::Texture2D> target, managed;
    std::unique_ptr<d3d::VertexBuffer> dynamic;
    std::unique_ptr<d3d::DepthBuffer> depth;
    std::unique_ptr<d3d::SwapChain> swapChain;
};

TEST_F(WrapperLossTest, APresentThatFindsTheDeviceLostRecoversAfterReset)
{
    // The fixture asked for the managed pool; the texture must report the pool it really got.
    EXPECT_EQ(target->getPool(), Pool::Default);
    testing_support::DebugCapture debug;
    control()->loseDevice();
    // The present itself must not throw. It notices the loss and runs the destroy steps at once,
    // leaving the default-pool target without a texture while the managed one keeps its own.
    device->present(nullptr, nullptr, nullptr);
    EXPECT_TRUE(device->isLost());
    EXPECT_EQ(take(), destroyed);
    EXPECT_EQ(target->getD3DTexture2D(), nullptr);
    EXPECT_NE(managed->getD3DTexture2D(), nullptr);
    EXPECT_FALSE(device->testCooperativeLevel());
    // The second call shows that waiting for the device does not repeat the destroy steps: the log
    // stays empty until a reset is allowed.
    EXPECT_FALSE(device->testCooperativeLevel());
    EXPECT_TRUE(take().empty());

    control()->allowReset();
    EXPECT_TRUE(device->testCooperativeLevel());
    EXPECT_FALSE(device->isLost());
    EXPECT_EQ(take(), recreated);
    EXPECT_EQ(debug.count("Device lost, destroying device objects\n"), 1);
    EXPECT_EQ(debug.count("Device restored, recreating device objects\n"), 1);
    expectFrameDrawn();

    LockedRect9 locked = managed->lockRect(0);
    // Reads row 1, column 1, since one pitch divided by 4 skips exactly one row of pixels.
    EXPECT_EQ(static_cast<uint32_t*>(locked.bits)[locked.pitch / 4 + 1], 0x80402010u);
    managed->unlockRect(0);
    ASSERT_NE(dynamic->lockAppend(32), nullptr);
    // The append continues at 96, where the fixture left off, so the position carried over to the
    // recreated buffer.
    EXPECT_EQ(dynamic->getLockedOffset(), 96);
    dynamic->unlock();
}

TEST_F(WrapperLossTest, NotResetWithoutAReportRunsTheLossStepsThenReset)
{
    control()->loseDevice();
    control()->allowReset();
    // No present has noticed the loss and a reset is already allowed, so this single call must run
    // the destroy steps, the reset and the recreate steps in that order.
    EXPECT_TRUE(device->testCooperativeLevel());
    std::vector<std::string> expected = destroyed;
    expected.insert(expected.end(), recreated.begin(), recreated.end());
    EXPECT_EQ(take(), expected);
    expectFrameDrawn();
}

TEST_F(WrapperLossTest, AResetThatFindsTheDeviceLostTriesAgainNextFrame)
{
    control()->loseDevice();
    control()->allowReset();
    control()->failNextReset(D3DERR_DEVICELOST);
    // A reset that answers device lost is an ordinary delay: the call returns false without
    // throwing. The next call logs only the recreate steps, because the objects were already
    // destroyed.
    EXPECT_FALSE(device->testCooperativeLevel());
    EXPECT_EQ(take(), destroyed);
    EXPECT_TRUE(device->testCooperativeLevel());
    EXPECT_EQ(take(), recreated);

    control()->loseDevice();
    control()->allowReset();
    control()->failNextReset(D3DERR_INVALIDCALL);
    // Any other reset failure, here an invalid call, is thrown with the name of its code. The
    // device still counts as lost afterwards, so the next call can retry and succeed.
    EXPECT_EQ(messageOf([&] { device->testCooperativeLevel(); }), "D3DError - Reset() failed: D3DERR_INVALIDCALL");
    EXPECT_EQ(take(), destroyed);
    EXPECT_TRUE(device->testCooperativeLevel());
    EXPECT_EQ(take(), recreated);
    expectFrameDrawn();
}

// A handler that throws leaves every handler without its objects; the next readiness test
// recreates them all and the frame draws.
TEST_F(WrapperLossTest, AHandlerFailingInRecreationIsRetriedNextFrame)
{
    recorders[1].failures = 1;
    control()->loseDevice();
    control()->allowReset();
    EXPECT_EQ(messageOf([&] { device->testCooperativeLevel(); }), "recreation failed");
    EXPECT_TRUE(device->isLost());
    // Handler b logs and then throws, so c is never asked to recreate. All three are then
    // destroyed again, including c, which had nothing to destroy: destroyDeviceObjects must
    // tolerate being called twice in a row.
    std::vector<std::string> expected = destroyed;
    expected.push_back("recreate a");
    expected.push_back("recreate b");
    expected.insert(expected.end(), destroyed.begin(), destroyed.end());
    EXPECT_EQ(take(), expected);
    EXPECT_EQ(target->getD3DTexture2D(), nullptr);

    EXPECT_TRUE(device->testCooperativeLevel());
    EXPECT_FALSE(device->isLost());
    EXPECT_EQ(take(), recreated);
    expectFrameDrawn();
}

// Default-pool objects made while the device is lost would keep Reset from succeeding: each
// waits for the reset, which makes it with the rest.
TEST_F(WrapperLossTest, DefaultPoolResourcesMadeWhileLostAreMadeByTheReset)
{
    control()->loseDevice();
    // Makes the wrapper notice the loss before the resources below are constructed.
    EXPECT_FALSE(device->testCooperativeLevel());
    d3d::Texture2D texture(8, 8, 1, Format::A8R8G8B8, Usage::RenderTarget, Pool::Default);
    d3d::TextureCube cube(8, 1, Format::A8R8G8B8, Usage::RenderTarget, Pool::Default);
    d3d::VertexBuffer vertices(256, d3d::BufferDynamic);
    d3d::IndexBuffer indices(64, d3d::BufferDynamic, false);
    d3d::DepthBuffer depthBuffer(8, 8, 0, Format::D24S8, 0);
    d3d::SwapChain chain(nullptr, 8, 8, 0, Format::A8R8G8B8);
    // Managed resources do not stand in the way of a reset, so this one is made at once even
    // though the device is lost.
    d3d::Texture2D managedNow(2, 2, 1, Format::A8R8G8B8, 0, Pool::Managed);
    EXPECT_EQ(texture.getD3DTexture2D(), nullptr);
    EXPECT_EQ(cube.getD3DTexture(), nullptr);
    EXPECT_EQ(vertices.getBuffer(), nullptr);
    EXPECT_EQ(indices.getBuffer(), nullptr);
    EXPECT_EQ(depthBuffer.getSurface(), nullptr);
    EXPECT_EQ(chain.getSwapChain(), nullptr);
    EXPECT_NE(managedNow.getD3DTexture2D(), nullptr);
    d3d::Texture2D fullChain(16, 4, 0, Format::A8R8G8B8, Usage::RenderTarget, Pool::Default);
    // With no texture to query, the count comes from the size: 16, 8, 4, 2, 1 along the larger
    // side gives 5. The real texture must agree after the reset.
    EXPECT_EQ(fullChain.getLevels(), 5) << "counted while there is no texture to ask";

    control()->allowReset();
    EXPECT_TRUE(device->testCooperativeLevel());
    EXPECT_NE(texture.getD3DTexture2D(), nullptr);
    EXPECT_NE(cube.getD3DTexture(), nullptr);
    EXPECT_NE(vertices.getBuffer(), nullptr);
    EXPECT_NE(indices.getBuffer(), nullptr);
    EXPECT_NE(depthBuffer.getSurface(), nullptr);
    EXPECT_NE(chain.getSwapChain(), nullptr);
    EXPECT_EQ(fullChain.getLevels(), 5);
    EXPECT_EQ(fullChain.getD3DTexture2D()->getLevelCount(), 5u);
    expectFrameDrawn();
}

// The matrix takes registers 0 to 3 and the extra constant register 4. Adding g_unwritten to the
// result keeps the compiler from dropping it as unused.
const char* const kMatrixShader = R"(
float4x4 g_matrix : register(c0);
float4 g_unwritten : register(c4);
float4 main(float2 uv : TEXCOORD0) : COLOR { return mul(g_matrix, float4(uv, 0, 1)) + g_unwritten; }
)";

// The table of a compiled shader commits its shadow; a pixel shader returning register j in band
// j of the quad shows the matrix's columns, then the constant nobody wrote.
TEST_F(WrapperTest, SetMatrixDrawsItsColumnsAndAnUnwrittenConstantReadsZero)
{
    d3d::PixelShader shader(kMatrixShader, "main", nullptr, 0);
    d3d::ShaderConstant* matrix = shader.getConstantTable()->find("g_matrix");
    ASSERT_NE(matrix, nullptr);
    EXPECT_EQ(shader.getConstantTable()->getRegisterCount(), 5);
    core::Mat4 m;
    // The values run from 0.05 to 0.8, all different and all within the range of a colour channel,
    // so a transposed matrix or a misplaced register shows up in the pixels.
    for (int i = 0; i < 16; ++i)
        m.m[i] = float(i + 1) / 20.0f;
    matrix->setMatrix(m);
    // Register 4 is dirtied behind the table's back. Reading zero from it later proves that commit
    // also writes constants that were never set.
    const float stale[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    m_device->setPixelShaderConstantF(4, stale, 1);
    shader.getConstantTable()->commit();

    // This shader replaces the compiled one for the draw but sets no constants, so it shows what
    // commit left in the registers. On a target 64 wide each of the five bands is 12.8 pixels
    // wide.
    D3DRef<PixelShader9> registers(makePixelShader(
        testing_support::BlobBuilder::pixel(
            "void dx9_main() { dx9_out_COLOR0 = ps_c[int(floor(dx9_in_TEXCOORD0.x * 5.0))]; }")
            .input(DeclUsage::TexCoord, 0, 2)
            .output(DeclUsage::Color)
            .registers(5)));
    drawQuad(-1, 1, 1, -1, 0.5f, registers.get());
    const core::Image image = readTarget();
    for (int column = 0; column < 4; ++column) {
        // Register j holds column j, so its channels are rows 0 to 3 of that column. For column 0
        // the entries 0.05, 0.25, 0.45 and 0.65 give the bytes 13, 64, 115 and 166.
        auto byte = [&](int row) { return int(m.m[row * 4 + column] * 255.0f + 0.5f); };
        EXPECT_TRUE(pixelIs(image, 6 + 13 * column, 32, byte(0), byte(1), byte(2), byte(3))) << "register " << column;
    }
    EXPECT_TRUE(pixelIs(image, 58, 32, 0, 0, 0, 0));
}

// A reload that does not compile keeps drawing the old shader; a good one draws the new.
TEST_F(WrapperTest, AReloadKeepsTheOldShaderUntilTheNewOneCompiles)
{
    // Sources are named inside the game: its folder is the working folder.
    testing_support::GameFolder game("");
    const testing_support::TempDir& dir = game.dir();
    dir.write("tint.hlsl", "float4 main(float2 uv : TEXCOORD0) : COLOR { return float4(1, 0, 0, 1); }\n");
    const std::string source = "tint.hlsl";
    d3d::PixelShader shader(source.c_str(), "main", nullptr, d3d::Shader::FromFile);
    const uint64_t date = core::FileSystem::fileDate(source.c_str());

    dir.write("tint.hlsl", "float4 main(float2 uv : TEXCOORD0) : COLOR { return missingThing; }\n");
    // The date is set by hand because two writes in quick succession could carry the same one, and
    // the file would then not look changed.
    ASSERT_TRUE(core::FileSystem::setFileDate(source.c_str(), date + 5));
    {
        testing_support::DebugCapture debug;
        shader.reload();
        // A failed reload does not throw. The compiler's message goes to the debug output, where
        // it must name the unknown identifier.
        EXPECT_NE(debug.text().find("missingThing"), std::string::npos) << debug.text();
    }
    drawQuad(-1, 1, 1, -1, 0.5f, shader.getShader());
    EXPECT_TRUE(pixelIs(readTarget(), 32, 32, 255, 0, 0, 255));

    dir.write("tint.hlsl", "float4 main(float2 uv : TEXCOORD0) : COLOR { return float4(0, 1, 0, 1); }\n");
    ASSERT_TRUE(core::FileSystem::setFileDate(source.c_str(), date + 10));
    shader.reload();
    // The shader is fetched again for each draw, because a successful reload may have replaced the
    // object obtained earlier.
    drawQuad(-1, 1, 1, -1, 0.5f, shader.getShader());
    EXPECT_TRUE(pixelIs(readTarget(), 32, 32, 0, 255, 0, 255));
}

// Cached code that passes the format's reader but whose body the layer refuses is dropped: the
// source compiles again, the cache is rewritten and the shader draws.
TEST_F(WrapperTest, CachedCodeTheLayerRefusesIsCompiledAgainAndDraws)
{
    // Sources are named inside the game: its folder is the working folder.
    testing_support::GameFolder game("");
    const testing_support::TempDir& dir = game.dir();
    dir.write("green.hlsl", "float4 main(float2 uv : TEXCOORD0) : COLOR { return float4(0, 1, 0, 1); }\n");
    const std::string source = "green.hlsl";
    { d3d::PixelShader first(source.c_str(), "main", nullptr, d3d::Shader::FromFile); }
    // Constructing the first shader wrote this cache, named after the source and its entry point.
    // It serves both as raw material for the altered cache and as the expected result of the
    // rewrite.
    const std::string good = dir.read("green_main.d3d9_shader");
    // Proven as this installation's own: what a compiler of this build could have written.
    dir.write("green_main.d3d9_shader",
              cacheWithBody(good, "void dx9_main() { dx9_out_COLOR0 = undefinedInTheCache; }", true));
    // Dated as the source, so that no date tells it apart.
    ASSERT_TRUE(core::FileSystem::setFileDate(dir.file("green_main.d3d9_shader").c_str(),
                                              core::FileSystem::fileDate(source.c_str())));

    const int compiles = d3d::shaderCompileCount();
    testing_support::DebugCapture debug;
    std::unique_ptr<d3d::PixelShader> shader;
    {
        // The strict module reports the refused body as a violation, which is expected only within
        // this scope. The shader is held by a pointer declared outside so that it can still draw
        // afterwards.
        ExpectD3D9Violation expected("undefinedInTheCache");
        shader = std::make_unique<d3d::PixelShader>(source.c_str(), "main", nullptr, d3d::Shader::FromFile);
    }
    EXPECT_EQ(d3d::shaderCompileCount(), compiles + 1);
    EXPECT_EQ(debug.count("WARNING! Compiled cache of " + source + " (main) refused"), 1) << debug.text();
    // The rewritten cache equals the first one byte for byte, so the same source must give the
    // same record and code each time.
    EXPECT_EQ(dir.read("green_main.d3d9_shader"), good);
    drawQuad(-1, 1, 1, -1, 0.5f, shader->getShader());
    EXPECT_TRUE(pixelIs(readTarget(), 32, 32, 0, 255, 0, 255));
}

// Cached code that this installation did not make (the record this build computes, over code of
// anyone's choice, without this user's proof), loose or shipped in the archive, is compiled
// again: the shader draws what its source says, never what the forged code says.
TEST_F(WrapperTest, ForgedCachedCodeIsCompiledAgainAndTheShaderDrawsItsSource)
{
    for (const bool archived : {false, true}) {
        SCOPED_TRACE(archived ? "in the archive" : "loose");
        testing_support::GameFolder game("");
        // The source draws green and the forged code red, so the final pixel tells which of the
        // two was used.
        game.sources["green.hlsl"] = "float4 main(float2 uv : TEXCOORD0) : COLOR { return float4(0, 1, 0, 1); }\n";
        game.writeLoose();
        { d3d::PixelShader first("green.hlsl", "main", nullptr, d3d::Shader::FromFile); }
        const std::string forged = cacheWithBody(game.dir().read("green_main.d3d9_shader"),
                                                 "void dx9_main() { dx9_out_COLOR0 = vec4(1.0, 0.0, 0.0, 1.0); }",
                                                 false);
        if (archived) {
            game.sources["green_main.d3d9_shader"] = forged;
            // The loose source and cache are deleted, so in this round the archive is the only
            // place that can supply either of them.
            std::remove(game.dir().file("green.hlsl").c_str());
            std::remove(game.dir().file("green_main.d3d9_shader").c_str());
            game.writeArchive();
        } else {
            game.dir().write("green_main.d3d9_shader", forged);
        }

        const int compiles = d3d::shaderCompileCount();
        d3d::PixelShader shader("green.hlsl", "main", nullptr, d3d::Shader::FromFile);
        // Exactly one compile shows that the forged cache was not used; a count that did not move
        // would mean its code had been accepted.
        EXPECT_EQ(d3d::shaderCompileCount(), compiles + 1);
        drawQuad(-1, 1, 1, -1, 0.5f, shader.getShader());
        EXPECT_TRUE(pixelIs(readTarget(), 32, 32, 0, 255, 0, 255));
    }
}

// Level 0 half white, half black: only the filtered 1 x 1 level 2 is grey, and the shader reads
// level 2 alone.
TEST_F(WrapperTest, GenerateMipmapsFillsTheLowerLevels)
{
    d3d::Texture2D texture(4, 4, 0, Format::A8R8G8B8, 0, Pool::Managed);
    // A level count of 0 asks for the full chain, 4, 2, 1, which makes three levels.
    ASSERT_EQ(texture.getD3DTexture2D()->getLevelCount(), 3u);
    LockedRect9 locked = texture.lockRect(0);
    // Columns 0 and 1 are white, 2 and 3 black. Each 2 x 2 block that feeds level 1 has a single
    // colour, so grey can first appear where level 2 averages all four pixels of level 1.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            static_cast<uint32_t*>(locked.bits)[y * locked.pitch / 4 + x] = x < 2 ? 0xFFFFFFFFu : 0xFF000000u;
    texture.unlockRect(0);
    texture.generateMipmaps();

    d3d::PixelShader shader(
        "sampler2D s : register(s0);\n"
        "float4 main(float2 uv : TEXCOORD0) : COLOR { return tex2Dlod(s, float4(uv, 0, 2)); }\n",
        "main", nullptr, 0);
    m_device->setTexture(0, texture.getD3DTexture());
    m_device->setSamplerState(0, SamplerState::MinFilter, TexFilter::Point);
    m_device->setSamplerState(0, SamplerState::MagFilter, TexFilter::Point);
    // Without a mip filter Direct3D 9 samples only the top level, so it has to be set for the
    // shader's explicit level 2 to take effect; point filtering also keeps levels from blending.
    m_device->setSamplerState(0, SamplerState::MipFilter, TexFilter::Point);
    drawQuad(-1, 1, 1, -1, 0.5f, shader.getShader());
    const core::Image image = readTarget();
    EXPECT_TRUE(pixelIs(image, 5, 5, 128, 128, 128, 255, 3));
    EXPECT_TRUE(pixelIs(image, 58, 58, 128, 128, 128, 255, 3));
    // Unbound before the local texture is destroyed.
    m_device->setTexture(0, nullptr);
}

// The level count is the texture's own, as GetLevelCount answers, not the count asked for (0
// asks for the whole chain down to 1 x 1).
TEST_F(WrapperTest, SizedTexturesAnswerTheirRealLevelCount)
{
    // The larger side sets the full count: 64 x 16 halves seven times over as 64, 32, 16, 8, 4, 2,
    // 1, and 5 x 3 rounds down as 5, 2, 1. A count other than 0 is kept as asked.
    const struct
    {
        int width, height, levels, expected;
    } cases[] = {{64, 16, 0, 7}, {1, 1, 0, 1}, {5, 3, 0, 3}, {8, 8, 2, 2}, {8, 8, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " levels " + std::to_string(c.levels));
        d3d::Texture2D texture(c.width, c.height, c.levels, Format::A8R8G8B8, 0, Pool::Managed);
        EXPECT_EQ(texture.getLevels(), c.expected);
        EXPECT_EQ(texture.getD3DTexture2D()->getLevelCount(), uint32_t(c.expected));
        d3d::TextureCube cube(c.width, c.levels, Format::A8R8G8B8, 0, Pool::Managed);
        // The cube is square with the case's width, so it is compared with its own texture and not
        // with the count expected for the 2D size.
        EXPECT_EQ(cube.getLevels(), int(cube.getD3DTextureCube()->getLevelCount()));
    }
}

// Textures from files: the sizes, levels and format of the file, depth 0 for a cube, no
// registration, and nothing left behind by a file that is missing or malformed.
TEST_F(WrapperTest, FileTexturesReportTheFileAndFailWithoutLeftovers)
{
    testing_support::MemoryFileSystem memory;
    testing_support::DdsBuilder cubeFile(4, 4, 1);
    // Six faces of 4 x 4 pixels at 4 bytes each, 64 bytes a face.
    cubeFile.cube().withData(6 * 64);
    testing_support::DdsBuilder volumeFile(4, 2, 2);
    // Level 0 is 4 x 2 x 2 and level 1 is 2 x 1 x 1, at 4 bytes a pixel: 64 + 8 = 72 bytes. Depth
    // halves from level to level along with width and height.
    volumeFile.volume(2).withData(4 * 2 * 2 * 4 + 2 * 1 * 1 * 4);
    testing_support::DdsBuilder shortFile(4, 4, 1);
    // The header still promises a cube, but there is data for one face only, so loading must fail
    // as invalid data.
    shortFile.cube().withData(64);
    memory.add("textures/sky.dds", cubeFile.bytes(), 1);
    memory.add("textures/fog.dds", volumeFile.bytes(), 1);
    memory.add("textures/short.dds", shortFile.bytes(), 1);
    core::FileSystem::mount(&memory, 0);
    // Managed textures need no notice of a device loss, so this count must stay the same while
    // file textures live and after their constructors fail.
    const int handlers = device->getDeviceLostHandlerCount();
    {
        d3d::TextureCube cube("textures/sky.dds");
        EXPECT_EQ(cube.getWidth(), 4);
        EXPECT_EQ(cube.getHeight(), 4);
        EXPECT_EQ(cube.getDepth(), 0);
        EXPECT_EQ(cube.getLevels(), 1);
        EXPECT_EQ(cube.getFormat(), Format::A8R8G8B8);
        EXPECT_EQ(cube.getPool(), Pool::Managed);
        EXPECT_STREQ(cube.getName().c_str(), "textures/sky.dds");
        ASSERT_NE(cube.getD3DTextureCube(), nullptr);
        EXPECT_EQ(cube.getD3DTexture(), cube.getD3DTextureCube());

        d3d::Texture3D volume("textures/fog.dds");
        EXPECT_EQ(volume.getWidth(), 4);
        EXPECT_EQ(volume.getHeight(), 2);
        EXPECT_EQ(volume.getDepth(), 2);
        EXPECT_EQ(volume.getLevels(), 2);
        EXPECT_EQ(volume.getFormat(), Format::A8R8G8B8);
        EXPECT_STREQ(volume.getName().c_str(), "textures/fog.dds");
        ASSERT_NE(volume.getD3DTexture3D(), nullptr);
        EXPECT_EQ(device->getDeviceLostHandlerCount(), handlers);
    }
    EXPECT_EQ(messageOf([] { d3d::TextureCube("textures/none.dds"); }), "File not found: textures/none.dds");
    EXPECT_EQ(messageOf([] { d3d::Texture3D("textures/none.dds"); }), "File not found: textures/none.dds");
    EXPECT_EQ(messageOf([] { d3d::TextureCube("textures/short.dds"); }),
              "D3DError - D3DXCreateCubeTextureFromFile failed: D3DXERR_INVALIDDATA");
    // An intact cube file is refused by the volume loader: the kind of texture in the file has to
    // match the class that loads it.
    EXPECT_EQ(messageOf([] { d3d::Texture3D("textures/sky.dds"); }),
              "D3DError - D3DXCreateVolumeTextureFromFile failed: D3DXERR_INVALIDDATA");
    EXPECT_EQ(device->getDeviceLostHandlerCount(), handlers);
    // The file system was mounted by pointer, so it is unmounted while the local object still
    // exists.
    core::FileSystem::unmount(&memory);
}

} // namespace
