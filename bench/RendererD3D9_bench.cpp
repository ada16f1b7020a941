// The Direct3D 9 renderer's notebook frame against a minimal loop written on the Direct3D 9 layer
// drawing the same triangles, with the OpenGL renderer's notebook frame of the same scene beside
// them, off-screen on Mesa's llvmpipe at 320 x 180. Every frame ends in glFinish.
//
// The scene is SphereScene.h's, its materials on each back end's fallback texture. The loop binds
// the notebook shaders once with their frame constants, keeps one vertex and index buffer per
// sphere, and per sphere makes one SetVertexShaderConstantF of its two matrices and one
// DrawIndexedPrimitive.
//
// One renderer lives at a time: the GL frames run first, and the layer loop or the first Direct3D 9
// frame takes the GL renderer down in its own context before a device of the layer comes up.
#include "core/src/Debug"
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "core/src/Mat"
#include "d3d/ShaderCompiler.h"
#include "engine/assets/Material.h"
#include "engine/assets/Mesh.h"
#include "engine/d3d9/RendererD3D9.h"
#include "engine/render/PackedMesh.h"
#include "engine/scene/Camera.h"
#include "engine/scene/Renderer.h"
#include "platform/d3d9/D3D9.h"
#include "platform/d3dx9/D3DX9.h"
#include "platform/gl/GL.h"
#include "platform/gl/GLEntryPoints.h"
#include "support/d3d9/D3D9Test.h"
#include "support/gl/GLTest.h"

#include "OffscreenRenderer.h"
#include "SphereScene.h"
#include "Table.h"

#include <EGL/egl.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const int kWidth = 320;
const int kHeight = 180;

void mountShaders()
{
    static testing_support::FolderFileSystem gl("shaders/gl", std::string(DELVHOLD_DATA_DIR) + "/shaders/gl");
    static testing_support::FolderFileSystem d3d9("shaders/d3d9", std::string(DELVHOLD_DATA_DIR) + "/shaders/d3d9");
    static const bool mounted = [] {
        core::FileSystem::mount(&gl, 0);
        core::FileSystem::mount(&d3d9, 0);
        return true;
    }();
    (void)mounted;
}

// The GL renderer's context as it was when the renderer made it: the layer makes its own
// contexts current, so the GL side takes its own back before every frame.
struct GLCurrent
{
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLSurface draw = EGL_NO_SURFACE, read = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;

    void save()
    {
        display = eglGetCurrentDisplay();
        draw = eglGetCurrentSurface(EGL_DRAW);
        read = eglGetCurrentSurface(EGL_READ);
        context = eglGetCurrentContext();
    }
    void restore() const { eglMakeCurrent(display, draw, read, context); }
};

// The one live renderer of the program, notebook mode, 320 x 180 off-screen.
struct LiveRenderer
{
    int engine = -1;
    std::unique_ptr<engine::Renderer> renderer;
    GLCurrent gl;
};

LiveRenderer& live()
{
    static LiveRenderer l;
    return l;
}

void dropRenderer()
{
    LiveRenderer& l = live();
    if (l.engine == engine::Renderer::EngineOpenGL)
        l.gl.restore();
    l.renderer.reset();
    l.engine = -1;
}

engine::Renderer& useOpenGL()
{
    LiveRenderer& l = live();
    if (l.engine != engine::Renderer::EngineOpenGL) {
        dropRenderer();
        mountShaders();
        l.renderer = bench::makeOffscreenRenderer(kWidth, kHeight, true);
        l.gl.save();
        l.engine = engine::Renderer::EngineOpenGL;
        l.renderer->m_clearColor = core::Color(10, 10, 20, 255);
        // The scene has no occluders.
        l.renderer->m_occlusionCulling = false;
    }
    l.gl.restore();
    return *l.renderer;
}

