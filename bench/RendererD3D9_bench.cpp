// The Direct3D 9 renderer against the OpenGL renderer and against loops written on the Direct3D 9
// layer and on GL, off-screen on Mesa's llvmpipe at 320 x 180. Every frame ends in glFinish.
// - Frame against frame: the notebook and the light pre-pass frame of SphereScene.h's scene on
//   both renderers, each with one more frame counted outside the timing: constant uploads,
//   float4 registers and floats (the layer's counters; on GL the uniform calls of the process's
//   GL table, swapped for counting ones), draws reaching GL and constant bytes a draw.
// - The notebook frame against a minimal loop on the layer drawing the same triangles: the
//   notebook shaders bound once with their frame constants, one vertex and index buffer per
//   sphere, and per sphere one SetVertexShaderConstantF of its two matrices and one
//   DrawIndexedPrimitive.
// - The light pre-pass frame against this renderer's own notebook frame (debug flag 32).
// - The sample game's own scene (data/sample's meshes, material, lights and camera) at its
//   640 x 480, through the light pre-pass on both renderers.
// - The light pass of 16 and 64 point lights, each covering about 2 % of the frame, over a floor
//   with boxes, against as many additive full-screen quads of a one-line pixel shader under the
//   same scissor rectangles.
// - 1,000 draws of a box with a per-draw world matrix: raw GL (glUniformMatrix4fv and
//   glDrawElements), the layer (SetVertexShaderConstantF of 4 registers and DrawIndexedPrimitive)
//   and the render context (setMatrix by name, commitConstants, drawSubMesh).
//
// One renderer lives at a time: the GL renderers run first, and the layer loop or the first
// Direct3D 9 frame takes the GL renderer down in its own context before a device of the layer
// comes up. Each renderer is made once for the run of benchmarks that use it.
#include "core/src/Debug"
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "core/src/Image"
#include "core/src/Mat"
#include "d3d/Device.h"
#include "d3d/ShaderCompiler.h"
#include "d3d/Shaders.h"
#include "engine/assets/Material.h"
#include "engine/assets/Mesh.h"
#include "engine/assets/ObjImporter.h"
#include "engine/d3d9/LightPrePassRendererD3D9.h"
#include "engine/d3d9/LightRenderersD3D9.h"
#include "engine/d3d9/RenderContextD3D9.h"
#include "engine/d3d9/RenderableMeshD3D9.h"
#include "engine/d3d9/RendererD3D9.h"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/RenderableMeshGL.h"
#include "engine/gl/RendererGL.h"
#include "engine/render/FrameCulling.h"
#include "engine/render/LightMath.h"
#include "engine/render/PackedMesh.h"
#include "engine/resources/RenderableTexture.h"
#include "engine/scene/Camera.h"
#include "engine/scene/Model.h"
#include "engine/scene/OcclusionCuller.h"
#include "engine/scene/RenderQueue.h"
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

