#include "support/render/BackEndHarness.h"

#include "d3d/Textures.h"
#include "engine/d3d9/VPXPlayerD3D9.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/gl/VPXPlayerGL.h"
#include "support/DebugCapture.h"
#include "support/d3d9renderer/RendererD3D9Test.h"
#include "support/gl/RendererTest.h"

namespace testing_support {

const char* backEndName(BackEnd backEnd)
{
    return backEnd == BackEnd::GL ? "GL" : "D3D9";
}

void PrintTo(BackEnd backEnd, std::ostream* out)
{
    *out << backEndName(backEnd);
}

std::vector<BackEnd> allBackEnds()
{
    return {BackEnd::GL, BackEnd::D3D9};
}

std::string backEndParamName(const ::testing::TestParamInfo<BackEnd>& info)
{
    return backEndName(info.param);
}

namespace {

// The fixtures run by hand: set up when made, torn down when deleted.
class GLFixture final : public RendererGLTest
{
public:
    GLFixture() { SetUp(); }
    ~GLFixture() override { TearDown(); }
    void TestBody() override {}
    using RendererGLTest::readBack;
    using RendererGLTest::renderer;
};

class D3D9Fixture final : public RendererD3D9Test
{
public:
    D3D9Fixture() { SetUp(); }
    ~D3D9Fixture() override { TearDown(); }
    void TestBody() override {}
    using RendererD3D9Test::context;
    using RendererD3D9Test::readBackBuffer;
    using RendererD3D9Test::releaseRenderer;
    using RendererD3D9Test::renderer;
    using RendererD3D9Test::checkReports;
};

// A plane texture's texels, row 0 first.
std::vector<uint8_t> readPlane(const engine::TextureGL& texture)
{
    std::vector<uint8_t> texels(size_t(texture.m_width) * size_t(texture.m_height));
    glBindTexture(GL_TEXTURE_2D, texture.m_name);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, texels.data());
    return texels;
}

// A staging texture's texels, row 0 first, packed.
std::vector<uint8_t> readStaging(d3d::Texture2D& texture)
{
    const d3d9::LockedRect9 locked = texture.lockRect(0);
    std::vector<uint8_t> out;
    const uint8_t* row = static_cast<const uint8_t*>(locked.bits);
    for (int y = 0; y < texture.getHeight(); ++y, row += locked.pitch)
        out.insert(out.end(), row, row + texture.getWidth());
    texture.unlockRect(0);
    return out;
}

class GLHarness final : public RendererHarness
{
public:
    BackEnd backEnd() const override { return BackEnd::GL; }
    engine::Renderer& renderer() override { return *m_fixture.renderer; }
    bool made() const { return m_fixture.renderer.get() && m_fixture.renderer->getContext(); }

    core::Image frame(int x, int y, int width, int height, const std::function<void()>& draw) override
    {
        engine::RendererGL& r = *m_fixture.renderer;
        r.beginRender();
        r.setViewport(x, y, width, height);
        draw();
        core::Image image = m_fixture.readBack();
        r.endRender();
        return image;
    }

    void releaseRenderer() override
    {
        glDebugMessageCallback(nullptr, nullptr);
        m_fixture.renderer.reset();
    }

    std::unique_ptr<engine::VPXPlayer> newVideoPlayer(engine::VideoClock* clock) override
    {
        DebugCapture quiet;
        return std::unique_ptr<engine::VPXPlayer>(new engine::VPXPlayerGL(m_fixture.renderer->getContext(), clock));
    }
    float framesPerSecond(engine::VPXPlayer& player) override { return gl(player).getFramesPerSecond(); }
    int64_t framesDecoded(engine::VPXPlayer& player) override { return gl(player).getFramesDecoded(); }
    std::vector<uint8_t> lumaPlane(engine::VPXPlayer& player) override
    {
        const engine::VPXPlaneTextures& planes = gl(player).getPlaneTextures();
        return planes.y ? readPlane(*planes.y) : std::vector<uint8_t>();
    }
    std::vector<int> drawnPlaneSizes(engine::VPXPlayer& player) override
    {
        const engine::VPXPlaneTextures& planes = gl(player).getPlaneTextures();
        if (!planes.y)
            return {};
        return {planes.y->m_width, planes.y->m_height, planes.u->m_width, planes.v->m_height};
    }
    const char* videoGolden() const override { return "video_viewport"; }

private:
    static engine::VPXPlayerGL& gl(engine::VPXPlayer& player) { return static_cast<engine::VPXPlayerGL&>(player); }

    GLFixture m_fixture;
};

class D3D9Harness final : public RendererHarness
{
public:
    BackEnd backEnd() const override { return BackEnd::D3D9; }
    engine::Renderer& renderer() override { return *m_fixture.renderer; }
    bool made() const { return m_fixture.renderer.get() != nullptr; }

    core::Image frame(int x, int y, int width, int height, const std::function<void()>& draw) override
    {
        engine::RendererD3D9& r = *m_fixture.renderer;
        r.beginRender();
        r.setViewport(x, y, width, height);
        try {
            draw();
        } catch (...) {
            r.endRender();
            throw;
        }
        core::Image image = m_fixture.readBackBuffer();
        r.endRender();
        return image;
    }

    void releaseRenderer() override
    {
        m_fixture.checkReports();
        m_fixture.releaseRenderer();
    }

    std::unique_ptr<engine::VPXPlayer> newVideoPlayer(engine::VideoClock* clock) override
    {
        DebugCapture quiet;
        return std::unique_ptr<engine::VPXPlayer>(new engine::VPXPlayerD3D9(m_fixture.context(), clock));
    }
    float framesPerSecond(engine::VPXPlayer& player) override { return d3d9(player).getFramesPerSecond(); }
    int64_t framesDecoded(engine::VPXPlayer& player) override { return d3d9(player).getFramesDecoded(); }
    std::vector<uint8_t> lumaPlane(engine::VPXPlayer& player) override
    {
        const engine::VPXPlayerD3D9::Planes& staging = d3d9(player).getStagingPlanes();
        return staging.y ? readStaging(*staging.y.get()) : std::vector<uint8_t>();
    }
    std::vector<int> drawnPlaneSizes(engine::VPXPlayer& player) override
    {
        const engine::VPXPlayerD3D9::Planes& display = d3d9(player).getDisplayPlanes();
        if (!display.y)
            return {};
        return {display.y->getWidth(), display.y->getHeight(), display.u->getWidth(), display.v->getHeight()};
    }
    const char* videoGolden() const override { return "d3d9_video_viewport"; }

private:
    static engine::VPXPlayerD3D9& d3d9(engine::VPXPlayer& player)
    {
        return static_cast<engine::VPXPlayerD3D9&>(player);
    }

    D3D9Fixture m_fixture;
};

} // namespace

std::unique_ptr<RendererHarness> RendererHarness::make(BackEnd backEnd)
{
    if (backEnd == BackEnd::GL) {
        std::unique_ptr<GLHarness> harness(new GLHarness);
        if (!harness->made())
            return nullptr;
        return harness;
    }
    std::unique_ptr<D3D9Harness> harness(new D3D9Harness);
    if (!harness->made())
        return nullptr;
    return harness;
}

} // namespace testing_support
