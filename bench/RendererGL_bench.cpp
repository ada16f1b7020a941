// The OpenGL renderer's notebook frame against a minimal GL loop drawing the same triangles,
// and a frame of 100,000 immediate-mode glyph quads, on an off-screen EGL context (Mesa's
// llvmpipe) at 320 x 180. Every frame ends in glFinish.
//
// The scene: N icospheres of 320 triangles, each with its own renderable mesh, in a grid that
// the camera sees whole; 4 lit materials; an ambient, a directional and a point light. The loop
// binds the notebook set's lit program once, sets its frame uniforms once, and per sphere binds
// the mesh's vertex array, uploads the model-view matrix and calls glDrawElements.
#include "core/src/Debug"
#include "core/src/Exception"
#include "core/src/Mat"
#include "core/src/ScopedPtr"
#include "core/src/SharedPtr"
#include "engine/assets/Material.h"
#include "engine/assets/Mesh.h"
#include "engine/gl/NotebookRendererGL.h"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderableMeshGL.h"
#include "engine/gl/RenderableShaderGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/RendererDefaultsGL.h"
#include "engine/gl/RendererGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/scene/Camera.h"
#include "engine/scene/Immediate.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/Node.h"
#include "engine/scene/Scene.h"
#include "support/gl/GLTest.h"

#include "OffscreenRenderer.h"
#include "SphereScene.h"
#include "Table.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

const int kWidth = 320;
const int kHeight = 180;

// One notebook-mode renderer for the whole program, the product's shaders mounted.
engine::RendererGL& renderer()
{
    static testing_support::FolderFileSystem shaders("shaders/gl", std::string(DELVHOLD_DATA_DIR) + "/shaders/gl");
    static std::unique_ptr<engine::RendererGL> renderer;
    if (!renderer) {
        core::FileSystem::mount(&shaders, 0);
        renderer = bench::makeOffscreenRenderer(kWidth, kHeight, true);
        renderer->m_clearColor = core::Color(10, 10, 20, 255);
        // The scene has no occluders.
        renderer->m_occlusionCulling = false;
    }
    return *renderer;
}

// The scene on the GL renderer, its materials white.
struct SphereScene : bench::SphereScene
{
    explicit SphereScene(int count) : bench::SphereScene(renderer(), count, kWidth, kHeight, engine::g_whiteTextureGL) {}
};

void BM_NotebookFrame(benchmark::State& state)
{
    engine::RendererGL& gl = renderer();
    SphereScene spheres(int(state.range(0)));
    for (auto _ : state) {
        gl.beginRender();
        gl.renderScene(spheres.scene.get(), spheres.camera.get(), nullptr, -1);
        glFinish();
    }
    state.counters["visible_meshes"] = engine::g_renderStats.visibleMeshes;
    state.counters["render_triangles"] = engine::g_renderStats.renderTriangles;
}

void BM_MinimalGLLoop(benchmark::State& state)
{
    engine::RendererGL& gl = renderer();
    SphereScene spheres(int(state.range(0)));
    engine::ProgramGL* program =
        gl.getNotebookRenderer()->getShaders()->getProgram(engine::RenderableShaderGL::GroupNotebookLit);
    engine::Camera* camera = spheres.camera.get();
    const core::Mat4x3 view = camera->getWorldToLocalMatrix();
    const core::Mat4 projection = camera->getProjectionMatrix() * engine::g_glDepthRangeMatrix;
    std::vector<core::Mat4x3> world;
    for (engine::Node* node : spheres.nodes)
        world.push_back(node->getLocalToWorldMatrix());
    long long triangles = 0;

    gl.beginRender();
    glViewport(0, 0, kWidth, kHeight);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glUseProgram(program->getProgram());
    glUniformMatrix4fv(program->getUniformLocation(engine::U_Proj), 1, GL_FALSE, projection.m);
    glUniform3f(program->findUniform("g_ambientLight"), 0.2f, 0.2f, 0.25f);
    glUniform3f(program->findUniform("g_dirlightColor"), 0.6f, 0.55f, 0.5f);
    glUniform3f(program->findUniform("g_dirlightDirection"), 0.3f, -0.3f, 0.9f);
    glUniform4f(program->getUniformLocation(engine::U_TexcoordScaleOffset), 1, 1, 0, 0);
    glUniform1f(program->getUniformLocation(engine::U_Glossiness), 0.5f);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, engine::g_whiteTextureGL->getTexture()->m_name);
    glUniform1i(program->getUniformLocation(engine::U_DiffuseMap), 0);
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        triangles = 0;
        for (size_t i = 0; i < spheres.meshes.size(); ++i) {
            const auto* mesh = static_cast<const engine::RenderableMeshGL*>(spheres.meshes[i]);
            const engine::SubMeshGL& subMesh = mesh->getSubMeshes()[0];
            glBindVertexArray(mesh->getVertexArray());
            core::Mat4 modelView(world[i] * view);
            glUniformMatrix4fv(program->getUniformLocation(engine::U_ModelView), 1, GL_FALSE, modelView.m);
            GLenum type = mesh->getIndexSize() == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
            glDrawElements(subMesh.primitive, subMesh.indexCount(), type, nullptr);
            triangles += subMesh.primitiveCount;
        }
        glFinish();
    }
    glBindVertexArray(0);
    // The renderer's cached program is no longer the bound one.
    gl.getContext()->setProgram(nullptr);
    state.counters["render_triangles"] = double(triangles);
}

BENCHMARK(BM_NotebookFrame)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimalGLLoop)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCH_COMPARE("BM_NotebookFrame/100", "time", "BM_MinimalGLLoop/100");
BENCH_TARGET("BM_NotebookFrame/1000", "time", "BM_MinimalGLLoop/1000", bench::atMost(1.3));

// 1,000 lines of 100 glyphs of the built-in font through the GL back end, flushed and finished.
void BM_ImmediateGlyphsGL(benchmark::State& state)
{
    namespace im = engine::immediate;
    engine::RendererGL& gl = renderer();
    std::string line(100, 'x');
    for (size_t i = 0; i < line.size(); ++i)
        line[i] = "ABCDEFGHIJabcdefghij0123456789"[i % 30];
    const core::Color white(255, 255, 255, 255);
    for (auto _ : state) {
        gl.beginRender();
        im::beginDraw();
        for (int row = 0; row < 1000; ++row)
            im::drawText(line.c_str(), 0, row % 14 * 13, engine::g_defaultFontGL, white, 2147483647);
        im::flush();
        im::endDraw();
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_ImmediateGlyphsGL)->Unit(benchmark::kMillisecond);
BENCH_FIGURE("BM_ImmediateGlyphsGL", "time");

} // namespace