// The Direct3D 9 renderer off-screen, without vertical sync; a failed init ends the program with
// its reason, as the GL side's does.
engine::Renderer& useD3D9()
{
    LiveRenderer& l = live();
    if (l.engine != engine::Renderer::EngineD3D9) {
        dropRenderer();
        mountShaders();
        d3d::Direct3D::Options options;
        options.library = DELVHOLD_D3D9_MODULE;
        l.renderer.reset(new engine::RendererD3D9(options));
        engine::RendererSettings settings;
        settings.width = kWidth;
        settings.height = kHeight;
        settings.notebookMode = true;
        settings.verticalSync = 0;
        core::DebugSink previous = core::setDebugSink(&bench::quietDebug);
        try {
            l.renderer->init(settings);
        } catch (const core::Exception& e) {
            std::fprintf(stderr, "renderer init: %s\n", e.getMessage());
            std::abort();
        }
        core::setDebugSink(previous);
        // The layer's table for glFinish.
        platform::loadGLEntryPoints();
        l.engine = engine::Renderer::EngineD3D9;
        l.renderer->m_clearColor = core::Color(10, 10, 20, 255);
        l.renderer->m_occlusionCulling = false;
    }
    return *l.renderer;
}

using bench::SphereGrid;

struct SphereScene : bench::SphereScene
{
    SphereScene(engine::Renderer& renderer, int count) : bench::SphereScene(renderer, count, kWidth, kHeight) {}
};

void renderFrame(engine::Renderer& renderer, const SphereScene& spheres)
{
    renderer.beginRender();
    renderer.renderScene(spheres.scene.get(), spheres.camera.get(), nullptr, -1);
    renderer.endRender();
    glFinish();
}

void renderFrames(benchmark::State& state, engine::Renderer& renderer, const SphereScene& spheres)
{
    // Untimed: the first frame has llvmpipe compile the programs it meets.
    renderFrame(renderer, spheres);
    for (auto _ : state)
        renderFrame(renderer, spheres);
    state.counters["visible_meshes"] = engine::g_renderStats.visibleMeshes;
    state.counters["render_triangles"] = engine::g_renderStats.renderTriangles;
}

void BM_NotebookFrameGL(benchmark::State& state)
{
    engine::Renderer& renderer = useOpenGL();
    SphereScene spheres(renderer, int(state.range(0)));
    renderFrames(state, renderer, spheres);
}

void BM_NotebookFrameD3D9(benchmark::State& state)
{
    engine::Renderer& renderer = useD3D9();
    SphereScene spheres(renderer, int(state.range(0)));
    renderFrames(state, renderer, spheres);
}

// --- The loop on the layer ---------------------------------------------------------------------

using testing_support::D3DRef;

// Register of each float constant of a shader by name.
struct Registers
{
    struct Slot
    {
        uint32_t index = 0, count = 0;
    };
    std::map<std::string, Slot> floats;
    std::vector<uint32_t> samplers;

    explicit Registers(d3dx9::ConstantTable* table)
    {
        for (uint32_t i = 0;; ++i) {
            d3dx9::Handle constant = table->getConstant(nullptr, i);
            if (!constant)
                break;
            d3dx9::ConstantDesc desc;
            uint32_t count = 1;
            table->getConstantDesc(constant, &desc, &count);
            if (desc.registerSet == d3d9::RegisterSet::Sampler)
                samplers.push_back(desc.registerIndex);
            else if (desc.registerSet == d3d9::RegisterSet::Float4)
                floats[desc.name] = {desc.registerIndex, desc.registerCount};
        }
    }
};

// A shadow of one stage's float registers, written by name and uploaded in spans.
struct RegisterFile
{
    explicit RegisterFile(const Registers& r) : registers(r), values(256 * 4, 0.0f) {}

    void set(const char* name, const float* data, uint32_t vectors)
    {
        auto it = registers.floats.find(name);
        if (it == registers.floats.end())
            return;
        uint32_t n = std::min(vectors, it->second.count);
        std::memcpy(&values[it->second.index * 4], data, n * 16);
    }
    void set(const char* name, const core::Vec4& v) { set(name, &v.x, 1); }
    void set(const char* name, const core::Vec3& v, float w = 0) { set(name, core::Vec4(v.x, v.y, v.z, w)); }
    // Column i of the row-vector matrix into register i.
    void setMatrix(const char* name, const core::Mat4& m)
    {
        float columns[16];
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                columns[i * 4 + j] = m.m[j * 4 + i];
        set(name, columns, 4);
    }
    // The registers of the named constants that the shader has, from the first to the last.
    void span(const std::vector<const char*>& names, uint32_t& first, uint32_t& count) const
    {
        uint32_t lo = 256, hi = 0;
        for (const char* name : names) {
            auto it = registers.floats.find(name);
            if (it == registers.floats.end())
                continue;
            lo = std::min(lo, it->second.index);
            hi = std::max(hi, it->second.index + it->second.count);
        }
        first = lo;
        count = hi > lo ? hi - lo : 0;
    }

