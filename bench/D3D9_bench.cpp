// The Direct3D 9 layer against the GL calls it makes, both in one run on Mesa's llvmpipe:
// 10,000 small indexed draws that each change one vertex constant and one texture, and 10,000
// appends of 192 bytes to a 1 MB dynamic vertex buffer. Each side ends in glFinish; compare the
// times.
#include "platform/Egl.h"
#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/ShaderBlob.h"
#include "platform/gl/GL.h"

#include "Table.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace d3d9;

// Each side keeps its objects in a function-local static, built on first use and reused by its
// draw and append benchmarks, which skip with an error if ok is false. Building the layer builds
// the direct side first, since that loads the GL functions the layer's benchmarks need for
// glFinish. The loops on both sides do matching work with the same data. Two contexts exist in the
// process, so the GL benchmarks make their own current before touching any object.
const int kDraws = 10000;
const int kAppends = 10000;
const uint32_t kAppendBytes = 192;
// Holds 5461 appends of 192 bytes, with 64 bytes left over, so an iteration of 10,000 appends
// wraps once or twice.
const uint32_t kStreamBytes = 1 << 20;

// The layer's device with one quad, two textures and a shader pair; made once.
struct Layer {
    Direct3D9* d3d = nullptr;
    Device9* device = nullptr;
    VertexBuffer9* quad = nullptr;
    IndexBuffer9* indices = nullptr;
    VertexBuffer9* stream = nullptr;
    Texture9* textures[2] = {};
    VertexShader9* vs = nullptr;
    PixelShader9* ps = nullptr;
    VertexDeclaration9* declaration = nullptr;
    bool ok = false;
};

// Declared ahead because layer() calls direct() before its definition; a reference is all it
// needs.
struct Direct;
Direct& direct();

// The layer's side ends in glFinish through the benchmark's own table, loaded with its context.
Layer& layer()
{
    static Layer l;
    static bool made = false;
    if (made)
        return l;
    // Set before the work, so a setup that fails is not tried again and later calls get the same
    // object with ok still false.
    made = true;
    direct();
    // RTLD_NOW makes unresolved symbols fail here rather than in a timed call, and RTLD_LOCAL
    // keeps the module's symbols from serving later loads. The handle is not closed, as the
    // device's code lives in the module.
    void* module = dlopen(DELVHOLD_D3D9_MODULE, RTLD_NOW | RTLD_LOCAL);
    auto create = module ? reinterpret_cast<Direct3DCreate9Function>(dlsym(module, EntryPointName)) : nullptr;
    l.d3d = create ? create(SdkVersion) : nullptr;
    if (!l.d3d)
        return l;
    PresentParameters9 p;
    // A tiny target keeps the pixel work small, so the cost of the calls shows in the draw times.
    p.backBufferWidth = p.backBufferHeight = 16;
    p.backBufferFormat = Format::A8R8G8B8;
    p.presentationInterval = PresentInterval::Immediate;
    if (l.d3d->createDevice(0, DevType::Hal, WindowHandle(), Create::HardwareVertexProcessing, &p, &l.device) != D3D_OK)
        return l;
    const float quad[4][4] = {{-1, 1, 0.5f, 1}, {1, 1, 0.5f, 1}, {-1, -1, 0.5f, 1}, {1, -1, 0.5f, 1}};
    // Two triangles sharing the edge from vertex 1 to vertex 2, both wound the same way.
    const uint16_t index[6] = {0, 1, 2, 2, 1, 3};
    void* data = nullptr;
    l.device->createVertexBuffer(sizeof quad, 0, 0, Pool::Managed, &l.quad, nullptr);
    l.quad->lock(0, 0, &data, 0);
    std::memcpy(data, quad, sizeof quad);
    l.quad->unlock();
    l.device->createIndexBuffer(sizeof index, 0, Format::Index16, Pool::Managed, &l.indices, nullptr);
    l.indices->lock(0, 0, &data, 0);
    std::memcpy(data, index, sizeof index);
    l.indices->unlock();
    // Direct3D 9 allows the Discard and NoOverwrite locks of the append benchmark only on a
    // dynamic buffer.
    l.device->createVertexBuffer(kStreamBytes, Usage::Dynamic | Usage::WriteOnly, 0, Pool::Default, &l.stream, nullptr);
    for (Texture9*& t : l.textures) {
        l.device->createTexture(4, 4, 1, 0, Format::A8R8G8B8, Pool::Managed, &t, nullptr);
        LockedRect9 locked;
        t->lockRect(0, &locked, nullptr, 0);
        // Four rows by the pitch the lock returned, which may exceed the 16 bytes of four texels.
        // Both textures get the same contents, since only the switch between them matters.
        std::memset(locked.bits, 0x80, size_t(locked.pitch) * 4);
        t->unlockRect(0);
    }
    // The two bodies do the same arithmetic as the GLSL in direct(): a position offset by the
    // constant's xy, and one sample at the texture's centre.
    ShaderBlob vs;
    vs.stage = ShaderStage::Vertex;
    vs.profile = vsVersion(3, 0);
    vs.registerCount = 1;
    vs.inputs = {{DeclUsage::Position, 0, 4}};
    vs.outputs = {{DeclUsage::Position, 0, 4}};
    vs.body = "void dx9_main() { dx9_out_POSITION0 = dx9_in_POSITION0 + vec4(vs_c[0].xy, 0.0, 0.0); }";
    ShaderBlob ps;
    ps.stage = ShaderStage::Pixel;
    ps.profile = psVersion(3, 0);
    ps.samplers = {{0, SamplerKind::Texture2D}};
    ps.outputs = {{DeclUsage::Color, 0, 4}};
    ps.body = "void dx9_main() { dx9_out_COLOR0 = texture(ps_s0, vec2(0.5)); }";
    std::vector<uint8_t> vsBytes = writeShaderBlob(vs), psBytes = writeShaderBlob(ps);
    l.device->createVertexShader(vsBytes.data(), vsBytes.size(), &l.vs);
    l.device->createPixelShader(psBytes.data(), psBytes.size(), &l.ps);
    const VertexElement9 elements[] = {{0, 0, DeclType::Float4, 0, DeclUsage::Position, 0}, declEnd()};
    l.device->createVertexDeclaration(elements, &l.declaration);
    // Reached only when the module, the Direct3D object and the device were all obtained; each
    // earlier return leaves ok false.
    l.ok = l.vs && l.ps && l.declaration;
    return l;
}

