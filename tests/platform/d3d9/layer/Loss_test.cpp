// The device-lost protocol of the layer: lost, not reset, reset, and what each state answers.
#include "support/d3d9/D3D9Test.h"

using namespace d3d9;
using testing_support::BlobBuilder;
using testing_support::D3D9Test;
using testing_support::D3DRef;

namespace {

int channel(const core::Image& image, int x, int y, int c)
{
    core::Color p = image.getPixel(x, y);
    return c == 0 ? p.r : c == 1 ? p.g : c == 2 ? p.b : p.a;
}

} // namespace

TEST_F(D3D9Test, LostDevicesDrawNothingAndResetWhenNoDefaultPoolObjectLives)
{
    D3DRef<PixelShader9> ps(makePixelShader(
        BlobBuilder::pixel("void dx9_main() { dx9_out_COLOR0 = vec4(1.0); }").output(DeclUsage::Color)));
    D3DRef<Texture9> managed;
    ASSERT_EQ(D3D_OK, m_device->createTexture(1, 1, 1, 0, Format::A8R8G8B8, Pool::Managed, managed.out(), nullptr));
    m_device->clear(0, nullptr, Clear::Target, colorArgb(255, 0, 0, 0), 1.0f, 0);
    ASSERT_EQ(D3D_OK, m_device->testCooperativeLevel());

    control()->loseDevice();
    EXPECT_EQ(D3DERR_DEVICELOST, m_device->testCooperativeLevel());
    EXPECT_EQ(D3DERR_DEVICELOST, m_device->present(nullptr, nullptr, nullptr, nullptr));
    // Draws and states answer D3D_OK and do nothing.
    drawQuad(-1, 1, 1, -1, 0.5f, ps.get());
    EXPECT_EQ(D3D_OK, m_device->clear(0, nullptr, Clear::Target, colorArgb(255, 0, 0, 255), 1.0f, 0));
    D3DRef<Surface9> backBuffer, copy;
    ASSERT_EQ(D3D_OK, m_device->getBackBuffer(0, 0, BackBufferType::Mono, backBuffer.out()));
    ASSERT_EQ(D3D_OK, m_device->createOffscreenPlainSurface(kWidth, kHeight, Format::A8R8G8B8, Pool::SystemMem,
                                                            copy.out(), nullptr));
    EXPECT_EQ(D3DERR_DEVICELOST, m_device->getRenderTargetData(backBuffer.get(), copy.get()));
    // Creation and locks work while lost; a DEFAULT-pool object made now keeps Reset from succeeding.
    D3DRef<Texture9> target;
    ASSERT_EQ(D3D_OK, m_device->createTexture(8, 8, 1, Usage::RenderTarget, Format::A8R8G8B8, Pool::Default,
                                              target.out(), nullptr));
    LockedRect9 locked;
    ASSERT_EQ(D3D_OK, managed->lockRect(0, &locked, nullptr, 0));
    ASSERT_EQ(D3D_OK, managed->unlockRect(0));
    PresentParameters9 p = defaultParameters();
    EXPECT_EQ(D3DERR_DEVICELOST, m_device->reset(&p));

    control()->allowReset();
    EXPECT_EQ(D3DERR_DEVICENOTRESET, m_device->testCooperativeLevel());
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->reset(&p)) << "a render target lives";
    EXPECT_EQ(D3DERR_DEVICENOTRESET, m_device->testCooperativeLevel());
    target.reset();
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->reset(&p)) << "a back-buffer reference is held";
    backBuffer.reset();
    control()->failNextReset(D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(D3DERR_OUTOFVIDEOMEMORY, m_device->reset(&p));
    ASSERT_EQ(D3D_OK, m_device->reset(&p));
    EXPECT_EQ(D3D_OK, m_device->testCooperativeLevel());
    // The back buffer is new, and poisoned: nothing drawn while lost reached it.
    core::Image image = readTarget();
    EXPECT_EQ(255, channel(image, 3, 3, 0));
    EXPECT_EQ(0, channel(image, 3, 3, 1));
    EXPECT_EQ(255, channel(image, 3, 3, 2));
    // The managed texture is intact.
    EXPECT_EQ(1u, managed->getLevelCount());
    ASSERT_EQ(D3D_OK, managed->lockRect(0, &locked, nullptr, Lock::ReadOnly));
    ASSERT_EQ(D3D_OK, managed->unlockRect(0));
}

TEST_F(D3D9Test, ResetRestoresDirect3DsDefaultStates)
{
    D3DRef<PixelShader9> ps(makePixelShader(
        BlobBuilder::pixel("void dx9_main() { dx9_out_COLOR0 = vec4(1.0); }").output(DeclUsage::Color)));
    PresentParameters9 p = defaultParameters();
    m_device->setRenderState(RenderState::CullMode, Cull::Cw);
    m_device->setRenderState(RenderState::ZFunc, Cmp::Never);
    m_device->setRenderState(RenderState::ZEnable, 1);
    control()->loseDevice();
    control()->allowReset();
    m_device->setPixelShader(nullptr);
    ASSERT_EQ(D3D_OK, m_device->reset(&p));
    // CULLMODE CCW draws the clockwise quad, ZFUNC LESSEQUAL passes at z = 1 against a 1.0 clear.
    m_device->setRenderState(RenderState::ZEnable, 1);
    m_device->clear(0, nullptr, Clear::Target | Clear::ZBuffer, 0, 1.0f, 0);
    drawQuad(-1, 1, 1, -1, 1.0f, ps.get());
    EXPECT_EQ(255, channel(readTarget(), 30, 30, 0));
}

// DELVHOLD_D3D9_LOSS plans a loss for a device made while it is set: lost at the Present that is
// frame L, reset allowed at the lost cooperative-level test that is frame R. A malformed plan
// plans nothing.
TEST_F(D3D9Test, TheLossVariablePlansALossByFrameNumbers)
{
    struct Case {
        const char* value;
        int lostAt;  // 0: never lost
        int resetAt; // 0: never allowed to reset
    };
    const Case cases[] = {
        {"3,5", 3, 5}, {"2", 2, 0}, {"0,5", 0, 0}, {"5,5", 0, 0}, {"6,4", 0, 0}, {"3,x", 0, 0}, {"-3", 0, 0}, {"", 0, 0},
    };
    PresentParameters9 p = defaultParameters();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        releaseDevice();
        ASSERT_EQ(0, setenv("DELVHOLD_D3D9_LOSS", c.value, 1));
        HResult hr = m_d3d->createDevice(0, DevType::Hal, WindowHandle(), Create::HardwareVertexProcessing, &p, &m_device);
        unsetenv("DELVHOLD_D3D9_LOSS");
        ASSERT_EQ(D3D_OK, hr) << resultName(hr);

        int lostAt = 0, resetAt = 0;
        for (int frame = 1; frame <= 8; ++frame) {
            hr = m_device->testCooperativeLevel();
            if (hr == D3D_OK) {
                if (m_device->present(nullptr, nullptr, nullptr, nullptr) == D3DERR_DEVICELOST)
                    lostAt = frame;
            } else if (hr == D3DERR_DEVICENOTRESET) {
                resetAt = frame;
                ASSERT_EQ(D3D_OK, m_device->reset(&p));
            }
        }
        EXPECT_EQ(c.lostAt, lostAt);
        EXPECT_EQ(c.resetAt, resetAt);
    }
}