    const Registers& registers;
    std::vector<float> values;
};

struct Compiled
{
    d3d::ComPtr<d3dx9::Buffer> code;
    d3d::ComPtr<d3dx9::ConstantTable> table;
};

Compiled compile(const char* path, const char* profile)
{
    Compiled c;
    char* source = nullptr;
    int length = 0;
    d3d::readFile(path, &source, &length);
    std::unique_ptr<char[]> owned(source);
    d3d::compileShaderSource(source, "main", profile, d3dx9::ShaderPackMatrixRowMajor, c.code, c.table,
                             "shaders/d3d9", nullptr);
    return c;
}

// The packed sphere's elements as the layer declares them.
std::vector<d3d9::VertexElement9> declaration(const engine::PackedLayout& layout)
{
    using d3d9::DeclType;
    using d3d9::DeclUsage;
    using E = engine::PackedLayout;
    std::vector<d3d9::VertexElement9> elements = {{0, 0, DeclType::Float3, 0, DeclUsage::Position, 0}};
    auto add = [&](int element, uint8_t type, uint8_t usage) {
        if (layout.offsets[element] >= 0)
            elements.push_back({0, uint16_t(layout.offsets[element]), type, d3d9::DeclMethod::Default, usage, 0});
    };
    add(E::Normal, DeclType::UByte4, DeclUsage::Normal);
    add(E::Tangent, DeclType::UByte4, DeclUsage::Tangent);
    add(E::Texcoord, DeclType::Short2, DeclUsage::TexCoord);
    add(E::Colour, DeclType::D3DColor, DeclUsage::Color);
    elements.push_back(d3d9::declEnd());
    return elements;
}

// The device, shaders and per-sphere buffers of the loop; made by the first loop benchmark.
struct LayerLoop
{
    D3DRef<d3d9::Direct3D9> d3d;
    D3DRef<d3d9::Device9> device;
    D3DRef<d3d9::VertexShader9> vs;
    D3DRef<d3d9::PixelShader9> ps;
    D3DRef<d3d9::VertexDeclaration9> declaration;
    D3DRef<d3d9::Texture9> white;
    std::unique_ptr<Registers> vsRegisters, psRegisters;
    engine::PackedLayout layout;
    int32_t triangles = 0;
    std::string error;
};

LayerLoop& layerLoop()
{
    static LayerLoop l;
    static bool made = false;
    if (made)
        return l;
    made = true;
    dropRenderer();
    mountShaders();
    d3d9::Direct3DCreate9Function create = testing_support::loadDirect3DCreate9();
    if (create)
        *l.d3d.out() = create(d3d9::SdkVersion);
    if (!l.d3d) {
        l.error = "no Direct3D 9 layer";
        return l;
    }
    d3d9::PresentParameters9 p;
    p.backBufferWidth = kWidth;
    p.backBufferHeight = kHeight;
    p.backBufferFormat = d3d9::Format::A8R8G8B8;
    p.enableAutoDepthStencil = true;
    p.autoDepthStencilFormat = d3d9::Format::D24S8;
    p.presentationInterval = d3d9::PresentInterval::Immediate;
    if (l.d3d->createDevice(0, d3d9::DevType::Hal, d3d9::WindowHandle(), d3d9::Create::HardwareVertexProcessing, &p,
                            l.device.out()) != d3d9::D3D_OK) {
        l.error = "no Direct3D 9 device";
        return l;
    }
    // Our own table for glFinish, whichever side ran first.
    platform::loadGLEntryPoints();
    try {
        Compiled vs = compile("shaders/d3d9/mesh_notebook.hlsl", "vs_3_0");
        Compiled ps = compile("shaders/d3d9/mesh_notebook_material.hlsl", "ps_3_0");
        l.device->createVertexShader(vs.code->getBufferPointer(), vs.code->getBufferSize(), l.vs.out());
        l.device->createPixelShader(ps.code->getBufferPointer(), ps.code->getBufferSize(), l.ps.out());
        l.vsRegisters.reset(new Registers(vs.table.get()));
        l.psRegisters.reset(new Registers(ps.table.get()));
    } catch (const core::Exception& e) {
        l.error = std::string("notebook shaders: ") + e.getMessage();
        return l;
    }
    std::unique_ptr<engine::Mesh> sphere(engine::Mesh::createSphere(2));
    l.layout = engine::packMesh(*sphere, engine::PackedMeshOptions()).layout;
    l.device->createVertexDeclaration(declaration(l.layout).data(), l.declaration.out());
    l.device->createTexture(1, 1, 1, 0, d3d9::Format::A8R8G8B8, d3d9::Pool::Managed, l.white.out(), nullptr);
    d3d9::LockedRect9 locked;
    l.white->lockRect(0, &locked, nullptr, 0);
    std::memset(locked.bits, 0xff, 4);
    l.white->unlockRect(0);
    if (!l.vs || !l.ps || !l.declaration)
        l.error = "the layer refused the notebook shaders";
    return l;
}

