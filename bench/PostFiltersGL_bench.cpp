// The post filters at 1280 x 720 against a minimal full-screen pass of the same size: one texel
// fetch, RGBA16F into RGBA16F. The fog pass (linear_lit, the costliest variant), and SSAO
// (prepareDepth and apply, quality 0 and 1) over a geometry buffer of a wall with a crease. On
// an off-screen notebook RendererGL (Mesa's llvmpipe) with its own SSAO filter, glFinish in
// every iteration.
#include "core/src/Debug"
#include "core/src/FileSystem"
#include "core/src/String"
#include "engine/gl/FogFilterGL.h"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/RendererGL.h"
#include "engine/gl/SSAOFilterGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/scene/Camera.h"

#include "OffscreenRenderer.h"
#include "Table.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

const int kWidth = 1280;
const int kHeight = 720;

const char* const kMinimalVertex = "#version 150\n"
                                   "in vec2 position;\n"
                                   "void main() { gl_Position = vec4(position, 0.0, 1.0); }\n";
// Each pixel fetches the texel at its own coordinates, without filtering, so source and target
// must have the same size.
const char* const kMinimalFragment = "#version 150\n"
                                     "uniform sampler2D g_source;\n"
                                     "out vec4 fragColor;\n"
                                     "void main() { fragColor = texelFetch(g_source, ivec2(gl_FragCoord.xy), 0); }\n";

struct PostFilterRig
{
    PostFilterRig()
    {
        // Quiet for the whole constructor. makeOffscreenRenderer swaps the sink too, but puts back
        // the one it found, which is this quiet one, so the shaders compiled further down stay
        // silent as well.
        core::DebugSink previous = core::setDebugSink(&bench::quietDebug);
        // Has to precede the renderer, whose init already compiles shaders.
        core::FileSystem::addSearchPath(DELVHOLD_DATA_DIR);
        renderer = bench::makeOffscreenRenderer(kWidth, kHeight, true);
        camera.reset(new engine::Camera(1.2f, float(kHeight) / float(kWidth), 0.5f, 100.0f));

        depth.reset(new engine::Texture2DGL(kWidth, kHeight, 1, GL_R16F, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE,
                                            GL_RED));
        std::vector<float> depths(size_t(kWidth) * kHeight);
        // A ramp repeated in every row, from 5 at column 0 to 68.95 at column 1279. Against the
        // fog range of 10 to 50 set below, columns up to 100 lie before the fog, those from 900 on
        // beyond it, and the rest within.
        for (size_t i = 0; i < depths.size(); ++i)
            depths[i] = 5.0f + float(i % kWidth) * 0.05f;
        // No texture is named here: the upload goes to the one bound last, so it relies on the
        // constructor leaving its texture bound and must run before the next texture is made.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RED, GL_FLOAT, depths.data());
        source.reset(new engine::Texture2DGL(kWidth, kHeight, 1, GL_RGBA16F, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE,
                                             GL_RGBA));
        target.reset(new engine::Texture2DGL(kWidth, kHeight, 1, GL_RGBA16F, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE,
                                             GL_RGBA));

        core::String log;
        engine::ShaderStageGL vertex(engine::compileShaderStage(kMinimalVertex, GL_VERTEX_SHADER, nullptr, log));
        engine::ShaderStageGL fragment(engine::compileShaderStage(kMinimalFragment, GL_FRAGMENT_SHADER, nullptr, log));
        minimal.reset(new engine::ProgramGL(vertex.get(), fragment.get()));

        // The cast holds because this renderer is the GL one. The filter stays the renderer's, so
        // the rig keeps only a plain pointer.
        fog = static_cast<engine::FogFilterGL*>(renderer->getFogFilter());
        fog->m_fogMode = int(engine::FogMode::LinearLit);
        fog->m_fogColor = core::Vec3(0.5f, 0.6f, 0.7f);
        fog->m_fogRange = core::Vec2(10, 50);
        fog->m_fogLightDirection = core::Vec3(0.3f, 0.2f, 0.9f);

        ssao.reset(new engine::SSAOFilterGL(renderer->getContext(), kWidth, kHeight));
        geometry.reset(new engine::Texture2DGL(kWidth, kHeight, 1, GL_RGBA16F, GL_NEAREST, GL_NEAREST,
                                               GL_CLAMP_TO_EDGE, GL_RGBA));
        // The planes z - x = 5 and z + x = 5 in view space, their edge in the middle.
        std::vector<float> texels(size_t(kWidth) * kHeight * 4);
        const float r = 0.70710678f;
        // The tangent of half the camera's 1.2 radians. It must change with the camera, or the
        // geometry no longer matches the view rays that the filter rebuilds.
        const float tanHalf = 0.68413681f;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                float* t = &texels[(size_t(y) * kWidth + size_t(x)) * 4];
                // The ray's x for a depth of 1, taken at the pixel's centre: column 0 gives about
                // -0.6836. The centre offset also means no column falls exactly on the crease; 639
                // is left of it, 640 right.
                const float rx = ((x + 0.5f) / kWidth * 2 - 1) * tanHalf;
                // The unit normal (r, 0, -r) or (-r, 0, -r), facing the camera at the origin.
                t[0] = rx < 0 ? r : -r;
                t[1] = 0;
                t[2] = -r;
                // A point on the ray has x = rx * z. Put into z - x = 5 on the left or z + x = 5
                // on the right, that gives z = 5 / (1 + |rx|): nearly 5 at the crease, about 2.97
                // at the frame's sides.
                t[3] = 5 / (1 + (rx < 0 ? -rx : rx));
            }
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_FLOAT, texels.data());
        core::setDebugSink(previous);
    }

    // Declared first so that it is destroyed last: the textures, program and SSAO filter below
    // need its GL context to release their objects.
    std::unique_ptr<engine::RendererGL> renderer;
    std::unique_ptr<engine::Camera> camera;
    std::unique_ptr<engine::Texture2DGL> depth;
    std::unique_ptr<engine::Texture2DGL> source;
    std::unique_ptr<engine::Texture2DGL> target;
    std::unique_ptr<engine::ProgramGL> minimal;
    engine::FogFilterGL* fog = nullptr;
    std::unique_ptr<engine::SSAOFilterGL> ssao;
    std::unique_ptr<engine::Texture2DGL> geometry;
};

