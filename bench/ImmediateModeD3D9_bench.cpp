// Immediate mode on the Direct3D 9 back end, off-screen at 320 x 180 on Mesa's llvmpipe: a frame
// of 100,000 glyph quads (1,000 lines of 100 glyphs of the built-in font) through the front end
// and ImmediateModeD3D9, beside the same quads laid out once and handed to the back end alone
// (what the front end's text layout and batching add). Every frame ends in glFinish.
#include "core/src/Debug"
#include "core/src/Exception"
#include "engine/assets/Font.h"
#include "engine/d3d9/ImmediateModeD3D9.h"
#include "engine/d3d9/RendererD3D9.h"
#include "engine/d3d9/RendererDefaultsD3D9.h"
#include "engine/scene/Immediate.h"
#include "platform/gl/GL.h"
#include "platform/gl/GLEntryPoints.h"

#include "ScratchDir.h"
#include "Table.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace im = engine::immediate;

const int kWidth = 320;
const int kHeight = 180;

void quietDebug(const char*) {}

// One notebook-mode renderer for the program, run in a scratch folder holding a copy of the
// product's HLSL, where the compile caches land.
engine::RendererD3D9& renderer()
{
    static ScratchDir dir;
    static std::unique_ptr<engine::RendererD3D9> renderer;
    if (renderer)
        return *renderer;
    namespace fs = std::filesystem;
    fs::create_directories(dir.file("shaders/d3d9"));
    for (const auto& entry : fs::directory_iterator(std::string(DELVHOLD_DATA_DIR) + "/shaders/d3d9"))
        if (entry.path().extension() == ".hlsl")
            fs::copy_file(entry.path(), fs::path(dir.file("shaders/d3d9")) / entry.path().filename());
    fs::current_path(dir.file(""));
    d3d::Direct3D::Options options;
    options.library = DELVHOLD_D3D9_MODULE;
    engine::RendererSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.notebookMode = true;
    settings.verticalSync = 0;
    core::DebugSink previous = core::setDebugSink(&quietDebug);
    try {
        renderer.reset(new engine::RendererD3D9(options));
        renderer->init(settings);
    } catch (const core::Exception& e) {
        std::fprintf(stderr, "renderer init: %s\n", e.getMessage());
        std::abort();
    }
    core::setDebugSink(previous);
    // The benchmark's own table for glFinish, fetched while the layer's context is current.
    platform::loadGLEntryPoints();
    renderer->m_clearColor = core::Color(10, 10, 20, 255);
    return *renderer;
}

std::string glyphLine()
{
    std::string line(100, 'x');
    for (size_t i = 0; i < line.size(); ++i)
        line[i] = "ABCDEFGHIJabcdefghij0123456789"[i % 30];
    return line;
}

d3d9::Control9* layer()
{
    return d3d::Direct3D::getInstance()->getD3D()->control();
}

// The layer's context is current after its last call.
void endFrame(engine::RendererD3D9& r)
{
    r.endRender();
    glFinish();
}

// Takes the front end's batches instead of drawing them: the glyph quads, laid out once.
class QuadCapture : public engine::ImmediateMode
{
public:
    void beginDraw() override {}
    void endDraw() override {}
    void setClipRect(int, int, int, int) override {}
    void setBlendMode(int) override {}
    void setTextureFilterMode(int) override {}
    void setTextureAddressMode(int) override {}
    void getScreenSize(int& width, int& height) override
    {
        width = kWidth;
        height = kHeight;
    }
    void drawPoints(const im::Vertex*, int, const im::State&, bool) override {}
    void drawLines(const im::Vertex*, int, const im::State&, bool) override {}
    void drawTriangles(const im::Vertex*, int, const im::State&, engine::RenderableTexture*, bool) override {}
    void drawQuads(const im::Vertex* v, int count, const im::State&, engine::RenderableTexture* texture, bool) override
    {
        vertices.insert(vertices.end(), v, v + count);
        atlas = texture;
    }
    void drawLinesAntialiased(const im::Vertex*, int, const im::State&, float) override {}
    void fillRoundedRects(const core::Vec2&, const core::Vec2&, float, const core::Color&) override {}
    bool supportsRoundedRects() override { return false; }

    std::vector<im::Vertex> vertices;
    engine::RenderableTexture* atlas = nullptr;
};

// Draw calls per frame, from the layer's counter.
void countDraws(benchmark::State& state)
{
    state.counters["draws_per_frame"] = double(layer()->counter(d3d9::Counter::Draws)) / double(state.iterations());
}

void drawGlyphs(const std::string& line)
{
    for (int row = 0; row < 1000; ++row)
        im::drawText(line.c_str(), 0, row % 14 * 13, engine::g_defaultFontD3D9, core::Color(255, 255, 255, 255),
                     2147483647);
}

void BM_ImmediateGlyphsD3D9(benchmark::State& state)
{
    engine::RendererD3D9& r = renderer();
    const std::string line = glyphLine();
    layer()->resetCounters();
    for (auto _ : state) {
        r.beginRender();
        im::beginDraw();
        drawGlyphs(line);
        im::endDraw();
        endFrame(r);
    }
    countDraws(state);
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_ImmediateGlyphsD3D9)->Unit(benchmark::kMillisecond);

// The same glyph quads handed to the back end in one batch, without the front end.
void BM_ImmediateQuadsD3D9(benchmark::State& state)
{
    engine::RendererD3D9& r = renderer();
    static QuadCapture capture;
    engine::ImmediateMode* back = r.getImmediateMode();
    capture.vertices.clear();
    im::init(&capture);
    im::resetState(kWidth, kHeight);
    drawGlyphs(glyphLine());
    im::flush();
    im::init(back);
    im::State drawing{};
    drawing.transform = core::Mat4();
    drawing.lineWidth = 1;
    layer()->resetCounters();
    for (auto _ : state) {
        r.beginRender();
        im::beginDraw();
        back->drawQuads(capture.vertices.data(), int(capture.vertices.size()), drawing, capture.atlas, false);
        im::endDraw();
        endFrame(r);
    }
    countDraws(state);
    state.SetItemsProcessed(state.iterations() * int64_t(capture.vertices.size() / 4));
}
BENCHMARK(BM_ImmediateQuadsD3D9)->Unit(benchmark::kMillisecond);
BENCH_COMPARE("BM_ImmediateGlyphsD3D9", "time", "BM_ImmediateQuadsD3D9");

} // namespace