// One sphere's buffers on the layer.
struct SphereBuffers
{
    D3DRef<d3d9::VertexBuffer9> vertices;
    D3DRef<d3d9::IndexBuffer9> indices;
};

void fill(d3d9::Device9* device, const engine::PackedMesh& packed, SphereBuffers& out)
{
    void* data = nullptr;
    device->createVertexBuffer(uint32_t(packed.vertices.size()), d3d9::Usage::WriteOnly, 0, d3d9::Pool::Managed,
                               out.vertices.out(), nullptr);
    out.vertices->lock(0, 0, &data, 0);
    std::memcpy(data, packed.vertices.data(), packed.vertices.size());
    out.vertices->unlock();
    d3d9::Format::Type format = packed.layout.indexSize == 2 ? d3d9::Format::Index16 : d3d9::Format::Index32;
    device->createIndexBuffer(uint32_t(packed.indices.size()), d3d9::Usage::WriteOnly, format, d3d9::Pool::Managed,
                              out.indices.out(), nullptr);
    out.indices->lock(0, 0, &data, 0);
    std::memcpy(data, packed.indices.data(), packed.indices.size());
    out.indices->unlock();
}

// The back buffer's pixels that differ from the clear colour: a loop that draws nothing would
// measure nothing.
int drawnPixels(d3d9::Device9* device, uint32_t clear)
{
    D3DRef<d3d9::Surface9> back, copy;
    device->getBackBuffer(0, 0, d3d9::BackBufferType::Mono, back.out());
    device->createOffscreenPlainSurface(kWidth, kHeight, d3d9::Format::A8R8G8B8, d3d9::Pool::SystemMem, copy.out(),
                                        nullptr);
    if (!back || !copy || device->getRenderTargetData(back.get(), copy.get()) != d3d9::D3D_OK)
        return -1;
    d3d9::LockedRect9 locked;
    if (copy->lockRect(&locked, nullptr, 0) != d3d9::D3D_OK)
        return -1;
    int drawn = 0;
    for (int y = 0; y < kHeight; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.bits) + y * locked.pitch);
        for (int x = 0; x < kWidth; ++x)
            drawn += row[x] != clear;
    }
    copy->unlockRect();
    return drawn;
}

