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

struct SphereScene
{
    explicit SphereScene(int count)
    {
        renderer();
        scene.reset(engine::Scene::createSimpleScene());
        camera.reset(new engine::Camera(1.2f, float(kHeight) / float(kWidth), 0.5f, 1000.0f));
        for (int m = 0; m < 4; ++m) {
            engine::Material* material = new engine::Material("bench");
            material->m_flags = engine::Material::Lighting;
            material->m_diffuseMap = engine::g_whiteTextureGL;
            material->m_glossiness = 0.2f * float(m + 1);
            materials.push_back(material);
        }
        std::unique_ptr<engine::Mesh> sphere(engine::Mesh::createSphere(2));
        // A grid of 16:9 cells at a depth where the narrower half-angle still holds it.
        int columns = int(std::ceil(std::sqrt(count * 16.0 / 9.0)));
        int rows = (count + columns - 1) / columns;
        float spacing = 2.5f;
        float half = 0.5f * spacing * float(std::max(columns, rows)) + 1;
        float depth = half / (std::tan(0.6f) * 0.5f) + 2;
        for (int i = 0; i < count; ++i) {
            engine::RenderableMeshGL* mesh = new engine::RenderableMeshGL();
            mesh->init(sphere.get(), false);
            engine::MeshEntity* entity = new engine::MeshEntity(mesh);
            entity->setMaterial(materials[i % 4].get());
            engine::Node* node = scene->addNode();
            float x = (float(i % columns) - 0.5f * float(columns - 1)) * spacing;
            float y = (float(i / columns) - 0.5f * float(rows - 1)) * spacing;
            node->setPosition(core::Vec3(x, y, depth));
            node->setRenderEntity(entity);
            meshes.push_back(mesh);
            nodes.push_back(node);
        }
        auto light = [&](int type, const core::Vec3& position, const core::Vec3& colour) {
            engine::LightEntity* l = new engine::LightEntity(type);
            l->m_lightColor = l->m_lightColor2 = l->m_lightColor3 = colour;
            engine::Node* node = scene->addNode();
            node->setPosition(position);
            node->setRenderEntity(l);
            return l;
        };
        light(engine::LightEntity::Ambient, core::Vec3(), core::Vec3(0.2f, 0.2f, 0.25f));
        light(engine::LightEntity::Directional, core::Vec3(), core::Vec3(0.6f, 0.55f, 0.5f))
            ->getNode()
            ->setRotation(core::Mat3::makeRotation(core::Vec3(1, 1, 0).normalized(), 0.7f));
        light(engine::LightEntity::Point, core::Vec3(0, 0, depth - 4), core::Vec3(1, 0.4f, 0.3f))
            ->setLightRange(depth);
    }

    core::ScopedPtr<engine::Scene> scene;
    std::unique_ptr<engine::Camera> camera;
    std::vector<core::SharedPtr<engine::Material>> materials;
    std::vector<engine::RenderableMeshGL*> meshes;
    std::vector<engine::Node*> nodes;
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
            const engine::RenderableMeshGL* mesh = spheres.meshes[i];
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
