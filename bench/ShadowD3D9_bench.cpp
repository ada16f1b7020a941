// One directional-light shadow cascade of the Direct3D 9 light pre-pass on Mesa's llvmpipe, each
// iteration ending in glFinish: 1,000 icosphere casters (320 triangles each) into the 1024 map
// through _RenderDirectionalLightShadowMap (planes, gathering, clear, four work lists, one
// register block upload per caster), against a loop written on the layer that draws the same
// meshes with the same matrices through a position-only shader into a 1024 target with colour
// writes off, one SetVertexShaderConstantF and one DrawIndexedPrimitive a sphere.
#include "core/src/Debug"
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "d3d/ComPtr.h"
#include "d3d/ShaderCompiler.h"
#include "engine/assets/Material.h"
#include "engine/assets/Mesh.h"
#include "engine/d3d9/LightPrePassRendererD3D9.h"
#include "engine/d3d9/RenderContextD3D9.h"
#include "engine/d3d9/RenderableMeshD3D9.h"
#include "engine/d3d9/RendererD3D9.h"
#include "engine/d3d9/ShadowRendererD3D9.h"
#include "engine/render/ShadowMath.h"
#include "engine/scene/Camera.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/Node.h"
#include "engine/scene/Scene.h"
#include "engine/scene/ShadowCasterList.h"
#include "platform/d3d9/D3D9.h"
#include "platform/gl/GL.h"
#include "platform/gl/GLEntryPoints.h"
#include "support/gl/GLTest.h"

#include "CascadeScene.h"
#include "OffscreenRenderer.h"
#include "Table.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Times the engine's shadow cascade pass against a hand-written depth-only loop over the same
// spheres. Both benchmarks call world(), which on first use builds one World and renders a frame
// to prepare the scene. The first then calls the shadow renderer directly; the second takes the
// device from the render context, compiles its own shaders and sets state without the context
// knowing, so it has to make the context forget its caches at the end. Each runs all its
// iterations inside a single beginRender and endRender pair.
const int kMapSize = 1024;
const float kStart = bench::kCascadeStart;
const float kEnd = bench::kCascadeEnd;

// Members are destroyed in reverse order: mesh, material and scene go before the renderer, and the
// renderer before the file system its shaders come from. The pointers in entities and light free
// nothing here.
struct World
{
    World()
    {
        shaders.reset(
            new testing_support::FolderFileSystem("shaders/d3d9", std::string(DELVHOLD_DATA_DIR) + "/shaders/d3d9"));
        // Mounted before the renderer is initialised, so that init can find files under
        // shaders/d3d9.
        core::FileSystem::mount(shaders.get(), 0);
        d3d::Direct3D::Options options;
        options.library = DELVHOLD_D3D9_MODULE;
        renderer.reset(new engine::RendererD3D9(options));
        engine::RendererSettings settings;
        settings.width = 320;
        settings.height = 180;
        settings.verticalSync = 0;
        // The quiet sink covers only init. A failed init aborts the process, so the previous sink
        // need not be put back on that path.
        core::DebugSink previous = core::setDebugSink(&bench::quietDebug);
        try {
            renderer->init(settings);
        } catch (const core::Exception& e) {
            std::fprintf(stderr, "renderer init: %s\n", e.getMessage());
            std::abort();
        }
        core::setDebugSink(previous);
        platform::loadGLEntryPoints();
        renderer->m_occlusionCulling = false;

        scene.reset(engine::Scene::createSimpleScene());
        camera.reset(new engine::Camera(1.2f, 180.0f / 320.0f, 0.5f, 100.0f));
        camera->setPosition(core::Vec3(0, 0, -30));
        // Level 2 splits each of an icosahedron's 20 faces into four, twice: 20 x 4 x 4 = 320
        // triangles. This source mesh is freed when the constructor returns; sphere is what gets
        // drawn.
        std::unique_ptr<engine::Mesh> mesh(engine::Mesh::createSphere(2));
        sphere = static_cast<engine::RenderableMeshD3D9*>(renderer->createRenderableMesh());
        sphere->init(mesh.get(), false);
        caster = new engine::Material("caster");
        caster->m_flags = engine::Material::Lighting | engine::Material::CastShadow;
        // Also fills entities, which the layer loop walks to draw the spheres that the shadow
        // renderer gathers from the scene.
        bench::addCascadeCasters(*scene, sphere.get(), caster.get(), entities);
        light = bench::addCascadeLight(*scene);
        // One frame brings the scene's transforms and spatial structure up to date.
        renderer->beginRender();
        renderer->renderScene(scene.get(), camera.get(), nullptr, -1);
        renderer->endRender();
    }

    std::unique_ptr<testing_support::FolderFileSystem> shaders;
    std::unique_ptr<engine::RendererD3D9> renderer;
    core::ScopedPtr<engine::Scene> scene;
    std::unique_ptr<engine::Camera> camera;
    core::SharedPtr<engine::RenderableMeshD3D9> sphere;
    core::SharedPtr<engine::Material> caster;
    std::vector<engine::MeshEntity*> entities;
    engine::LightEntity* light = nullptr;
};

// Built on the first call, ahead of the timed loop, and kept until the process exits, so device
// state that one benchmark changes can carry over into the next.
World& world()
{
    static World w;
    return w;
}

void BM_DirectionalCascadeD3D9(benchmark::State& state)
{
    World& w = world();
    engine::LightPrePassRendererD3D9& lpp = *w.renderer->getLightPrePassRenderer();
    engine::ShadowRendererD3D9& shadows = *lpp.getDirectionalShadowRenderer();
    core::Mat4 matrix;
    w.renderer->beginRender();
    for (auto _ : state) {
        shadows._RenderDirectionalLightShadowMap(w.light, w.camera.get(), lpp.getShadowMap(0), matrix, kStart, kEnd);
        // Waits until the map is drawn; without it an iteration could end with its rendering still
        // queued.
        glFinish();
    }
    w.renderer->endRender();
    state.counters["casters"] = double(shadows.getShadowCasters()->getCasters().size());
}

