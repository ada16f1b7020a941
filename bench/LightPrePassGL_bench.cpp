// The light pre-pass at 320 x 180 on Mesa's llvmpipe, each frame ending in glFinish:
// - the light pass of 16 and 64 point lights, each covering about 2 % of the frame, over a floor
//   with boxes, against as many additive full-screen quads of a one-line program under the same
//   scissor rectangles;
// - a whole frame of 1,000 icospheres with 4 materials and 3 lights through the light pre-pass,
//   against the notebook frame of the same scene on the same renderer (debug flag 32).
#include "core/src/Debug"
#include "core/src/Exception"
#include "engine/assets/Material.h"
#include "engine/assets/Mesh.h"
#include "engine/gl/LightPrePassRendererGL.h"
#include "engine/gl/LightRenderersGL.h"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/RenderableMeshGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/RendererDefaultsGL.h"
#include "engine/gl/RendererGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/render/LightMath.h"
#include "engine/scene/RenderQueue.h"
#include "engine/scene/Camera.h"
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
#include <vector>

namespace {

// Two pairs of timings share one off-screen renderer, which world() builds on first use and keeps
// for the whole run. The light pair renders a scene once untimed, so that the render queue and
// buffers are filled, and then repeats just the light pass or the plain quads over that state. The
// frame pair times complete frames, and the two runs differ just in the debug flags. Timed
// iterations end in glFinish, since GL calls may otherwise return before their work is done. Scene
// constructors call world() first because meshes and materials need the renderer's state.
const int kWidth = 320;
const int kHeight = 180;
// Each point light's scissor rectangle covers about 2 % of the frame.
const float kRange = 0.95f;

// Members are destroyed in reverse order: the materials drop their references first, then the
// renderer goes, and the file system that was mounted for it goes last.
struct World
{
    std::unique_ptr<testing_support::FolderFileSystem> shaders;
    std::unique_ptr<engine::RendererGL> renderer;
    std::vector<core::SharedPtr<engine::Material>> materials;
};

World& world()
{
    static World w;
    // A set renderer marks the setup as done, so later calls change nothing.
    if (w.renderer)
        return w;
    w.shaders.reset(new testing_support::FolderFileSystem("shaders/gl", std::string(DELVHOLD_DATA_DIR) + "/shaders/gl"));
    // Mounted before the renderer is made, so that shaders loaded during its creation can be
    // found. The mount list gets a plain pointer, and World stays the owner.
    core::FileSystem::mount(w.shaders.get(), 0);
    w.renderer = bench::makeOffscreenRenderer(kWidth, kHeight, false);
    w.renderer->m_occlusionCulling = false;
    return w;
}

// The shared pointer in world().materials keeps the material alive for the rest of the run, so the
// returned plain pointer outlives the scene that uses it. The white texture is read before this
// function reaches world(), so callers must have called world() already.
engine::Material* material(uint16_t flags)
{
    engine::Material* m = new engine::Material("bench");
    m->m_flags = flags;
    m->m_diffuseMap = engine::g_whiteTextureGL;
    m->m_glossiness = 20;
    world().materials.push_back(m);
    return m;
}

// Attaches a new entity to a new node at the position. The mesh and material may be shared by many
// entities, as the boxes and spheres do.
engine::MeshEntity* addMesh(engine::Scene& scene, engine::RenderableMeshGL* mesh, engine::Material* m,
                            const core::Vec3& position)
{
    engine::MeshEntity* entity = new engine::MeshEntity(mesh);
    entity->setMaterial(m);
    engine::Node* node = scene.addNode();
    node->setPosition(position);
    node->setRenderEntity(entity);
    return entity;
}

// Takes ownership of the mesh and deletes it on return, once init has read it. Callers must not
// use the source mesh afterwards, just the GL mesh.
engine::RenderableMeshGL* renderable(engine::Mesh* mesh)
{
    std::unique_ptr<engine::Mesh> owned(mesh);
    engine::RenderableMeshGL* r = new engine::RenderableMeshGL();
    r->init(mesh, false);
    return r;
}

// A floor with boxes under a camera looking down at 45 degrees, and point lights on a grid of
// the floor with a range that covers about 2 % of the frame each.
struct LightScene
{
    explicit LightScene(int lights)
    {
        world();
        scene.reset(engine::Scene::createSimpleScene());
        // The second argument is height over width, 180 / 320 = 0.5625. The casts matter, as
        // integer division would give 0.
        camera.reset(new engine::Camera(1.2f, float(kHeight) / float(kWidth), 0.5f, 100.0f));
        // From height 10 and z -10, a 45 degree downward view meets the floor at the origin, which
        // is the centre of both the box grid and the light grid.
        camera->setPosition(core::Vec3(0, 10, -10));
        camera->setRotation(core::Mat3::makeRotationX(0.7853982f));
        const uint16_t lit = engine::Material::Lighting;
        addMesh(*scene, renderable(engine::Mesh::createPlane(40, 40, 1, 1)), material(lit), core::Vec3());
        engine::RenderableMeshGL* box = renderable(engine::Mesh::createBox(1, 1, 1));
        engine::Material* boxMaterial = material(lit);
        // A 5 x 5 grid with x and z at -6, -3, 0, 3 and 6. Box 7 has column 2 and row 1, which
        // puts it at x 0 and z -3.
        for (int i = 0; i < 25; ++i)
            addMesh(*scene, box, boxMaterial, core::Vec3(float(i % 5) * 3 - 6, 0.5f, float(i / 5) * 3 - 6));
        // The smallest square grid that holds the lights: 4 per side for 16, 8 per side for 64.
        // Rounding up leaves the last rows partly empty when the count is not a square.
        const int side = int(std::ceil(std::sqrt(float(lights))));
        for (int i = 0; i < lights; ++i) {
            engine::LightEntity* light = new engine::LightEntity(engine::LightEntity::Point);
            light->m_lightColor = core::Vec3(0.2f, 0.2f, 0.2f);
            light->m_specular = false;
            // BM_ScissorQuadsGL passes the same constant to its scissor computation, so both
            // benchmarks cover equal rectangles. A different range here would break the
            // comparison.
            light->setLightRange(kRange);
            engine::Node* node = scene->addNode();
            // Spreads the grid from -5 to 5 on x and z whatever the count. With 16 lights, column
            // 1 gives (1 / 3 - 0.5) * 10, about -1.67. A single light has side - 1 equal to 0, so
            // the divisor becomes 1 to avoid dividing by zero.
            node->setPosition(core::Vec3((float(i % side) / float(side - 1 ? side - 1 : 1) - 0.5f) * 10, 0.5f,
                                         (float(i / side) / float(side - 1 ? side - 1 : 1) - 0.5f) * 10));
            node->setRenderEntity(light);
        }
    }
    core::ScopedPtr<engine::Scene> scene;
    std::unique_ptr<engine::Camera> camera;
};

void BM_LightPassGL(benchmark::State& state)
{
    LightScene s(int(state.range(0)));
    engine::RendererGL& r = *world().renderer;
    r.beginRender();
    // This untimed frame fills the render queue and the buffers that the light pass reads. The
    // loop below then reuses them without collecting or drawing the meshes again.
    r.renderScene(s.scene.get(), s.camera.get(), nullptr, -1);
    engine::LightPrePassRendererGL& lpp = *r.getLightPrePassRenderer();
    double area = 0;
    for (auto _ : state) {
        lpp._RenderLightPass(s.camera.get(), *r.getRenderQueue());
        glFinish();
    }
    // Recomputes the scissor areas after the timing to report the coverage. The light's world
    // position times the camera's world-to-local matrix gives the camera-space centre.
    for (engine::RenderEntity* e : r.getRenderQueue()->getLights()) {
        engine::LightEntity* light = static_cast<engine::LightEntity*>(e);
        core::Vec3 p = light->getNode()->getLocalToWorldMatrix().translation() * s.camera->getWorldToLocalMatrix();
        area += engine::computeLightScissor(engine::lightScissorFocalFactors(s.camera->getInverseProjectionMatrix()), p,
                                            light->getLightRange(), kWidth, kHeight)
                    .area;
    }
    const double lights = double(r.getRenderQueue()->getLights().size());
    state.counters["lights"] = lights;
    state.counters["meshes"] = double(r.getRenderQueue()->getMeshes().size());
    // The mean share of the frame per light. A mean area of 1,152 pixels out of 57,600 gives 0.02.
    // Without lights it reports 0 instead of dividing by zero.
    state.counters["coverage"] = lights > 0 ? area / lights / double(kWidth * kHeight) : 0;
}

// The baseline: one additive full-screen quad per light of a one-line program, under the same
// scissor rectangles, into the same light buffer.
void BM_ScissorQuadsGL(benchmark::State& state)
{
    LightScene s(int(state.range(0)));
    engine::RendererGL& r = *world().renderer;
    r.beginRender();
    r.renderScene(s.scene.get(), s.camera.get(), nullptr, -1);
    engine::LightPrePassRendererGL& lpp = *r.getLightPrePassRenderer();
    engine::RenderContextGL& gl = *r.getContext();
    // Compiled and linked on the first run and kept for the later ones, so the cost stays outside
    // the timed loop.
    static std::unique_ptr<engine::ProgramGL> program;
    if (!program) {
        core::String log;
        engine::ShaderStageGL vertex(engine::compileShaderStage(
            "#version 150\nin vec2 position;\nvoid main() { gl_Position = vec4(position, 0.0, 1.0); }\n",
            GL_VERTEX_SHADER, nullptr, log));
        engine::ShaderStageGL fragment(engine::compileShaderStage(
            "#version 150\nout vec4 fragColor;\nvoid main() { fragColor = vec4(0.01); }\n", GL_FRAGMENT_SHADER, nullptr,
            log));
        program.reset(new engine::ProgramGL(vertex.get(), fragment.get()));
    }
    // Camera-space centres are worked out before the loop, as the scene does not move. The scissor
    // rectangles themselves are still computed inside the timed part.
    std::vector<core::Vec3> centres;
    for (engine::RenderEntity* e : r.getRenderQueue()->getLights())
        centres.push_back(static_cast<engine::LightEntity*>(e)->getNode()->getLocalToWorldMatrix().translation() *
                          s.camera->getWorldToLocalMatrix());
    const int32_t* viewport = lpp.getViewport();
    for (auto _ : state) {
        gl.setRenderTargets(lpp.getLightBuffer(), nullptr, lpp.getDepthStencilBuffer(), lpp.getDepthStencilBuffer());
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        gl.setProgram(program.get());
        glDisable(GL_DEPTH_TEST);
        gl.setBlendMode(1);
        for (const core::Vec3& c : centres) {
            // A result of 0 means that the light has no rectangle to fill, so no quad is drawn for
            // it.
            if (engine::computeLightScissorRect(s.camera.get(), c, kRange, viewport[0], viewport[1], viewport[2],
                                                viewport[3], lpp.getScreenHeight()) == 0)
                continue;
            gl.drawFullscreenQuad();
            // glClear obeys the scissor test, so the test must be off again before the next
            // iteration clears the whole light buffer.
            glDisable(GL_SCISSOR_TEST);
        }
        glFinish();
    }
}

// 1,000 icospheres in a 10 x 10 x 10 block of spacing 2.5, 4 materials, an ambient, a directional and a point
// light.
struct SphereScene
{
    SphereScene()
    {
        world();
        scene.reset(engine::Scene::createSimpleScene());
        camera.reset(new engine::Camera(1.2f, float(kHeight) / float(kWidth), 0.5f, 100.0f));
        camera->setPosition(core::Vec3(0, 0, -30));
        engine::RenderableMeshGL* sphere = renderable(engine::Mesh::createSphere(2));
        engine::Material* materials[4];
        for (int i = 0; i < 4; ++i)
            materials[i] = material(engine::Material::Lighting);
        // The digits of i are the grid coordinates. Sphere 237 gives (7 - 4.5, 3 - 4.5, 2) * 2.5 =
        // (6.25, -3.75, 5). The block spans -11.25 to 11.25 in x and y and 0 to 22.5 in z, and i %
        // 4 gives neighbours in creation order different materials.
        for (int i = 0; i < 1000; ++i) {
            addMesh(*scene, sphere, materials[i % 4],
                    core::Vec3(float(i % 10) - 4.5f, float(i / 10 % 10) - 4.5f, float(i / 100)) * 2.5f);
        }
        auto light = [&](int type, const core::Vec3& position) {
            engine::LightEntity* l = new engine::LightEntity(type);
            l->m_lightColor = l->m_lightColor2 = l->m_lightColor3 = core::Vec3(0.3f, 0.3f, 0.3f);
            l->setLightRange(15);
            engine::Node* node = scene->addNode();
            node->setPosition(position);
            node->setRenderEntity(l);
        };
        light(engine::LightEntity::Ambient, core::Vec3());
        light(engine::LightEntity::Directional, core::Vec3());
        light(engine::LightEntity::Point, core::Vec3(0, 2, 5));
    }
    core::ScopedPtr<engine::Scene> scene;
    std::unique_ptr<engine::Camera> camera;
};

// The flags are the one difference between the two frame benchmarks. Both build the same scene and
// time beginRender, renderScene and glFinish together.
void frameBench(benchmark::State& state, int flags)
{
    SphereScene s;
    engine::RendererGL& r = *world().renderer;
    r.m_debugFlags = flags;
    for (auto _ : state) {
        r.beginRender();
        r.renderScene(s.scene.get(), s.camera.get(), nullptr, -1);
        glFinish();
    }
    // The renderer is shared through world(), so flags left set would change the benchmarks that
    // run after this one.
    r.m_debugFlags = 0;
}

void BM_LightPrePassFrame(benchmark::State& state)
{
    frameBench(state, 0);
}

void BM_NotebookFrame(benchmark::State& state)
{
    frameBench(state, 32);
}

BENCHMARK(BM_LightPassGL)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScissorQuadsGL)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
// The library appends the argument to the name, so "/64" is the Arg(64) run. Changing the
// arguments above means changing these strings too.
BENCH_TARGET("BM_LightPassGL/64", "time", "BM_ScissorQuadsGL/64", bench::atMost(3.0));
BENCH_FIGURE("BM_LightPassGL/16", "time");
BENCHMARK(BM_LightPrePassFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotebookFrame)->Unit(benchmark::kMillisecond);
BENCH_TARGET("BM_LightPrePassFrame", "time", "BM_NotebookFrame", bench::atMost(2.5));

} // namespace
