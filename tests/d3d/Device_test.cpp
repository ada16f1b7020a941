/*
 * Runs the device wrapper against a fake Direct3D 9, where one FakeWorld both scripts the results
 * of calls and records what reached it. A test sets capabilities or result codes in the world,
 * drives the device, then compares the parameters, log entries and live object count the world
 * holds. The first fixture covers creation, clearing and render targets. The second adds three
 * recording handlers and follows a loss from the failed present through the readiness test to the
 * recreated objects. The world has to be prepared before the call that consumes it.
 */
#include "core/src/Exception"
#include "d3d/Buffers.h"
#include "d3d/Device.h"
#include "d3d/Direct3D.h"
#include "d3d/Surfaces.h"
#include "d3d/Textures.h"
#include "support/DebugCapture.h"
#include "support/Messages.h"
#include "support/d3d/FakeD3D9.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing_support::messageOf;

using testing_support::FakeWorld;


// Members are destroyed in reverse order, so the Direct3D object goes before the world its fake
// was made from. A device made by a test is a local and goes before both.
class DeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.caps.devCaps = d3d9::DevCaps::PureDevice | d3d9::DevCaps::HwTransformAndLight;
        world.caps.maxAnisotropy = 16;
        d3d = std::make_unique<d3d::Direct3D>(testing_support::fakeLoaderOptions(world));
    }

    // The device takes no Direct3D argument, so SetUp has to have built one first. Capabilities
    // are read during construction, which is why a test changes the world before calling this.
    std::unique_ptr<d3d::Device> makeDevice(int flags = d3d::Device::Windowed | d3d::Device::AutoDepthStencil)
    {
        return std::make_unique<d3d::Device>(nullptr, 64, 48, 0, flags);
    }

    FakeWorld world;
    std::unique_ptr<d3d::Direct3D> d3d;
};

TEST_F(DeviceTest, BuildsPresentParametersAndBehaviourFlagsFromItsFlags)
{
    using D = d3d::Device;
    const uint32_t pure = d3d9::DevCaps::PureDevice | d3d9::DevCaps::HwTransformAndLight;
    struct Case
    {
        uint32_t devCaps;
        int flags;
        uint32_t behaviour;
        uint32_t backBuffers;
        bool windowed;
        bool autoDepth;
        uint32_t interval;
    };
    // With both capabilities the behaviour is 0x50, and without PureDevice it falls to 0x40. The
    // last two rows both ask for two back buffers: the full-screen one gets 2, the windowed one
    // gets 1.
    const Case cases[] = {
        {pure, D::Windowed, 0x50, 1, true, false, d3d9::PresentInterval::Immediate},
        {d3d9::DevCaps::HwTransformAndLight, D::Windowed | D::VerticalSync, 0x40, 1, true, false,
         d3d9::PresentInterval::One},
        {0, D::FpuPreserve | D::TwoBackBuffers, 0x22, 2, false, false, d3d9::PresentInterval::Immediate},
        {pure, D::Windowed | D::TwoBackBuffers | D::AutoDepthStencil, 0x50, 1, true, true,
         d3d9::PresentInterval::Immediate},
    };
    for (const Case& c : cases) {
        world.caps.devCaps = c.devCaps;
        // The device lives for one pass of the loop, so each row starts with the previous device
        // destroyed and g_device must point at the new one.
        auto device = makeDevice(c.flags);
        const d3d9::PresentParameters9& p = world.parameters;
        EXPECT_EQ(world.behaviourFlags, c.behaviour) << c.flags;
        EXPECT_EQ(p.backBufferWidth, 64u);
        EXPECT_EQ(p.backBufferHeight, 48u);
        EXPECT_EQ(p.backBufferFormat, d3d9::Format::A8R8G8B8);
        EXPECT_EQ(p.backBufferCount, c.backBuffers) << c.flags;
        EXPECT_EQ(p.swapEffect, d3d9::SwapEffect::Discard);
        EXPECT_EQ(p.windowed, c.windowed) << c.flags;
        EXPECT_EQ(p.enableAutoDepthStencil, c.autoDepth) << c.flags;
        EXPECT_EQ(p.autoDepthStencilFormat, d3d9::Format::D24S8);
        EXPECT_EQ(p.presentationInterval, c.interval) << c.flags;
        EXPECT_EQ(d3d::g_device, device.get());
        // Every sampler stage starts at the device's anisotropy.
        for (uint32_t s = 0; s < 16; ++s)
            EXPECT_EQ((world.samplerStates[{s, d3d9::SamplerState::MaxAnisotropy}]), 16u);
    }
}

