// One directional-light shadow cascade on Mesa's llvmpipe, each iteration ending in glFinish:
// 1,000 icosphere casters (320 triangles each) into a 1024 map through
// _RenderDirectionalLightShadowMap (planes, gathering, clear, sorted draw), against a minimal
// loop of a position-only program drawing the same meshes with the same matrices into a
// depth-only framebuffer of that size; the gathering alone gives its share.
#include "core/src/Debug"
#include "core/src/Exception"
#include "engine/assets/Material.h"
#include "engine/assets/Mesh.h"
#include "engine/gl/LightPrePassRendererGL.h"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/RenderableMeshGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/RendererDefaultsGL.h"
#include "engine/gl/RendererGL.h"
#include "engine/gl/ShadowRendererGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/render/ShadowMath.h"
#include "engine/scene/Camera.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/Node.h"
#include "engine/scene/Scene.h"
#include "engine/scene/ShadowCasterList.h"
#include "support/gl/GLTest.h"

#include "CascadeScene.h"
#include "OffscreenRenderer.h"
#include "Table.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Times the engine's cascade, the gathering step alone and a hand-written draw loop over one
// shared World. That world, with its GL context, scene and light, is built once, and each
// benchmark fetches it before its timed loop, so setup stays out of the figures. The cascade and
// the gathering use the same caster list inside the shadow renderer, and each gathering replaces
// what the other left there. The three are comparable only while light, camera, end distance and
// map size stay the same for all of them.
const int kMapSize = 1024;

// The constructor's order matters: the shader folder is mounted before the renderer is made, and
// the renderer exists before the mesh, texture and setup frame that need its GL context. Members
// are destroyed in reverse, so the scene and the mesh reference go before the renderer, and the
// shader folder goes last.
struct World
{
    World()
    {
        shaders.reset(new testing_support::FolderFileSystem("shaders/gl", std::string(DELVHOLD_DATA_DIR) + "/shaders/gl"));
        core::FileSystem::mount(shaders.get(), 0);
        renderer = bench::makeOffscreenRenderer(320, 180, false);
        renderer->m_occlusionCulling = false;

        scene.reset(engine::Scene::createSimpleScene());
        // The aspect is height over width, matching the 320 x 180 renderer. The shadow map's size
        // does not depend on it.
        camera.reset(new engine::Camera(1.2f, 180.0f / 320.0f, 0.5f, 100.0f));
        camera->setPosition(core::Vec3(0, 0, -30));
        // Two subdivisions of an icosahedron give 20 x 4 x 4 = 320 triangles. The casters share
        // this single renderable mesh, so the minimal loop can bind one vertex array for them.
        std::unique_ptr<engine::Mesh> mesh(engine::Mesh::createSphere(2));
        sphere = new engine::RenderableMeshGL();
        sphere->init(mesh.get(), false);
        caster = new engine::Material("caster");
        caster->m_flags = engine::Material::Lighting | engine::Material::CastShadow;
        caster->m_diffuseMap = engine::g_whiteTextureGL;
        bench::addCascadeCasters(*scene, sphere.get(), caster.get(), entities);
        light = bench::addCascadeLight(*scene);
        light->m_shadowMapSize = kMapSize;
        // One frame brings the scene's transforms and spatial structure up to date.
        renderer->beginRender();
        renderer->renderScene(scene.get(), camera.get(), nullptr, -1);
    }

    std::unique_ptr<testing_support::FolderFileSystem> shaders;
    std::unique_ptr<engine::RendererGL> renderer;
    core::ScopedPtr<engine::Scene> scene;
    std::unique_ptr<engine::Camera> camera;
    core::SharedPtr<engine::RenderableMeshGL> sphere;
    core::SharedPtr<engine::Material> caster;
    std::vector<engine::MeshEntity*> entities;
    engine::LightEntity* light = nullptr;
};

// The static is built on the first call, which needs no GL work before a benchmark actually runs.
World& world()
{
    static World w;
    return w;
}

const float kStart = bench::kCascadeStart;
const float kEnd = bench::kCascadeEnd;

void BM_DirectionalCascadeGL(benchmark::State& state)
{
    World& w = world();
    engine::LightPrePassRendererGL& lpp = *w.renderer->getLightPrePassRenderer();
    // The map and depth buffer are allocated before the loop, so iterations reuse them and the
    // allocation is not timed.
    const engine::ShadowMapPair maps = lpp.allocShadowMap(kMapSize);
    const GLuint depth = lpp.allocShadowDepthBuffer(kMapSize);
    core::Mat4 matrix;
    for (auto _ : state) {
        lpp.getShadowRenderer()->_RenderDirectionalLightShadowMap(w.light, w.camera.get(), maps.map, matrix, kStart, kEnd, depth);
        // Without the wait, the time would cover little more than queueing the commands.
        glFinish();
    }
    // Read after the loop, this is the size of the last gathered list; fewer than 1,000 means that
    // some casters were culled.
    state.counters["casters"] = double(lpp.getShadowRenderer()->getShadowCasters()->getCasters().size());
}