// The same work made directly: its own context, program, buffers and textures.
struct Direct {
    platform::EglContext context;
    GLuint program = 0, vao = 0, quad = 0, indices = 0, stream = 0, textures[2] = {};
    GLint constant = -1;
    bool ok = false;
};

// Compile status is not read here. A shader that fails to compile keeps the program from linking,
// glGetUniformLocation then gives -1, and direct() leaves ok false.
GLuint stage(GLenum type, const char* source)
{
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    return s;
}

Direct& direct()
{
    static Direct d;
    static bool made = false;
    if (made)
        return d;
    made = true;
    platform::EglContextRequest request;
    request.width = request.height = 16;
    std::string error;
    if (!d.context.create(request, error))
        return d;
    platform::loadGLEntryPoints();
    GLuint vs = stage(GL_VERTEX_SHADER, "#version 150\nin vec4 a;\nuniform vec4 c[1];\n"
                                        "void main() { gl_Position = a + vec4(c[0].xy, 0.0, 0.0); }\n");
    GLuint fs = stage(GL_FRAGMENT_SHADER, "#version 150\nuniform sampler2D s;\nout vec4 o;\n"
                                          "void main() { o = texture(s, vec2(0.5)); }\n");
    d.program = glCreateProgram();
    glAttachShader(d.program, vs);
    glAttachShader(d.program, fs);
    // Takes effect only at link time, so it comes before glLinkProgram; the vertex array below
    // relies on location 0.
    glBindAttribLocation(d.program, 0, "a");
    glLinkProgram(d.program);
    glUseProgram(d.program);
    d.constant = glGetUniformLocation(d.program, "c");
    const float quad[4][4] = {{-1, 1, 0.5f, 1}, {1, 1, 0.5f, 1}, {-1, -1, 0.5f, 1}, {1, -1, 0.5f, 1}};
    const uint16_t index[6] = {0, 1, 2, 2, 1, 3};
    glGenVertexArrays(1, &d.vao);
    glBindVertexArray(d.vao);
    glGenBuffers(1, &d.quad);
    glBindBuffer(GL_ARRAY_BUFFER, d.quad);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 16, nullptr);
    glEnableVertexAttribArray(0);
    glGenBuffers(1, &d.indices);
    // The vertex array object records this binding, so it must be bound first. Binding it again in
    // BM_GLDraws brings back the indices and the attribute together.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, d.indices);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof index, index, GL_STATIC_DRAW);
    glGenBuffers(1, &d.stream);
    // This target belongs to no vertex array, so the appends leave the quad's setup alone.
    glBindBuffer(GL_COPY_WRITE_BUFFER, d.stream);
    glBufferData(GL_COPY_WRITE_BUFFER, kStreamBytes, nullptr, GL_DYNAMIC_DRAW);
    std::vector<uint8_t> texels(64, 0x80);
    glGenTextures(2, d.textures);
    for (GLuint t : d.textures) {
        glBindTexture(GL_TEXTURE_2D, t);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
        // The default minifying filter needs mipmaps, and without them a texture with one level
        // would be incomplete and not sample as loaded.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    }
    d.ok = d.program && d.constant >= 0;
    return d;
}