// The one live renderer of the program, 320 x 180 off-screen, notebook or light pre-pass.
struct LiveRenderer
{
    int engine = -1;
    bool notebook = true;
    int width = 0, height = 0;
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

engine::Renderer& useOpenGL(bool notebook = true, int width = kWidth, int height = kHeight)
{
    LiveRenderer& l = live();
    if (l.engine != engine::Renderer::EngineOpenGL || l.notebook != notebook || l.width != width ||
        l.height != height) {
        dropRenderer();
        mountShaders();
        l.renderer = bench::makeOffscreenRenderer(width, height, notebook);
        l.gl.save();
        l.engine = engine::Renderer::EngineOpenGL;
        l.notebook = notebook;
        l.width = width;
        l.height = height;
        l.renderer->m_clearColor = core::Color(10, 10, 20, 255);
        // The scene has no occluders.
        l.renderer->m_occlusionCulling = false;
    }
    l.gl.restore();
    return *l.renderer;
}

void dropLayerLoop();

// The Direct3D 9 renderer off-screen, without vertical sync; a failed init ends the program with
// its reason, as the GL side's does.
engine::RendererD3D9& useD3D9(bool notebook = true, int width = kWidth, int height = kHeight)
{
    LiveRenderer& l = live();
    if (l.engine != engine::Renderer::EngineD3D9 || l.notebook != notebook || l.width != width ||
        l.height != height) {
        dropRenderer();
        // The layer makes one device per process: the bare loop's goes first.
        dropLayerLoop();
        mountShaders();
        d3d::Direct3D::Options options;
        options.library = DELVHOLD_D3D9_MODULE;
        l.renderer.reset(new engine::RendererD3D9(options));
        engine::RendererSettings settings;
        settings.width = width;
        settings.height = height;
        settings.notebookMode = notebook;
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
        l.notebook = notebook;
        l.width = width;
        l.height = height;
        l.renderer->m_clearColor = core::Color(10, 10, 20, 255);
        l.renderer->m_occlusionCulling = false;
    }
    return static_cast<engine::RendererD3D9&>(*l.renderer);
}

using bench::SphereGrid;

struct SphereScene : bench::SphereScene
{
    SphereScene(engine::Renderer& renderer, int count) : bench::SphereScene(renderer, count, kWidth, kHeight) {}
};

// Any scene with a scene and a camera.
template <class Frame>
void renderFrame(engine::Renderer& renderer, const Frame& spheres)
{
    renderer.beginRender();
    renderer.renderScene(spheres.scene.get(), spheres.camera.get(), nullptr, -1);
    renderer.endRender();
    glFinish();
}

// The GL renderer's uniform traffic: the process's GL table (not the layer's, which its module
// keeps) gets counting entries for one frame.
struct GLUniformCounter
{
    uint64_t calls = 0, floats = 0, draws = 0;
};

GLUniformCounter g_glCounter;
platform::GLEntryPoints g_glSaved;

void countGLCalls(bool on)
{
    using platform::g_gl;
    if (!on) {
        g_gl = g_glSaved;
        return;
    }
    g_glSaved = g_gl;
    g_glCounter = GLUniformCounter();
    g_gl.Uniform1f = [](GLint l, GLfloat a) { ++g_glCounter.calls, g_glCounter.floats += 1, g_glSaved.Uniform1f(l, a); };
    g_gl.Uniform2f = [](GLint l, GLfloat a, GLfloat b) {
        ++g_glCounter.calls, g_glCounter.floats += 2, g_glSaved.Uniform2f(l, a, b);
    };
    g_gl.Uniform3f = [](GLint l, GLfloat a, GLfloat b, GLfloat c) {
        ++g_glCounter.calls, g_glCounter.floats += 3, g_glSaved.Uniform3f(l, a, b, c);
    };
    g_gl.Uniform4f = [](GLint l, GLfloat a, GLfloat b, GLfloat c, GLfloat d) {
        ++g_glCounter.calls, g_glCounter.floats += 4, g_glSaved.Uniform4f(l, a, b, c, d);
    };
    g_gl.Uniform1fv = [](GLint l, GLsizei k, const GLfloat* v) {
        ++g_glCounter.calls, g_glCounter.floats += uint64_t(k), g_glSaved.Uniform1fv(l, k, v);
    };
    g_gl.Uniform2fv = [](GLint l, GLsizei k, const GLfloat* v) {
        ++g_glCounter.calls, g_glCounter.floats += 2 * uint64_t(k), g_glSaved.Uniform2fv(l, k, v);
    };
    g_gl.Uniform3fv = [](GLint l, GLsizei k, const GLfloat* v) {
        ++g_glCounter.calls, g_glCounter.floats += 3 * uint64_t(k), g_glSaved.Uniform3fv(l, k, v);
    };
    g_gl.Uniform4fv = [](GLint l, GLsizei k, const GLfloat* v) {
        ++g_glCounter.calls, g_glCounter.floats += 4 * uint64_t(k), g_glSaved.Uniform4fv(l, k, v);
    };
    g_gl.UniformMatrix3fv = [](GLint l, GLsizei k, GLboolean t, const GLfloat* v) {
        ++g_glCounter.calls, g_glCounter.floats += 9 * uint64_t(k), g_glSaved.UniformMatrix3fv(l, k, t, v);
    };
    g_gl.UniformMatrix4fv = [](GLint l, GLsizei k, GLboolean t, const GLfloat* v) {
        ++g_glCounter.calls, g_glCounter.floats += 16 * uint64_t(k), g_glSaved.UniformMatrix4fv(l, k, t, v);
    };
    // Samplers and switches: uploads without floats.
    g_gl.Uniform1i = [](GLint l, GLint a) { ++g_glCounter.calls, g_glSaved.Uniform1i(l, a); };
    g_gl.DrawArrays = [](GLenum m, GLint f, GLsizei c) { ++g_glCounter.draws, g_glSaved.DrawArrays(m, f, c); };
    g_gl.DrawElements = [](GLenum m, GLsizei c, GLenum t, const void* i) {
        ++g_glCounter.draws, g_glSaved.DrawElements(m, c, t, i);
    };
    g_gl.DrawRangeElements = [](GLenum m, GLuint a, GLuint b, GLsizei c, GLenum t, const void* i) {
        ++g_glCounter.draws, g_glSaved.DrawRangeElements(m, a, b, c, t, i);
    };
    g_gl.DrawElementsBaseVertex = [](GLenum m, GLsizei c, GLenum t, const void* i, GLint v) {
        ++g_glCounter.draws, g_glSaved.DrawElementsBaseVertex(m, c, t, i, v);
    };
}

// Constant traffic of one frame as user counters: uploads (glUniform* calls on GL, register-file
// uploads of the layer), float4 registers (GL: uniform floats / 4), floats, draws reaching GL,
// bytes of constants per draw.
void countConstants(benchmark::State& state, double uploads, double floats, double draws)
{
    state.counters["uploads"] = uploads;
    state.counters["registers"] = floats / 4;
    state.counters["floats"] = floats;
    state.counters["draws"] = draws;
    state.counters["bytes_per_draw"] = draws > 0 ? floats * 4 / draws : 0;
}

template <class Frame>
void renderFrames(benchmark::State& state, engine::Renderer& renderer, const Frame& spheres)
{
    // Untimed: the first frame has llvmpipe compile the programs it meets.
    renderFrame(renderer, spheres);
    for (auto _ : state)
        renderFrame(renderer, spheres);
    state.counters["visible_meshes"] = engine::g_renderStats.visibleMeshes;
    state.counters["render_triangles"] = engine::g_renderStats.renderTriangles;
    state.counters["draw_segments"] = engine::g_renderStats.drawSegments;
    // One more frame, counted, outside the timing.
    if (live().engine == engine::Renderer::EngineD3D9) {
        d3d9::Control9* control = d3d::Direct3D::getInstance()->getD3D()->control();
        control->resetCounters();
        renderFrame(renderer, spheres);
        countConstants(state, double(control->counter(d3d9::Counter::ConstantUploads)),
                       4.0 * double(control->counter(d3d9::Counter::ConstantRegisters)),
                       double(control->counter(d3d9::Counter::Draws)));
        state.counters["program_links"] = double(control->counter(d3d9::Counter::ProgramLinks));
    } else {
        countGLCalls(true);
        renderFrame(renderer, spheres);
        countGLCalls(false);
        countConstants(state, double(g_glCounter.calls), double(g_glCounter.floats), double(g_glCounter.draws));
    }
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

void BM_LightPrePassFrameGL(benchmark::State& state)
{
    engine::Renderer& renderer = useOpenGL(false);
    SphereScene spheres(renderer, int(state.range(0)));
    renderFrames(state, renderer, spheres);
}

void BM_LightPrePassFrameD3D9(benchmark::State& state)
{
    engine::Renderer& renderer = useD3D9(false);
    SphereScene spheres(renderer, int(state.range(0)));
    renderFrames(state, renderer, spheres);
}

// The constant traffic of the same frames, under names of their own for the table's rows.
void BM_ConstantsNotebookGL(benchmark::State& state)
{
    BM_NotebookFrameGL(state);
}

void BM_ConstantsLightPrePassGL(benchmark::State& state)
{
    BM_LightPrePassFrameGL(state);
}

void BM_ConstantsNotebookD3D9(benchmark::State& state)
{
    BM_NotebookFrameD3D9(state);
}

void BM_ConstantsLightPrePassD3D9(benchmark::State& state)
{
    BM_LightPrePassFrameD3D9(state);
}

// The light pre-pass renderer's own notebook frame (debug flag 32) of the same scene.
void BM_NotebookFlagFrameD3D9(benchmark::State& state)
{
    engine::Renderer& renderer = useD3D9(false);
    SphereScene spheres(renderer, int(state.range(0)));
    renderer.m_debugFlags = 32;
    renderFrames(state, renderer, spheres);
    renderer.m_debugFlags = 0;
}

// --- The sample's own scene --------------------------------------------------------------------

const int kSampleWidth = 640;
const int kSampleHeight = 480;

void mountSample()
{
    static testing_support::FolderFileSystem textures("textures", std::string(DELVHOLD_DATA_DIR) + "/sample/textures");
    static testing_support::FolderFileSystem models("models", std::string(DELVHOLD_DATA_DIR) + "/sample/models");
    static const bool mounted = [] {
        core::FileSystem::mount(&textures, 0);
        core::FileSystem::mount(&models, 0);
        return true;
    }();
    (void)mounted;
}

void setMaterialBelow(engine::Node* node, engine::Material* material)
{
    if (engine::MeshEntity* entity = node->getMeshEntity())
        entity->setMaterial(material);
    for (engine::Node* child = node->getFirstChild(); child; child = child->getNextSibling())
        setMaterialBelow(child, material);
}

// data/sample's world as lib/world.lua builds it, at the sample's 640 x 480: in a quadtree scene
// a 40 x 40 ground, a box, an icosphere, a tetrahedron, a cone behind the camera and the crate
// model, all in the stone material (its sRGB map, glossiness 16, texture coordinates x 4), under
// the lamp (a point light of range 8) and the sun, neither specular, seen from (0, 1.5, -12)
// towards (0, 1.5, 0) through a lens of 60 degrees across.
struct SampleScene
{
    explicit SampleScene(engine::Renderer& renderer)
    {
        mountSample();
        scene.reset(engine::Scene::createQuadTreeScene(256, 5));
        stone = new engine::Material("sample/stone");
        stone->m_flags = uint16_t(stone->m_flags & ~engine::Material::BlendModeMask);
        stone->m_glossiness = 16;
        stone->m_texcoordScaleOffset = core::Vec4(4, 4, 0, 0);
        stone->m_diffuseMap = engine::RenderableTexture::load("textures/stone.dds", 0, true);
        auto add = [&](engine::Mesh* source, const core::Vec3& at) {
            std::unique_ptr<engine::Mesh> owned(source);
            owned->setMaterial(stone.get());
            engine::RenderableMesh* mesh = renderer.createRenderableMesh();
            mesh->init(owned.get(), false);
            engine::MeshEntity* entity = new engine::MeshEntity(mesh);
            engine::Node* node = scene->addNode();
            node->setRenderEntity(entity);
            node->setPosition(at);
        };
        add(engine::Mesh::createPlane(40, 40, 1, 1), core::Vec3(0, 0, 0));
        add(engine::Mesh::createBox(2, 2, 2), core::Vec3(0, 1, 0));
        add(engine::Mesh::createSphere(2), core::Vec3(-4, 1, 2));
        add(engine::Mesh::createTetrahedron(), core::Vec3(4, 0.5f, 2));
        add(engine::Mesh::createCone(16), core::Vec3(0, 1, -30));
        // The crate's mesh as the model processor reads it, without writing the cooked file.
        crateMesh.reset(engine::readObjMesh("models/crate.obj"));
        model.reset(engine::Model::createWithMesh(crateMesh.get(), false));
        engine::Node* crate = model->instantiate(*scene);
        setMaterialBelow(crate, stone.get());
        crate->setPosition(core::Vec3(3, 0, -3));

        engine::LightEntity* lamp = new engine::LightEntity(engine::LightEntity::Point);
        lamp->m_lightColor = core::Vec3(1, 0.9f, 0.7f);
        lamp->m_specular = false;
        lamp->setLightRange(8);
        engine::Node* lampNode = scene->addNode();
        lampNode->setRenderEntity(lamp);
        lampNode->setPosition(core::Vec3(2, 3, -2));
        engine::LightEntity* sun = new engine::LightEntity(engine::LightEntity::Directional);
        sun->m_lightColor = core::Vec3(0.8f, 0.8f, 0.9f);
        sun->m_specular = false;
        engine::Node* sunNode = scene->addNode();
        sunNode->setRenderEntity(sun);
        sunNode->lookAt(core::Vec3(-1, -2, 1).normalized());

        camera.reset(new engine::Camera(1.0471976f, float(kSampleHeight) / float(kSampleWidth), 0.1f, 200.0f));
        camera->setPosition(core::Vec3(0, 1.5f, -12));
        camera->lookAt(core::Vec3(0, 1.5f, 0));
    }

    core::ScopedPtr<engine::Scene> scene;
    std::unique_ptr<engine::Camera> camera;
    core::SharedPtr<engine::Material> stone;
    core::ScopedPtr<engine::Mesh> crateMesh;
    core::ScopedPtr<engine::Model> model;
};

// The sample's clear colour and occlusion culling, for the run of one benchmark.
void sampleFrames(benchmark::State& state, engine::Renderer& renderer)
{
    std::unique_ptr<SampleScene> made;
    try {
        made.reset(new SampleScene(renderer));
    } catch (const core::Exception& e) {
        state.SkipWithError(e.getMessage());
        return;
    }
    const SampleScene& sample = *made;
    renderer.m_clearColor = core::Color(0x20, 0x30, 0x48, 0xFF);
    renderer.m_occlusionCulling = true;
    renderFrames(state, renderer, sample);
    renderer.m_clearColor = core::Color(10, 10, 20, 255);
    renderer.m_occlusionCulling = false;
}

void BM_SampleSceneGL(benchmark::State& state)
{
    sampleFrames(state, useOpenGL(false, kSampleWidth, kSampleHeight));
}

void BM_SampleSceneD3D9(benchmark::State& state)
{
    sampleFrames(state, useD3D9(false, kSampleWidth, kSampleHeight));
}

// A texture of a 4096 x 4096 image with its full mip chain, as RenderableTexture.create makes it,
// through to the driver (glFinish) and released again.
const core::Image& bigImage()
{
    static const core::Image image = [] {
        core::Image made(4096, 4096);
        for (int y = 0; y < made.getHeight(); ++y)
            for (int x = 0; x < made.getWidth(); ++x)
                made.setPixel(x, y, core::Color(uint8_t(x), uint8_t(y), uint8_t(x ^ y), 255));
        return made;
    }();
    return image;
}

void textureFromImage(benchmark::State& state, engine::Renderer& renderer)
{
    const core::Image& image = bigImage();
    for (auto _ : state) {
        std::unique_ptr<engine::RenderableTexture> texture(renderer.createRenderableTexture());
        texture->createFromImage(image, true);
        glFinish();
    }
}

void BM_TextureFromImageGL(benchmark::State& state)
{
    textureFromImage(state, useOpenGL());
}

void BM_TextureFromImageD3D9(benchmark::State& state)
{
    textureFromImage(state, useD3D9());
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

std::unique_ptr<LayerLoop>& layerLoopSlot()
{
    static std::unique_ptr<LayerLoop> l;
    return l;
}

void dropLayerLoop() { layerLoopSlot().reset(); }

LayerLoop& layerLoop()
{
    std::unique_ptr<LayerLoop>& slot = layerLoopSlot();
    if (slot)
        return *slot;
    slot.reset(new LayerLoop);
    LayerLoop& l = *slot;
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

// --- The light pass against quads under its scissor rectangles -----------------------------------

// Each point light's scissor rectangle covers about 2 % of the frame.
const float kLightRange = 0.95f;

// A floor with 25 boxes under a camera looking down at 45 degrees, and point lights on a grid of
// the floor (the GL light pre-pass benchmark's scene), on the fallback textures.
struct LightScene
{
    LightScene(engine::Renderer& renderer, int lights)
    {
        scene.reset(engine::Scene::createSimpleScene());
        camera.reset(new engine::Camera(1.2f, float(kHeight) / float(kWidth), 0.5f, 100.0f));
        camera->setPosition(core::Vec3(0, 10, -10));
        camera->setRotation(core::Mat3::makeRotationX(0.7853982f));
        material = new engine::Material("bench");
        material->m_flags = engine::Material::Lighting;
        material->m_glossiness = 20;
        auto renderable = [&](engine::Mesh* source) {
            std::unique_ptr<engine::Mesh> owned(source);
            engine::RenderableMesh* mesh = renderer.createRenderableMesh();
            mesh->init(source, false);
            return mesh;
        };
        auto add = [&](engine::RenderableMesh* mesh, const core::Vec3& position) {
            engine::MeshEntity* entity = new engine::MeshEntity(mesh);
            entity->setMaterial(material.get());
            engine::Node* node = scene->addNode();
            node->setPosition(position);
            node->setRenderEntity(entity);
        };
        add(renderable(engine::Mesh::createPlane(40, 40, 1, 1)), core::Vec3());
        engine::RenderableMesh* box = renderable(engine::Mesh::createBox(1, 1, 1));
        for (int i = 0; i < 25; ++i)
            add(box, core::Vec3(float(i % 5) * 3 - 6, 0.5f, float(i / 5) * 3 - 6));
        const int side = int(std::ceil(std::sqrt(float(lights))));
        const float step = side > 1 ? 1.0f / float(side - 1) : 1.0f;
        for (int i = 0; i < lights; ++i) {
            engine::LightEntity* light = new engine::LightEntity(engine::LightEntity::Point);
            light->m_lightColor = core::Vec3(0.2f, 0.2f, 0.2f);
            light->m_specular = false;
            light->setLightRange(kLightRange);
            engine::Node* node = scene->addNode();
            const core::Vec3 p((float(i % side) * step - 0.5f) * 10, 0.5f, (float(i / side) * step - 0.5f) * 10);
            node->setPosition(p);
            node->setRenderEntity(light);
            centres.push_back(p * camera->getWorldToLocalMatrix());
        }
    }

    // The lights' mean scissor area over the frame's.
    double coverage() const
    {
        double area = 0;
        const core::Vec2 focal = engine::lightScissorFocalFactors(camera->getInverseProjectionMatrix());
        for (const core::Vec3& c : centres)
            area += engine::computeLightScissor(focal, c, kLightRange, kWidth, kHeight).area;
        return centres.empty() ? 0 : area / double(centres.size()) / double(kWidth * kHeight);
    }

    core::ScopedPtr<engine::Scene> scene;
    std::unique_ptr<engine::Camera> camera;
    core::SharedPtr<engine::Material> material;
    // The lights in view space.
    std::vector<core::Vec3> centres;
};

// A light pre-pass frame held open after its geometry pass, the queue gathered for the camera,
// so that the light pass alone can run again and again.
class OpenLightPass
{
public:
    OpenLightPass(engine::RendererD3D9& renderer, const LightScene& s) : m_renderer(renderer)
    {
        engine::RenderContextD3D9& c = *renderer.getContext();
        renderer.beginRender();
        ++c.m_frameStamp;
        engine::RenderQueue& queue = *renderer.getRenderQueue();
        queue._GatherEntities(s.scene.get(), s.camera.get(), -1);
        engine::OcclusionCuller culler;
        engine::cullGatheredEntities(queue, culler, s.camera.get(), false);
        engine::LightPrePassRendererD3D9& lpp = *renderer.getLightPrePassRenderer();
        lpp.m_sceneDepthBuffer = renderer.getScreenDepthBuffer();
        lpp.setViewport(0, 0, kWidth, kHeight);
        lpp._RenderGeometryPass(s.camera.get(), queue);
    }
    ~OpenLightPass()
    {
        engine::RenderContextD3D9& c = *m_renderer.getContext();
        c.setVertexShader(nullptr);
        c.setPixelShader(nullptr);
        m_renderer.endRender();
    }
    OpenLightPass(const OpenLightPass&) = delete;
    OpenLightPass& operator=(const OpenLightPass&) = delete;

private:
    engine::RendererD3D9& m_renderer;
};

// The layer's draws and constant uploads of one more pass, outside the timing.
template <class Pass>
void countLayerPass(benchmark::State& state, Pass pass)
{
    d3d9::Control9* control = d3d::Direct3D::getInstance()->getD3D()->control();
    control->resetCounters();
    pass();
    state.counters["draws"] = double(control->counter(d3d9::Counter::Draws));
    state.counters["uploads"] = double(control->counter(d3d9::Counter::ConstantUploads));
    state.counters["registers"] = double(control->counter(d3d9::Counter::ConstantRegisters));
}

void BM_LightPassD3D9(benchmark::State& state)
{
    engine::RendererD3D9& renderer = useD3D9(false);
    LightScene s(renderer, int(state.range(0)));
    OpenLightPass open(renderer, s);
    engine::LightPrePassRendererD3D9& lpp = *renderer.getLightPrePassRenderer();
    lpp._RenderLightPass(s.camera.get(), *renderer.getRenderQueue());
    glFinish();
    for (auto _ : state) {
        lpp._RenderLightPass(s.camera.get(), *renderer.getRenderQueue());
        glFinish();
    }
    state.counters["lights"] = double(renderer.getRenderQueue()->getLights().size());
    state.counters["coverage"] = s.coverage();
    countLayerPass(state, [&] { lpp._RenderLightPass(s.camera.get(), *renderer.getRenderQueue()); });
}

const char* const kPositionVertexShader = "float4 main(float2 position : POSITION) : POSITION\n"
                                          "{\n"
                                          "    return float4(position, 0.0, 1.0);\n"
                                          "}\n";

// The baseline: one additive full-screen quad per light of a one-line pixel shader, under the
// same scissor rectangles, into the same light buffer.
void BM_ScissorQuadsD3D9(benchmark::State& state)
{
    engine::RendererD3D9& renderer = useD3D9(false);
    LightScene s(renderer, int(state.range(0)));
    OpenLightPass open(renderer, s);
    engine::RenderContextD3D9& c = *renderer.getContext();
    engine::LightPrePassRendererD3D9& lpp = *renderer.getLightPrePassRenderer();
    d3d::VertexShader vs(kPositionVertexShader, "main", nullptr, 0);
    d3d::PixelShader ps("float4 main() : COLOR0 { return 0.01; }\n", "main", nullptr, 0);
    const uint8_t black[4] = {0, 0, 0, 0};
    auto pass = [&] {
        c.getDevice()->setRenderTarget(0, lpp.getLightBuffer(), 0);
        c.getDevice()->setDepthBuffer(renderer.getScreenDepthBuffer());
        c.setViewport(0, 0, kWidth, kHeight);
        c.getDevice()->clear(black, 1);
        c.setRenderState(d3d9::RenderState::ZEnable, 0);
        c.setRenderState(d3d9::RenderState::ZWriteEnable, 0);
        c.setRenderState(d3d9::RenderState::AlphaBlendEnable, 1);
        c.setRenderState(d3d9::RenderState::SrcBlend, d3d9::Blend::One);
        c.setRenderState(d3d9::RenderState::DestBlend, d3d9::Blend::One);
        c.setRenderState(d3d9::RenderState::StencilEnable, 0);
        c.setRenderState(d3d9::RenderState::CullMode, d3d9::Cull::None);
        c.setVertexShader(&vs);
        c.setPixelShader(&ps);
        c.commitConstants();
        for (const core::Vec3& centre : s.centres) {
            if (engine::computeLightScissorRect(&c, s.camera.get(), centre, kLightRange, 0, 0, kWidth, kHeight) == 0)
                continue;
            c.drawFullscreenQuad();
            c.setRenderState(d3d9::RenderState::ScissorTestEnable, 0);
        }
        glFinish();
    };
    pass();
    for (auto _ : state)
        pass();
    countLayerPass(state, pass);
    c.setVertexShader(nullptr);
    c.setPixelShader(nullptr);
}

// --- N = 1,000 draws of one small mesh with a per-draw world matrix ------------------------------

const int kOverheadDraws = 1000;

// The boxes' object-to-clip matrices, a grid the sphere camera sees whole.
std::vector<core::Mat4> overheadMatrices()
{
    const SphereGrid grid(kOverheadDraws);
    std::unique_ptr<engine::Camera> camera(bench::makeSphereCamera(kWidth, kHeight));
    std::vector<core::Mat4> out;
    for (int i = 0; i < kOverheadDraws; ++i)
        out.push_back(core::Mat4(core::Mat4x3(core::Mat3(), grid.at(i))) * camera->getViewProjectionMatrix());
    return out;
}

// Microseconds a draw, of the real time (llvmpipe draws on its own threads).
void perDraw(benchmark::State& state)
{
    state.counters["us_per_draw"] = benchmark::Counter(double(kOverheadDraws) * 1e-6,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

// (i) Raw GL on the GL renderer's context: one program, glUniformMatrix4fv and glDrawElements a
// draw.
void BM_OverheadGL(benchmark::State& state)
{
    engine::RendererGL& gl = static_cast<engine::RendererGL&>(useOpenGL());
    const std::vector<core::Mat4> matrices = overheadMatrices();
    std::unique_ptr<engine::Mesh> box(engine::Mesh::createBox(1, 1, 1));
    std::unique_ptr<engine::RenderableMeshGL> mesh(new engine::RenderableMeshGL());
    mesh->init(box.get(), false);
    core::String log;
    engine::ShaderStageGL vertex(engine::compileShaderStage(
        "#version 150\nin vec3 position;\nuniform mat4 g_world;\n"
        "void main() { gl_Position = vec4(position, 1.0) * g_world; }\n",
        GL_VERTEX_SHADER, nullptr, log));
    engine::ShaderStageGL fragment(engine::compileShaderStage(
        "#version 150\nout vec4 colour;\nvoid main() { colour = vec4(1.0); }\n", GL_FRAGMENT_SHADER, nullptr, log));
    engine::ProgramGL program(vertex.get(), fragment.get());
    const GLint world = program.findUniform("g_world");
    const engine::SubMeshGL& subMesh = mesh->getSubMeshes()[0];
    const GLenum type = mesh->getIndexSize() == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;

    gl.beginRender();
    glViewport(0, 0, kWidth, kHeight);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glUseProgram(program.getProgram());
    glBindVertexArray(mesh->getVertexArray());
    auto frame = [&] {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        for (const core::Mat4& m : matrices) {
            glUniformMatrix4fv(world, 1, GL_FALSE, m.m);
            glDrawElements(subMesh.primitive, subMesh.indexCount(), type, nullptr);
        }
        glFinish();
    };
    frame();
    for (auto _ : state)
        frame();
    glBindVertexArray(0);
    // The renderer's cached program is no longer the bound one.
    gl.getContext()->setProgram(nullptr);
    perDraw(state);
}

const char* const kWorldVertexShader = "float4x4 g_world : register(c0);\n"
                                       "float4 main(float3 position : POSITION) : POSITION\n"
                                       "{\n"
                                       "    return mul(float4(position, 1.0), g_world);\n"
                                       "}\n";

// The box on the Direct3D 9 renderer's device with the world shader pair bound, its
// declaration, stream and indices set once.
struct OverheadD3D9
{
    explicit OverheadD3D9(engine::RendererD3D9& r)
        : renderer(r), c(*r.getContext()), vs(kWorldVertexShader, "main", nullptr, 0),
          ps("float4 main() : COLOR0 { return 1.0; }\n", "main", nullptr, 0)
    {
        std::unique_ptr<engine::Mesh> box(engine::Mesh::createBox(1, 1, 1));
        mesh.reset(static_cast<engine::RenderableMeshD3D9*>(r.createRenderableMesh()));
        mesh->init(box.get(), false);
        renderer.beginRender();
        c.setRenderState(d3d9::RenderState::CullMode, d3d9::Cull::None);
        c.setRenderState(d3d9::RenderState::AlphaBlendEnable, 0);
        c.setVertexShader(&vs);
        c.setPixelShader(&ps);
        mesh->bind(&c);
    }
    ~OverheadD3D9()
    {
        c.setVertexShader(nullptr);
        c.setPixelShader(nullptr);
        c.setVertexDeclaration(nullptr);
        renderer.endRender();
    }
    void clear()
    {
        const uint8_t colour[4] = {10, 10, 20, 255};
        c.getDevice()->clear(colour, 1 | 2);
    }

    engine::RendererD3D9& renderer;
    engine::RenderContextD3D9& c;
    d3d::VertexShader vs;
    d3d::PixelShader ps;
    std::unique_ptr<engine::RenderableMeshD3D9> mesh;
    const std::vector<core::Mat4> matrices = overheadMatrices();
};

// (ii) The layer directly: SetVertexShaderConstantF of the 4 registers and DrawIndexedPrimitive.
void BM_OverheadLayer(benchmark::State& state)
{
    OverheadD3D9 o(useD3D9());
    d3d9::Device9* device = o.c.getDevice9();
    const engine::SubMeshD3D9& subMesh = o.mesh->getSubMeshes()[0];
    std::vector<float> registers;
    for (const core::Mat4& m : o.matrices)
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                registers.push_back(m.m[j * 4 + i]);
    auto frame = [&] {
        o.clear();
        for (int i = 0; i < kOverheadDraws; ++i) {
            device->setVertexShaderConstantF(0, &registers[size_t(i) * 16], 4);
            device->drawIndexedPrimitive(subMesh.primitive, 0, 0, uint32_t(o.mesh->getVertexCount()),
                                         uint32_t(subMesh.firstIndex), uint32_t(subMesh.primitiveCount));
        }
        glFinish();
    };
    frame();
    for (auto _ : state)
        frame();
    perDraw(state);
}

// (iii) Through the render context: setMatrix by name, commitConstants, drawSubMesh.
void BM_OverheadRenderContext(benchmark::State& state)
{
    OverheadD3D9 o(useD3D9());
    auto frame = [&] {
        o.clear();
        for (const core::Mat4& m : o.matrices) {
            o.c.setMatrix("g_world", m);
            o.c.commitConstants();
            o.mesh->drawSubMesh(&o.c, 0);
        }
        glFinish();
    };
    frame();
    for (auto _ : state)
        frame();
    perDraw(state);
}

} // namespace

// In this order: the GL renderers go before the layer's devices come, and each renderer is made
// once for the benchmarks that follow it. The table keeps one row a benchmark: a comparison of
// two benchmarks that have rows of their own is written on the other side, with the bound
// inverted.
BENCHMARK(BM_NotebookFrameGL)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConstantsNotebookGL)->Arg(1000)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverheadGL)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LightPrePassFrameGL)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConstantsLightPrePassGL)->Arg(1000)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SampleSceneGL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextureFromImageGL)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotebookLayerLoop)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotebookFrameD3D9)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConstantsNotebookD3D9)->Arg(1000)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverheadLayer)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverheadRenderContext)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LightPrePassFrameD3D9)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConstantsLightPrePassD3D9)->Arg(1000)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotebookFlagFrameD3D9)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LightPassD3D9)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScissorQuadsD3D9)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SampleSceneD3D9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextureFromImageD3D9)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCH_COMPARE("BM_NotebookFrameD3D9/100", "time", "BM_NotebookLayerLoop/100");
BENCH_TARGET("BM_NotebookFrameD3D9/1000", "time", "BM_NotebookLayerLoop/1000", bench::atMost(1.3));
// Frame against frame: the Direct3D 9 frame at most 1.3x the GL frame.
BENCH_COMPARE("BM_NotebookFrameGL/100", "time", "BM_NotebookFrameD3D9/100");
BENCH_TARGET("BM_NotebookFrameGL/1000", "time", "BM_NotebookFrameD3D9/1000", bench::atLeast(1 / 1.3));
BENCH_TARGET("BM_LightPrePassFrameGL/1000", "time", "BM_LightPrePassFrameD3D9/1000", bench::atLeast(1 / 1.3));
// The sample's own scene and size, the same bound.
BENCH_TARGET("BM_SampleSceneGL", "time", "BM_SampleSceneD3D9", bench::atLeast(1 / 1.3));
// A texture from a 4096 x 4096 image with its mip chain: Direct3D 9 at most 1.5x GL.
BENCH_TARGET("BM_TextureFromImageGL", "time", "BM_TextureFromImageD3D9", bench::atLeast(1 / 1.5));
// Constant floats a frame (the layer's float4 registers x 4): Direct3D 9 at most 2x GL.
BENCH_TARGET("BM_ConstantsNotebookD3D9/1000", "floats", "BM_ConstantsNotebookGL/1000", bench::atMost(2));
BENCH_TARGET("BM_ConstantsLightPrePassD3D9/1000", "floats", "BM_ConstantsLightPrePassGL/1000", bench::atMost(2));
BENCH_FIGURE("BM_ConstantsNotebookGL/1000", "floats");
BENCH_FIGURE("BM_ConstantsLightPrePassGL/1000", "floats");
// The layer's overhead a draw: the layer at most 1.5x raw GL, the render context beside it.
BENCH_TARGET("BM_OverheadLayer", "time", "BM_OverheadGL", bench::atMost(1.5));
BENCH_COMPARE("BM_OverheadRenderContext", "time", "BM_OverheadGL");
// The light pre-pass at most 2.5x this renderer's notebook frame, and its light pass at most 3x
// the scissored quads at 64 lights.
BENCH_TARGET("BM_LightPrePassFrameD3D9/1000", "time", "BM_NotebookFlagFrameD3D9/1000", bench::atMost(2.5));
BENCH_TARGET("BM_LightPassD3D9/64", "time", "BM_ScissorQuadsD3D9/64", bench::atMost(3.0));
BENCH_COMPARE("BM_LightPassD3D9/16", "time", "BM_ScissorQuadsD3D9/16");