// g_matrix is pinned to c0, so the loop can upload to register 0 without asking the constant
// table. With row-major packing and the vector on the right of mul, each of c0 to c3 is dotted
// with the position to give one output component.
const char* const kPositionOnly = "float4x4 g_matrix : register(c0);\n"
                                  "float4 vs(float3 position : POSITION) : POSITION\n"
                                  "{ return mul(g_matrix, float4(position, 1.0)); }\n"
                                  "float4 ps() : COLOR0 { return float4(0.0, 0.0, 0.0, 0.0); }\n";

// The baseline: every sphere with its model x light view-projection, one draw each, depth only.
void BM_CascadeLayerLoop(benchmark::State& state)
{
    World& w = world();
    engine::RenderContextD3D9& c = *w.renderer->getContext();
    d3d9::Device9* device = c.getDevice9();
    d3d::ComPtr<d3dx9::Buffer> vsCode, psCode;
    d3d::ComPtr<d3dx9::ConstantTable> vsTable, psTable;
    d3d::compileShaderSource(kPositionOnly, "vs", "vs_3_0", d3dx9::ShaderPackMatrixRowMajor, vsCode, vsTable,
                             "shaders/d3d9", nullptr);
    d3d::compileShaderSource(kPositionOnly, "ps", "ps_3_0", d3dx9::ShaderPackMatrixRowMajor, psCode, psTable,
                             "shaders/d3d9", nullptr);
    d3d::ComPtr<d3d9::VertexShader9> vs;
    d3d::ComPtr<d3d9::PixelShader9> ps;
    device->createVertexShader(vsCode->getBufferPointer(), vsCode->getBufferSize(), vs.receive());
    device->createPixelShader(psCode->getBufferPointer(), psCode->getBufferSize(), ps.receive());
    d3d::ComPtr<d3d9::Texture9> target;
    d3d::ComPtr<d3d9::Surface9> targetSurface, depth;
    device->createTexture(kMapSize, kMapSize, 1, d3d9::Usage::RenderTarget, d3d9::Format::A8R8G8B8,
                          d3d9::Pool::Default, target.receive(), nullptr);
    target->getSurfaceLevel(0, targetSurface.receive());
    device->createDepthStencilSurface(kMapSize, kMapSize, d3d9::Format::D24X8, d3d9::MultiSample::None, 0, true,
                                      depth.receive(), nullptr);

    const core::Mat4 lp = engine::directionalShadowProjection(
        w.light->getNode()->getWorldToLocalMatrix(), w.camera->getLocalToWorldMatrix().translation(),
        w.camera->getInverseProjectionMatrix(), w.camera->getNear(), kEnd, kMapSize);
    engine::RenderableMeshD3D9& mesh = *w.sphere;
    const engine::SubMeshD3D9& sub = mesh.getSubMeshes()[0];
    w.renderer->beginRender();
    for (auto _ : state) {
        // In Direct3D 9, setting render target 0 also resets the viewport to the whole target, so
        // the clear and the draws cover 1024 x 1024 with no viewport call.
        device->setRenderTarget(0, targetSurface.get());
        device->setDepthStencilSurface(depth.get());
        device->setRenderState(d3d9::RenderState::ZEnable, 1);
        device->setRenderState(d3d9::RenderState::ZWriteEnable, 1);
        device->setRenderState(d3d9::RenderState::ColorWriteEnable, 0);
        device->setRenderState(d3d9::RenderState::CullMode, d3d9::Cull::Ccw);
        // Depth goes back to 1.0, the far end, so that an iteration does not test against the
        // depths of the one before.
        device->clear(0, nullptr, d3d9::Clear::ZBuffer, 0, 1.0f, 0);
        device->setVertexShader(vs.get());
        device->setPixelShader(ps.get());
        // The spheres share one mesh, so declaration and buffers are bound once and only the
        // matrix changes between draws.
        device->setVertexDeclaration(mesh.getDeclaration()->getDeclaration());
        device->setStreamSource(0, mesh.getVertexBuffer()->getBuffer(), 0, uint32_t(mesh.getStride()));
        device->setIndices(mesh.getIndexBuffer()->getBuffer());
        for (engine::MeshEntity* entity : w.entities) {
            const core::Mat4 m = core::Mat4(entity->getNode()->getLocalToWorldMatrix()) * lp;
            // Transposes m for the shader: register i gets column i of m. The x translation, m(3,
            // 0), lands in columns[3], the w of c0, where it meets the position's 1.0. The upload
            // below counts registers, so 4 means all 16 floats.
            float columns[16];
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    columns[i * 4 + j] = m(j, i);
            device->setVertexShaderConstantF(0, columns, 4);
            device->drawIndexedPrimitive(sub.primitive, 0, 0, uint32_t(mesh.getVertexCount()), uint32_t(sub.firstIndex),
                                         uint32_t(sub.primitiveCount));
        }
        glFinish();
    }
    // Enables all four channels again, since the device is shared and a mask left at 0 would
    // suppress colour in later draws that do not set it.
    device->setRenderState(d3d9::RenderState::ColorWriteEnable, 0xF);
    w.renderer->endRender();
    // The context's caches no longer know what is bound.
    c.forgetCaches();
}

BENCHMARK(BM_DirectionalCascadeD3D9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CascadeLayerLoop)->Unit(benchmark::kMillisecond);
BENCH_TARGET("BM_DirectionalCascadeD3D9", "time", "BM_CascadeLayerLoop", bench::atMost(2.0));

} // namespace