TEST_F(DeviceTest, AFailedConstructionLeavesNoDeviceBehind)
{
    // The two failures are taken in the order construction meets them: the capability query has to
    // succeed again before the CreateDevice result can matter.
    world.getDeviceCapsResult = d3d9::D3DERR_NOTAVAILABLE;
    EXPECT_EQ(messageOf([&] { makeDevice(); }), "D3DError - GetDeviceCaps failed: D3DERR_NOTAVAILABLE");
    EXPECT_EQ(d3d::g_device, nullptr);
    world.getDeviceCapsResult = d3d9::D3D_OK;
    world.createDeviceResult = d3d9::D3DERR_OUTOFVIDEOMEMORY;
    EXPECT_EQ(messageOf([&] { makeDevice(); }), "D3DError - CreateDevice failed: D3DERR_OUTOFVIDEOMEMORY");
    EXPECT_EQ(d3d::g_device, nullptr);
    // A count above one would mean the failed constructions had kept a reference.
    EXPECT_EQ(world.live, 1); // only the Direct3D object
}

TEST_F(DeviceTest, ClearPacksTheColourAndIgnoresOtherFlags)
{
    auto device = makeDevice();
    // The bytes are red, green, blue, alpha, and alpha moves to the top when packed: 64, 255, 128,
    // 0 become 0x40FF8000.
    const uint8_t colour[4] = {255, 128, 0, 64};
    // Only the low three flag bits count. 8 leaves nothing to clear, so no call is made; 3 passes
    // as it is; 0xF is cut to 7. Three requests therefore give two Clear entries.
    device->clear(colour, 8);
    device->clear(colour, 3);
    device->clear(colour, 0xF);
    EXPECT_EQ(world.countOf("Clear"), 2);
    std::vector<std::string> clears;
    for (const std::string& entry : world.log)
        if (entry.rfind("Clear", 0) == 0)
            clears.push_back(entry);
    EXPECT_EQ(clears, (std::vector<std::string>{"Clear 0 3 0x40FF8000 1.0 0", "Clear 0 7 0x40FF8000 1.0 0"}));
}

TEST_F(DeviceTest, RenderTargetFormsBindTheirSurfacesAndReleaseTheirReferences)
{
    auto device = makeDevice();
    d3d::Texture2D target(16, 16, 1, d3d9::Format::A8R8G8B8, d3d9::Usage::RenderTarget, d3d9::Pool::Default);
    d3d::TextureCube cube(16, 1, d3d9::Format::A8R8G8B8, d3d9::Usage::RenderTarget, d3d9::Pool::Default);
    d3d::SwapChain swapChain(nullptr, 32, 32, 0, d3d9::Format::A8R8G8B8);
    d3d::DepthBuffer depth(16, 16, 0, d3d9::Format::D24S8, 0);
    // Taken once all four resources exist, so a later difference can only come from references
    // that binding a surface took and did not give back.
    const int live = world.live;
    world.log.clear();
    // The forms differ in their arguments: no object means the back buffer, a texture takes a
    // level, a cube takes a face and then a level, and a null texture unbinds the slot. A null
    // depth buffer brings back the device's own.
    device->setRenderTarget(0);
    device->setRenderTarget(1, &target, 2);
    device->setRenderTarget(0, &cube, 3, 0);
    device->setRenderTarget(0, &swapChain);
    device->setRenderTarget(1, nullptr);
    device->setDepthBuffer(&depth);
    device->setDepthBuffer(nullptr);
    EXPECT_EQ(world.log, (std::vector<std::string>{
                             "SetRenderTarget 0 back buffer", "SetRenderTarget 1 texture level 2",
                             "SetRenderTarget 0 cube face 3 level 0", "SetRenderTarget 0 swap chain back buffer",
                             "SetRenderTarget 1 null", "SetDepthStencilSurface depth buffer",
                             "SetDepthStencilSurface own depth"}));
    EXPECT_EQ(world.live, live);

    // The surface is already fetched when the bind fails, so the live count has to hold on the
    // throwing path as well. The texture form and the back buffer form carry different texts.
    world.setRenderTargetResult = d3d9::D3DERR_INVALIDCALL;
    EXPECT_EQ(messageOf([&] { device->setRenderTarget(0, &target, 0); }),
              "D3DError - Could not set render target: D3DERR_INVALIDCALL");
    EXPECT_EQ(messageOf([&] { device->setRenderTarget(0); }),
              "D3DError - SetRenderTarget failed: D3DERR_INVALIDCALL");
    EXPECT_EQ(world.live, live);
}