void BM_CascadeGathering(benchmark::State& state)
{
    World& w = world();
    engine::ShadowCasterList& list = *w.renderer->getLightPrePassRenderer()->getShadowRenderer()->getShadowCasters();
    // Computed once, outside the timing. The projection starts at the camera's near plane, while
    // kStart goes only into the caster planes below.
    const core::Mat4 lp = engine::directionalShadowProjection(
        w.light->getNode()->getWorldToLocalMatrix(), w.camera->getLocalToWorldMatrix().translation(),
        w.camera->getInverseProjectionMatrix(), w.camera->getNear(), kEnd, kMapSize);
    for (auto _ : state) {
        // The planes are rebuilt in each iteration because they belong to the cost of gathering.
        // 16 is the capacity passed along; only the first count entries are used.
        core::Plane planes[16];
        int count = 0;
        engine::computeShadowCasterPlanes(w.light, w.camera.get(), kStart, kEnd, lp, planes, 16, count);
        list._GatherEntities(w.scene.get(), w.camera.get(), planes, count);
        benchmark::DoNotOptimize(list.getCasters().size());
    }
}

// The baseline: every sphere with its model x light view-projection, one draw each, depth only.
void BM_MinimalDepthLoop(benchmark::State& state)
{
    World& w = world();
    // Compiled once, although the library may call this function several times to settle its
    // iteration count. The static is constructed after the world, so it is destroyed first, while
    // the renderer's context still exists.
    static std::unique_ptr<engine::ProgramGL> program;
    if (!program) {
        core::String log;
        engine::ShaderStageGL vertex(engine::compileShaderStage(
            "#version 150\nuniform mat4 g_matrix;\nin vec3 position;\n"
            "void main() { gl_Position = g_matrix * vec4(position, 1.0); }\n",
            GL_VERTEX_SHADER, nullptr, log));
        engine::ShaderStageGL fragment(
            engine::compileShaderStage("#version 150\nvoid main() {}\n", GL_FRAGMENT_SHADER, nullptr, log));
        program.reset(new engine::ProgramGL(vertex.get(), fragment.get()));
    }
    GLuint framebuffer = 0, depth = 0;
    glGenFramebuffers(1, &framebuffer);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, kMapSize, kMapSize);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    // Draw and read buffers default to the first colour attachment, which is empty here and would
    // make the framebuffer incomplete in GL 3.x. The setting belongs to the framebuffer object, so
    // once is enough.
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
    const core::Mat4 lp = engine::directionalShadowProjection(
        w.light->getNode()->getWorldToLocalMatrix(), w.camera->getLocalToWorldMatrix().translation(),
        w.camera->getInverseProjectionMatrix(), w.camera->getNear(), kEnd, kMapSize);
    // Vectors multiply from the left in the engine's matrices, so this applies the light
    // projection, then negates y (0.5 becomes -0.5), then adapts the depth range.
    core::Mat4 flip;
    flip(1, 1) = -1;
    const core::Mat4 projection = lp * flip * engine::g_glDepthRangeMatrix;
    engine::RenderContextGL& gl = *w.renderer->getContext();
    const GLint location = program->findUniform("g_matrix");
    const GLenum type = w.sphere->getIndexSize() == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    for (auto _ : state) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, kMapSize, kMapSize);
        glEnable(GL_DEPTH_TEST);
        // The depth mask also governs glClear, so it must be on before the clear.
        glDepthMask(GL_TRUE);
        glClearDepth(1.0);
        glClear(GL_DEPTH_BUFFER_BIT);
        gl.setProgram(program.get());
        glBindVertexArray(w.sphere->getVertexArray());
        for (engine::MeshEntity* entity : w.entities) {
            const core::Mat4 matrix = core::Mat4(entity->getNode()->getLocalToWorldMatrix()) * projection;
            // Uploaded untransposed: GL reads the engine's rows as columns, which makes the
            // shader's matrix-times-vector the same product. The call writes to the current
            // program, hence setProgram before the loop.
            glUniformMatrix4fv(location, 1, GL_FALSE, matrix.m);
            glDrawElements(GL_TRIANGLES, w.sphere->getIndexCount(), type, nullptr);
        }
        glFinish();
    }
    // GL_BACK is valid for the default framebuffer but not for a framebuffer object, so the
    // binding has to change first.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDrawBuffer(GL_BACK);
    glDeleteRenderbuffers(1, &depth);
    glDeleteFramebuffers(1, &framebuffer);
}

BENCHMARK(BM_DirectionalCascadeGL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimalDepthLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CascadeGathering)->Unit(benchmark::kMillisecond);
BENCH_TARGET("BM_DirectionalCascadeGL", "time", "BM_MinimalDepthLoop", bench::atMost(2.0));
// The gathering is one part of the cascade, so its ratio reads as a share: 0.10x is a tenth of the
// cascade's time.
BENCH_TARGET("BM_CascadeGathering", "time", "BM_DirectionalCascadeGL", bench::atMost(1.0));

} // namespace