void BM_NotebookLayerLoop(benchmark::State& state)
{
    LayerLoop& l = layerLoop();
    if (!l.error.empty()) {
        state.SkipWithError(l.error.c_str());
        return;
    }
    d3d9::Device9* device = l.device.get();
    const int count = int(state.range(0));
    const SphereGrid grid(count);
    std::unique_ptr<engine::Camera> camera(bench::makeSphereCamera(kWidth, kHeight));
    const core::Mat4 view(camera->getWorldToLocalMatrix());
    const core::Mat4 projection = camera->getProjectionMatrix();

    std::unique_ptr<engine::Mesh> sphere(engine::Mesh::createSphere(2));
    engine::PackedMesh packed = engine::packMesh(*sphere, engine::PackedMeshOptions());
    const engine::PackedSubMesh& subMesh = packed.subMeshes[0];
    std::vector<SphereBuffers> buffers(count);
    std::vector<core::Mat4> world(count);
    for (int i = 0; i < count; ++i) {
        fill(device, packed, buffers[i]);
        world[i] = core::Mat4(core::Mat4x3(core::Mat3(), grid.at(i)));
    }

    RegisterFile vs(*l.vsRegisters), ps(*l.psRegisters);
    engine::Material material("bench");
    material.m_glossiness = 0.5f;
    vs.set("g_texcoordScaleOffset", engine::texcoordScaleOffset(material, packed.layout));
    ps.set("g_ambientLight", bench::kSphereAmbient);
    ps.set("g_dirlightColor", bench::kSphereSun);
    ps.set("g_dirlightDirection", core::Vec3(0.3f, -0.3f, 0.9f));
    ps.set("g_lightColor", bench::kSphereLamp);
    ps.set("g_lightPosition", core::Vec3(0, 0, 4), 1);
    ps.set("g_invLightRange", core::Vec4(1 / grid.depth, 0, 0, 0));
    ps.set("g_glossiness", core::Vec4(material.m_glossiness, 0, 0, 0));
    ps.set("g_invScreenSize", core::Vec4(1.0f / kWidth, 1.0f / kHeight, 0, 0));
    // The two matrices of a sphere: object to clip space and object to view space.
    std::vector<core::Mat4> worldView(count), worldViewProjection(count);
    for (int i = 0; i < count; ++i) {
        worldView[i] = world[i] * view;
        worldViewProjection[i] = worldView[i] * projection;
    }
    uint32_t first = 0, registers = 0;
    vs.span({"g_viewProjMatrix", "g_viewMatrix"}, first, registers);

    device->setVertexShader(l.vs.get());
    device->setPixelShader(l.ps.get());
    device->setVertexDeclaration(l.declaration.get());
    device->setVertexShaderConstantF(0, vs.values.data(), 256);
    device->setPixelShaderConstantF(0, ps.values.data(), 224);
    for (uint32_t s : l.psRegisters->samplers)
        device->setTexture(s, l.white.get());
    device->setRenderState(d3d9::RenderState::ZEnable, 1);
    device->setRenderState(d3d9::RenderState::ZWriteEnable, 1);
    device->setRenderState(d3d9::RenderState::AlphaBlendEnable, 0);
    device->setRenderState(d3d9::RenderState::CullMode, d3d9::Cull::Ccw);
    const uint32_t kClear = 0xff0a0a14;
    int64_t triangles = 0;
    auto frame = [&] {
        device->clear(0, nullptr, d3d9::Clear::Target | d3d9::Clear::ZBuffer, kClear, 1.0f, 0);
        device->beginScene();
        triangles = 0;
        for (int i = 0; i < count; ++i) {
            vs.setMatrix("g_viewProjMatrix", worldViewProjection[i]);
            vs.setMatrix("g_viewMatrix", worldView[i]);
            device->setVertexShaderConstantF(first, &vs.values[first * 4], registers);
            device->setStreamSource(0, buffers[i].vertices.get(), 0, uint32_t(packed.layout.stride));
            device->setIndices(buffers[i].indices.get());
            device->drawIndexedPrimitive(d3d9::PrimitiveType::TriangleList, 0, 0, uint32_t(packed.layout.vertexCount),
                                         uint32_t(subMesh.firstIndex), uint32_t(subMesh.primitiveCount));
            triangles += subMesh.primitiveCount;
        }
        device->endScene();
        // The layer's context is current after its last call.
        glFinish();
    };
    // Untimed, as the renderers' first frame.
    frame();
    for (auto _ : state)
        frame();
    state.counters["render_triangles"] = double(triangles);
    state.counters["drawn_pixels"] = drawnPixels(device, kClear);
}

} // namespace

// In this order: the GL renderer goes before the layer's devices come.
BENCHMARK(BM_NotebookFrameGL)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotebookLayerLoop)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotebookFrameD3D9)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCH_COMPARE("BM_NotebookFrameD3D9/100", "time", "BM_NotebookLayerLoop/100");
BENCH_TARGET("BM_NotebookFrameD3D9/1000", "time", "BM_NotebookLayerLoop/1000", bench::atMost(1.3));
BENCH_COMPARE("BM_NotebookFrameGL/100", "time", "BM_NotebookFrameD3D9/100");
BENCH_COMPARE("BM_NotebookFrameGL/1000", "time", "BM_NotebookFrameD3D9/1000");