// Records its steps into a shared log; one of them can be told to throw when recreated.
class RecordingHandler : public d3d::DeviceLostHandler
{
public:
    // The log is held by reference, so it must outlive the handler.
    RecordingHandler(std::vector<std::string>& log, std::string name) : m_log(log), m_name(std::move(name)) {}
    void recreateDeviceObjects() override
    {
        // Logged before the throw, so a failed attempt shows up in the steps too.
        m_log.push_back("recreate " + m_name);
        if (throwOnRecreate) {
            // Cleared before throwing, so the handler fails once and the next recreation succeeds.
            throwOnRecreate = false;
            throw core::Exception("%s cannot recreate", m_name.c_str());
        }
    }
    void destroyDeviceObjects() override { m_log.push_back("destroy " + m_name); }
    bool throwOnRecreate = false;

private:
    std::vector<std::string>& m_log;
    std::string m_name;
};

class DeviceLossTest : public DeviceTest
{
protected:
    void SetUp() override
    {
        // The base has to run first, since it builds the Direct3D object the device needs.
        DeviceTest::SetUp();
        device = makeDevice();
        for (RecordingHandler* h : {&a, &b, &c})
            device->addDeviceLostHandler(h);
    }
    void TearDown() override
    {
        // The handlers are taken off while the device still exists; the device itself is destroyed
        // later, with the fixture's members.
        for (RecordingHandler* h : {&a, &b, &c})
            device->removeDeviceLostHandler(h);
    }

    // The order of these members matters: the handlers refer to steps, and the device, declared
    // last, is destroyed before the handlers it may point to.
    std::vector<std::string> steps;
    RecordingHandler a{steps, "a"}, b{steps, "b"}, c{steps, "c"};
    std::unique_ptr<d3d::Device> device;
};