void BM_D3D9Draws(benchmark::State& state)
{
    Layer& l = layer();
    if (!l.ok) {
        state.SkipWithError("no Direct3D 9 device");
        return;
    }
    Device9* device = l.device;
    device->setVertexDeclaration(l.declaration);
    device->setStreamSource(0, l.quad, 0, 16);
    device->setIndices(l.indices);
    device->setVertexShader(l.vs);
    device->setPixelShader(l.ps);
    device->setRenderState(RenderState::CullMode, Cull::None);
    for (auto _ : state) {
        device->beginScene();
        for (int i = 0; i < kDraws; ++i) {
            // i % 7 and i & 1 differ between neighbouring draws, and also from the last draw of an
            // iteration (3 and 1) to the first of the next (0 and 0), so no draw repeats the
            // constant or texture before it.
            const float c[4] = {float(i % 7) * 0.001f, 0.0f, 0.0f, 0.0f};
            device->setVertexShaderConstantF(0, c, 1);
            device->setTexture(0, l.textures[i & 1]);
            device->drawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 4, 0, 2);
        }
        device->endScene();
        glFinish(); // the layer's context is current after its last call
    }
    state.SetItemsProcessed(state.iterations() * kDraws);
}

void BM_GLDraws(benchmark::State& state)
{
    Direct& d = direct();
    if (!d.ok) {
        state.SkipWithError("no GL context");
        return;
    }
    // A layer benchmark may have left its own context current, where these object names mean
    // something else.
    d.context.makeCurrent();
    glUseProgram(d.program);
    glBindVertexArray(d.vao);
    glActiveTexture(GL_TEXTURE0);
    for (auto _ : state) {
        for (int i = 0; i < kDraws; ++i) {
            const float c[4] = {float(i % 7) * 0.001f, 0.0f, 0.0f, 0.0f};
            glUniform4fv(d.constant, 1, c);
            glBindTexture(GL_TEXTURE_2D, d.textures[i & 1]);
            // Six indices from offset 0 of the bound index buffer, the same two triangles as the
            // layer's draw, with the base vertex passed as there.
            glDrawElementsBaseVertex(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr, 0);
        }
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * kDraws);
}

void BM_D3D9Appends(benchmark::State& state)
{
    Layer& l = layer();
    if (!l.ok) {
        state.SkipWithError("no Direct3D 9 device");
        return;
    }
    uint8_t bytes[kAppendBytes] = {};
    uint32_t position = 0;
    for (auto _ : state) {
        for (int i = 0; i < kAppends; ++i) {
            uint32_t flags = Lock::NoOverwrite;
            // At position 1048512 another 192 bytes would end at 1048704, past 1048576, so the
            // append restarts at 0 and discards. An append ending exactly at the buffer's end
            // would still fit. position carries over between iterations, so laps need not line up
            // with them.
            if (position + kAppendBytes > kStreamBytes) {
                position = 0;
                flags = Lock::Discard;
            }
            void* p = nullptr;
            l.stream->lock(position, kAppendBytes, &p, flags);
            std::memcpy(p, bytes, kAppendBytes);
            l.stream->unlock();
            position += kAppendBytes;
        }
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * kAppends);
}

void BM_GLAppends(benchmark::State& state)
{
    Direct& d = direct();
    if (!d.ok) {
        state.SkipWithError("no GL context");
        return;
    }
    d.context.makeCurrent();
    uint8_t bytes[kAppendBytes] = {};
    uint32_t position = 0;
    for (auto _ : state) {
        for (int i = 0; i < kAppends; ++i) {
            // Unsynchronized mapping skips the wait for pending work, which holds because a lap
            // never writes the same range twice. On the wrap the whole buffer is invalidated
            // instead, letting the driver supply new storage.
            GLbitfield access = GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT;
            if (position + kAppendBytes > kStreamBytes) {
                position = 0;
                access = GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT;
            }
            // Binding and unbinding on every append are part of the measured cost.
            glBindBuffer(GL_COPY_WRITE_BUFFER, d.stream);
            void* p = glMapBufferRange(GL_COPY_WRITE_BUFFER, position, kAppendBytes, access);
            std::memcpy(p, bytes, kAppendBytes);
            glUnmapBuffer(GL_COPY_WRITE_BUFFER);
            glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
            position += kAppendBytes;
        }
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * kAppends);
}

} // namespace

// Setup runs on the first call, ahead of the timed loop, so it does not enter the figures.
BENCHMARK(BM_GLDraws)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_D3D9Draws)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GLAppends)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_D3D9Appends)->Unit(benchmark::kMillisecond);
BENCH_TARGET("BM_D3D9Draws", "time", "BM_GLDraws", bench::atMost(2));
BENCH_TARGET("BM_D3D9Appends", "time", "BM_GLAppends", bench::atMost(1.5));