PostFilterRig& rig()
{
    // Built by whichever benchmark runs first and shared by all. Viewport, bound program and
    // filter settings carry over between them, so each benchmark sets what it depends on.
    static PostFilterRig instance;
    return instance;
}

void BM_FogPassGL(benchmark::State& state)
{
    PostFilterRig& r = rig();
    glViewport(0, 0, kWidth, kHeight);
    for (auto _ : state) {
        r.fog->apply(r.camera.get(), r.depth.get(), r.target.get());
        // Waits for the drawing itself; without it the loop would time little more than handing
        // over the commands.
        glFinish();
    }
}

void BM_MinimalFullscreenPassGL(benchmark::State& state)
{
    PostFilterRig& r = rig();
    engine::RenderContextGL& gl = *r.renderer->getContext();
    glViewport(0, 0, kWidth, kHeight);
    for (auto _ : state) {
        gl.setRenderTargets(r.target.get(), nullptr, 0, 0);
        glDepthMask(GL_FALSE);
        glDisable(GL_DEPTH_TEST);
        gl.setBlendMode(0);
        // Must come before glUniform1i, which writes to the program in use. The 0 given there is
        // the texture unit made active below.
        gl.setProgram(r.minimal.get());
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, r.source->m_name);
        glUniform1i(r.minimal->findUniform("g_source"), 0);
        gl.drawFullscreenQuad();
        glFinish();
    }
}

// Argument: the quality.
void BM_SSAOGL(benchmark::State& state)
{
    PostFilterRig& r = rig();
    // The filter is shared, so the quality is set on every run and not left from the one before.
    r.ssao->m_quality = int(state.range(0));
    glViewport(0, 0, kWidth, kHeight);
    for (auto _ : state) {
        // Part of the timed work, and ahead of apply so that apply finds the depth of this
        // iteration.
        r.ssao->prepareDepth(r.geometry.get());
        r.ssao->apply(r.camera.get(), r.geometry.get(), r.target.get());
        glFinish();
    }
}

BENCHMARK(BM_FogPassGL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SSAOGL)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimalFullscreenPassGL)->Unit(benchmark::kMillisecond);
// The suffix after the slash is the quality argument. Fog may take twice the minimal pass and SSAO
// at quality 1 twenty times; quality 0 is compared without a bound.
BENCH_TARGET("BM_FogPassGL", "time", "BM_MinimalFullscreenPassGL", bench::atMost(2.0));
BENCH_COMPARE("BM_SSAOGL/0", "time", "BM_MinimalFullscreenPassGL");
BENCH_TARGET("BM_SSAOGL/1", "time", "BM_MinimalFullscreenPassGL", bench::atMost(20.0));

} // namespace