TEST_F(DeviceLossTest, ALostPresentReleasesOnceAndAResetRecreatesInOrder)
{
    testing_support::DebugCapture debug;
    // Asks for the managed pool, but a render target is put in the default pool, as checked below.
    // That makes it one of the objects a loss must release.
    d3d::Texture2D target(8, 8, 1, d3d9::Format::A8R8G8B8, d3d9::Usage::RenderTarget, d3d9::Pool::Managed);
    d3d::Texture2D managed(8, 8, 1, d3d9::Format::A8R8G8B8, 0, d3d9::Pool::Managed);
    d3d::VertexBuffer stream(1000, d3d::BufferDynamic);
    d3d::DepthBuffer depth(8, 8, 0, d3d9::Format::D24S8, 0);
    d3d::SwapChain swapChain(nullptr, 8, 8, 0, d3d9::Format::A8R8G8B8);
    EXPECT_EQ(target.getPool(), d3d9::Pool::Default);
    // Kept to show that the managed texture is the same object after the reset, not a recreated
    // one.
    d3d9::BaseTexture9* managedTexture = managed.getD3DTexture();
    stream.lockAppend(600);
    stream.unlock();

    // Scripts the result of the next present. A lost device is reported by a state change here,
    // not by an exception.
    world.presents = {d3d9::D3DERR_DEVICELOST};
    device->present(nullptr, nullptr, nullptr);
    EXPECT_TRUE(device->isLost());
    EXPECT_EQ(steps, (std::vector<std::string>{"destroy a", "destroy b", "destroy c"}));
    EXPECT_EQ(target.getD3DTexture(), nullptr);
    EXPECT_EQ(stream.getBuffer(), nullptr);
    EXPECT_EQ(depth.getSurface(), nullptr);
    EXPECT_EQ(swapChain.getSwapChain(), nullptr);
    EXPECT_EQ(managed.getD3DTexture(), managedTexture);
    // The log has not been cleared since the device was made, so these counts cover its whole life
    // up to here.
    EXPECT_EQ(world.countOf("SetTexture"), 8);
    EXPECT_EQ(world.countOf("SetStreamSource 0 null"), 1);
    EXPECT_EQ(world.countOf("SetIndices null"), 1);

    // The first test finds the device still lost and tries no Reset; the second gets as far as
    // Reset, which fails with a loss. Both return false, and the three steps already logged show
    // that nothing is destroyed a second time.
    world.cooperativeLevels = {d3d9::D3DERR_DEVICELOST, d3d9::D3DERR_DEVICENOTRESET};
    world.resets = {d3d9::D3DERR_DEVICELOST};
    EXPECT_FALSE(device->testCooperativeLevel());
    EXPECT_FALSE(device->testCooperativeLevel()); // the Reset itself reported a loss
    EXPECT_EQ(steps.size(), 3u);
    // The scripted Reset failure is used up, so this Reset succeeds and the handlers are recreated
    // in the order they were added.
    world.cooperativeLevels = {d3d9::D3DERR_DEVICENOTRESET};
    EXPECT_TRUE(device->testCooperativeLevel());
    EXPECT_FALSE(device->isLost());
    EXPECT_EQ(steps, (std::vector<std::string>{"destroy a", "destroy b", "destroy c", "recreate a", "recreate b",
                                               "recreate c"}));
    EXPECT_NE(target.getD3DTexture(), nullptr);
    EXPECT_NE(stream.getBuffer(), nullptr);
    EXPECT_NE(depth.getSurface(), nullptr);
    EXPECT_NE(swapChain.getSwapChain(), nullptr);
    EXPECT_EQ(managed.getD3DTexture(), managedTexture);
    EXPECT_EQ(debug.count("Device lost, destroying device objects\n"), 1);
    EXPECT_EQ(debug.count("Device restored, recreating device objects\n"), 1);

    // The append position outlives the loss: the next append follows the last one.
    world.bufferLocks.clear();
    // 600 + 300 = 900 still fits in the buffer's 1000, so the append has no need to start over and
    // must lock at 600, even though the underlying buffer is a new one.
    stream.lockAppend(300);
    ASSERT_EQ(world.bufferLocks.size(), 1u);
    EXPECT_EQ(world.bufferLocks[0].offset, 600u);
    stream.unlock();
}

TEST_F(DeviceLossTest, NotResetWithoutALossReportRunsTheLossStepsFirst)
{
    // No present has reported a loss here; the readiness test is the first to learn of it. It must
    // still release everything before Reset, because Direct3D 9 refuses a Reset while default pool
    // resources exist.
    world.cooperativeLevels = {d3d9::D3DERR_DEVICENOTRESET};
    world.log.clear();
    EXPECT_TRUE(device->testCooperativeLevel());
    EXPECT_EQ(steps, (std::vector<std::string>{"destroy a", "destroy b", "destroy c", "recreate a", "recreate b",
                                               "recreate c"}));
    // SetIndices(null) is the last loss step; the Reset follows it.
    ASSERT_GE(world.log.size(), 2u);
    auto reset = std::find(world.log.begin(), world.log.end(), "Reset");
    auto unbind = std::find(world.log.begin(), world.log.end(), "SetIndices null");
    EXPECT_LT(unbind, reset);
}

