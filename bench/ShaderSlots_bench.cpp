// The driver's first compile of the largest pixel shaders the instruction-slot limit accepts, on
// Mesa's software renderer through the Direct3D 9 layer: a chain of mads, of pows and of dependent
// texture reads, each filling ps_3_0's slots; and the shader of 8,000 statements of eight terms
// that took the driver minutes before the limit, which the compiler now refuses (the case is
// skipped with its error). An iteration creates the shader from its compiled code (its text made
// new, so that no cache of the driver holds it) and draws it once; Mesa's disk cache points at a
// fresh folder. The HLSL compile is made once, before.
#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/ShaderBlob.h"
#include "platform/d3dx9/D3DX9.h"
#include "platform/gl/GL.h"

#include "ScratchDir.h"
#include "Table.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace d3d9;

// The slots each statement of a kind costs, as the compiler counts them.
enum Kind { Mads, Pows, Samples, EightTerms };
const uint32_t kSlotsPerStatement[] = {1, 12, 1, 1};

std::string statements(Kind kind, uint32_t count)
{
    std::string text = "float4 g_k[2];\nsampler2D g_map;\n"
                       "float4 main(float4 t : TEXCOORD0) : COLOR0\n{\n    float4 x = t;\n";
    for (uint32_t i = 0; i < count; ++i)
        switch (kind) {
        case Mads: text += "    x = x * g_k[0] + g_k[1];\n"; break;
        case Pows: text += "    x = pow(x, g_k[0]);\n"; break;
        case Samples: text += "    x = tex2D(g_map, x.xy);\n"; break;
        case EightTerms: text += "    x = x * x + x * x + x * x + x * x + x * x + x * x + x * x + x * x;\n"; break;
        }
    return text + "    return x;\n}\n";
}

std::vector<uint8_t> compile(const std::string& source, const char* profile, std::string* messages = nullptr)
{
    d3dx9::Buffer* code = nullptr;
    d3dx9::Buffer* errors = nullptr;
    d3dx9::compileShader(source.data(), uint32_t(source.size()), nullptr, nullptr, "main", profile,
                         d3dx9::ShaderPackMatrixRowMajor, &code, &errors, nullptr, "bench.hlsl");
    if (errors) {
        if (messages)
            *messages = static_cast<const char*>(errors->getBufferPointer());
        errors->release();
    }
    std::vector<uint8_t> bytes;
    if (code) {
        const uint8_t* p = static_cast<const uint8_t*>(code->getBufferPointer());
        bytes.assign(p, p + code->getBufferSize());
        code->release();
    }
    return bytes;
}

struct Layer {
    Device9* device = nullptr;
    VertexBuffer9* quad = nullptr;
    VertexShader9* vs = nullptr;
    VertexDeclaration9* declaration = nullptr;
    Texture9* texture = nullptr;
    bool ok = false;
};

Layer& layer()
{
    static Layer l;
    static bool made = false;
    if (made)
        return l;
    made = true;
    // Mesa keeps compiled programs in the user's cache folder; this run's start empty.
    static ScratchDir cache;
    setenv("MESA_SHADER_CACHE_DIR", cache.file("mesa").c_str(), 1);
    void* module = dlopen(DELVHOLD_D3D9_MODULE, RTLD_NOW | RTLD_LOCAL);
    auto create = module ? reinterpret_cast<Direct3DCreate9Function>(dlsym(module, EntryPointName)) : nullptr;
    Direct3D9* d3d = create ? create(SdkVersion) : nullptr;
    if (!d3d)
        return l;
    PresentParameters9 p;
    p.backBufferWidth = p.backBufferHeight = 16;
    p.backBufferFormat = Format::A8R8G8B8;
    p.presentationInterval = PresentInterval::Immediate;
    if (d3d->createDevice(0, DevType::Hal, WindowHandle(), Create::HardwareVertexProcessing, &p, &l.device) != D3D_OK)
        return l;
    const float quad[4][4] = {{-1, 1, 0.5f, 1}, {1, 1, 0.5f, 1}, {-1, -1, 0.5f, 1}, {1, -1, 0.5f, 1}};
    void* data = nullptr;
    l.device->createVertexBuffer(sizeof quad, 0, 0, Pool::Managed, &l.quad, nullptr);
    l.quad->lock(0, 0, &data, 0);
    std::memcpy(data, quad, sizeof quad);
    l.quad->unlock();
    l.device->createTexture(4, 4, 1, 0, Format::A8R8G8B8, Pool::Managed, &l.texture, nullptr);
    const std::vector<uint8_t> vs =
        compile("float4 main(float4 p : POSITION, out float4 t : TEXCOORD0) : POSITION { t = p; return p; }\n", "vs_3_0");
    if (!vs.empty())
        l.device->createVertexShader(vs.data(), vs.size(), &l.vs);
    const VertexElement9 elements[] = {{0, 0, DeclType::Float4, 0, DeclUsage::Position, 0}, declEnd()};
    l.device->createVertexDeclaration(elements, &l.declaration);
    platform::loadGLEntryPoints(); // with the layer's context current
    l.ok = l.vs && l.declaration && l.quad && l.texture;
    return l;
}

// state.range(0): the kind; range(1): the slots to fill (for EightTerms the statements), 0 for the
// profile's limit.
void BM_LargestPixelShaderFirstDraw(benchmark::State& state)
{
    Layer& l = layer();
    if (!l.ok) {
        state.SkipWithError("no Direct3D 9 device");
        return;
    }
    const Kind kind = Kind(state.range(0));
    const uint32_t slots = state.range(1) > 0 ? uint32_t(state.range(1)) : PixelShader30InstructionSlots;
    const std::string source = statements(kind, slots / kSlotsPerStatement[kind]);
    std::string messages;
    const std::vector<uint8_t> code = compile(source, "ps_3_0", &messages);
    ShaderBlob blob;
    if (code.empty() || readShaderBlob(code.data(), code.size(), blob) != D3D_OK) {
        messages = "refused: " + messages.substr(0, messages.find('\n'));
        state.SkipWithError(messages.c_str());
        return;
    }
    Device9* device = l.device;
    device->setVertexDeclaration(l.declaration);
    device->setStreamSource(0, l.quad, 0, 16);
    device->setVertexShader(l.vs);
    device->setTexture(0, l.texture);
    device->setRenderState(RenderState::CullMode, Cull::None);
    int made = 0;
    for (auto _ : state) {
        ShaderBlob fresh = blob;
        fresh.body += "// " + std::to_string(++made) + "\n";
        const std::vector<uint8_t> bytes = writeShaderBlob(fresh);
        PixelShader9* ps = nullptr;
        if (device->createPixelShader(bytes.data(), bytes.size(), &ps) != D3D_OK) {
            state.SkipWithError("createPixelShader failed");
            break;
        }
        device->setPixelShader(ps);
        device->beginScene();
        device->drawPrimitive(PrimitiveType::TriangleStrip, 0, 2);
        device->endScene();
        glFinish(); // the layer's context is current after its last call
        device->setPixelShader(nullptr);
        ps->release();
    }
    state.counters["slots"] = double(slots);
    state.counters["source_kb"] = double(source.size()) / 1024.0;
    state.counters["code_kb"] = double(code.size()) / 1024.0;
}
BENCHMARK(BM_LargestPixelShaderFirstDraw)
    ->ArgNames({"kind", "slots"})
    ->Args({Mads, 0})
    ->Args({Pows, 0})
    ->Args({Samples, 0})
    ->Args({EightTerms, 8000})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCH_FIGURE("BM_LargestPixelShaderFirstDraw", "time");

} // namespace