TEST_F(DeviceLossTest, FailuresOfTheReadinessStepsThrowTheirTexts)
{
    world.presents = {d3d9::D3DERR_INVALIDCALL};
    EXPECT_EQ(messageOf([&] { device->present(nullptr, nullptr, nullptr); }),
              "D3DError - Present() failed: D3DERR_INVALIDCALL");
    // Made while the device is still working, so that it has a chain to present now and loses it
    // in the failed Reset below.
    d3d::SwapChain swapChain(nullptr, 8, 8, 0, d3d9::Format::A8R8G8B8);
    world.presents = {d3d9::D3DERR_INVALIDCALL};
    EXPECT_EQ(messageOf([&] { device->present(&swapChain, nullptr, nullptr, nullptr); }),
              "D3DError - Swap chain present failed: D3DERR_INVALIDCALL");
    world.cooperativeLevels = {d3d9::D3DERR_DEVICENOTRESET};
    world.resets = {d3d9::D3DERR_INVALIDCALL};
    EXPECT_EQ(messageOf([&] { device->testCooperativeLevel(); }), "D3DError - Reset() failed: D3DERR_INVALIDCALL");
    // The loss steps ran before the Reset that failed, so the device stays lost and a later test
    // can try again.
    EXPECT_TRUE(device->isLost());
    world.cooperativeLevels = {d3d9::E_FAIL};
    EXPECT_EQ(messageOf([&] { device->testCooperativeLevel(); }),
              "D3DError - TestCooperativeLevel() failed: E_FAIL");
    // Its objects went with the loss: presenting it shows nothing and reports nothing.
    EXPECT_EQ(messageOf([&] { device->present(&swapChain, nullptr, nullptr, nullptr); }), "(no exception)");
}

// A handler that throws while recreated leaves the device lost with every handler's objects
// released; the next readiness test recreates them all.
TEST_F(DeviceLossTest, AHandlerThrowingInRecreationLeavesEveryHandlerReleasedAndLost)
{
    world.presents = {d3d9::D3DERR_DEVICELOST};
    device->present(nullptr, nullptr, nullptr);
    steps.clear();
    b.throwOnRecreate = true;
    world.cooperativeLevels = {d3d9::D3DERR_DEVICENOTRESET};
    EXPECT_EQ(messageOf([&] { device->testCooperativeLevel(); }), "b cannot recreate");
    // b throws, so c is never recreated, yet all three are destroyed afterwards. A handler's
    // destroyDeviceObjects must therefore cope with having nothing to release.
    EXPECT_EQ(steps, (std::vector<std::string>{"recreate a", "recreate b", "destroy a", "destroy b", "destroy c"}));
    EXPECT_TRUE(device->isLost());

    // The Reset had already succeeded before b threw, so only the recreation is left to repeat,
    // and it starts again from the first handler.
    steps.clear();
    EXPECT_TRUE(device->testCooperativeLevel()); // D3D_OK while lost: the leave step again
    EXPECT_EQ(steps, (std::vector<std::string>{"recreate a", "recreate b", "recreate c"}));
    EXPECT_FALSE(device->isLost());
    // Once the device is restored, a further test recreates nothing: the step count stays at 3.
    EXPECT_TRUE(device->testCooperativeLevel());
    EXPECT_EQ(steps.size(), 3u);
}

TEST_F(DeviceLossTest, HandlersLeaveTheListInAnyOrder)
{
    // Takes out the middle handler, so the ones on either side must keep their order and still be
    // called.
    device->removeDeviceLostHandler(&b);
    world.presents = {d3d9::D3DERR_DEVICELOST};
    device->present(nullptr, nullptr, nullptr);
    device->present(nullptr, nullptr, nullptr); // a second report while lost does nothing
    EXPECT_EQ(steps, (std::vector<std::string>{"destroy a", "destroy c"}));
    // Put back because TearDown removes all three handlers.
    device->addDeviceLostHandler(&b);
}

} // namespace
