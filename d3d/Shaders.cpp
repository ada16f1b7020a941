/*
 * Turns HLSL into device shaders, at once or, while a batch is open, after a trial made aside. The
 * derived constructors and reload() call compile(), which either adopts the code or stores a trial
 * in m_trial and queues the shader in g_batch. The batch's finish() or the first use of the shader
 * then reaches finishTrial() through built(), which waits, adopts the code or records the failure.
 * A shader is in the queue exactly while it holds a trial, and each path that ends a trial must
 * keep that so.
 */
#include "d3d/Shaders.h"

#include "core/src/Debug"
#include "core/src/Exception"
#include "d3d/Device.h"
#include "d3d/Errors.h"
#include "d3d/ShaderCompiler.h"
#include "platform/shaderhelper/CompilerPool.h"

#include <utility>
#include <vector>

namespace d3d {

namespace {

// The queue holds plain pointers and owns nothing, so a shader has to leave it before it is
// destroyed.
struct Batch
{
    int depth = 0;
    std::vector<const Shader*> waiting; // in the order made
};

Batch g_batch;

// Stops at the first match, as a shader is queued at most once; one that is not queued is no
// error.
void forgetWaiting(const Shader* shader)
{
    for (size_t i = 0; i < g_batch.waiting.size(); ++i) {
        if (g_batch.waiting[i] == shader) {
            g_batch.waiting.erase(g_batch.waiting.begin() + long(i));
            return;
        }
    }
}

} // namespace

// The depth is read before it is raised, so only the batch that finds it at 0 is the outer one. An
// inner batch's readyHelpers has no effect.
ShaderBatch::ShaderBatch(bool readyHelpers) : m_outer(g_batch.depth == 0)
{
    ++g_batch.depth;
    if (m_outer)
        warmUpAtFirstCompile(readyHelpers);
}

ShaderBatch::~ShaderBatch()
{
    if (!m_outer) {
        --g_batch.depth;
        return;
    }
    if (g_batch.depth == 0)
        return; // finished
    // Reached when finish() was not called or threw part way. Each shader still queued is marked
    // failed, so that using it later throws.
    g_batch.depth = 0;
    for (const Shader* shader : g_batch.waiting)
        shader->drop();
    g_batch.waiting.clear();
    warmUpAtFirstCompile(false);
    shaderhelper::CompilerPool::shared().rest();
}

// The loop ends because built() takes its shader off the front of the queue before waiting on the
// trial. When one throws, the depth stays above 0, which tells the destructor that there is still
// something to drop.
void ShaderBatch::finish()
{
    if (!m_outer || g_batch.depth == 0)
        return;
    // What fails first throws; the destructor drops the rest.
    while (!g_batch.waiting.empty())
        g_batch.waiting.front()->built();
    g_batch.depth = 0;
    warmUpAtFirstCompile(false);
    shaderhelper::CompilerPool::shared().rest();
}

// Compiling is left to the derived constructors: compile() calls profile(), isPixelShader() and
// adopt(), which are pure virtual while this constructor runs.
Shader::Shader(const char* source, const char* entryPoint, const ShaderMacros* macros, int flags)
    : m_generation(g_deviceGeneration)
{
    if (flags & FromFile) {
        m_fileName = source;
        m_entryPoint = entryPoint;
        if (macros)
            m_macros = *macros;
    }
}

Shader::~Shader()
{
    if (m_trial)
        forgetWaiting(this);
}

void Shader::finishTrial() const
{
    // A recorded failure is thrown again at every use, with the same message and without another
    // compile.
    if (!m_failed.isEmpty())
        throw core::Exception("%s", m_failed.c_str());
    // The trial is moved out and the shader unqueued before the wait, so a throw from it cannot
    // leave the shader queued.
    std::unique_ptr<ShaderTrial> trial(std::move(m_trial));
    forgetWaiting(this);
    try {
        trial->finish();
        // The getters that lead here are const, yet creation was put off until now, hence the
        // cast.
        const_cast<Shader*>(this)->adoptCode(trial->code.get(), trial->table.get());
    } catch (const core::Exception& e) {
        m_failed = e.getMessage();
        throw;
    }
}

void Shader::drop() const
{
    m_trial.reset();
    m_failed = "Shader not created: its compile was left unfinished";
}

void Shader::compile(const char* source, const char* entryPoint, bool fromFile)
{
    const char* shaderProfile = profile();
    if (!shaderProfile)
        throwD3DError("D3DXCompileShader failed", d3d9::D3DERR_INVALIDCALL);
    // Each register then holds one row of the HLSL matrix, the layout that setMatrix() fills: a
    // float3x4 takes three registers.
    const uint32_t flags = d3dx9::ShaderPackMatrixRowMajor;
    ComPtr<d3dx9::Buffer> code;
    ComPtr<d3dx9::ConstantTable> table;
    if (!fromFile) {
        compileShaderSource(source, entryPoint, shaderProfile, flags, code, table, nullptr, nullptr);
        adoptCode(code.get(), table.get());
        return;
    }
    // Within a batch the code that no cache served waits for its trial, made aside.
    std::unique_ptr<ShaderTrial> trial;
    if (!compileShaderFile(source, entryPoint, shaderProfile, flags, &m_macros, nullptr, code, table, CacheUse::Read,
                           g_batch.depth > 0 ? &trial : nullptr)) {
        if (trial) {
            // A recompile replaces a trial still pending; without leaving the queue first, the
            // shader would be in it twice.
            if (m_trial)
                forgetWaiting(this);
            m_trial = std::move(trial);
            m_failed = core::String();
            g_batch.waiting.push_back(this);
            return;
        }
        adoptCode(code.get(), table.get());
        return;
    }
    try {
        adoptCode(code.get(), table.get());
    } catch (const core::Exception& e) {
        // Cached code the device refuses (written by a broken build, or tampered with) is dropped:
        // the source is compiled again and the cache rewritten.
        debugPrint("WARNING! Compiled cache of %s (%s) refused (%s); compiling it again\n", source, entryPoint,
                   e.getMessage());
        // No trial is asked for aside, so the code is ready to adopt on return even within a
        // batch.
        compileShaderFile(source, entryPoint, shaderProfile, flags, &m_macros, nullptr, code, table,
                          CacheUse::Rebuild);
        adoptCode(code.get(), table.get());
    }
}

void Shader::adoptCode(d3dx9::Buffer* code, d3dx9::ConstantTable* table)
{
    // The table is built into a temporary and handed over only after adopt() succeeded. A throw
    // from either leaves the previous shader and its constants in place, still matching each
    // other.
    core::ScopedPtr<ShaderConstantTable> constants(new ShaderConstantTable(table, isPixelShader()));
    adopt(code);
    m_constants.reset(constants.release());
}

void Shader::reload()
{
    if (m_generation != g_deviceGeneration || !g_device)
        return;
    try {
        compile(m_fileName.c_str(), m_entryPoint.c_str(), true);
    } catch (const core::Exception& e) {
        debugPrint("%s\n", e.getMessage());
    }
}

VertexShader::VertexShader(const char* source, const char* entryPoint, const ShaderMacros* macros, int flags)
    : Shader(source, entryPoint, macros, flags)
{
    // Called here, where the virtual functions already resolve to this class.
    compile(source, entryPoint, (flags & FromFile) != 0);
}

VertexShader::~VertexShader() = default;

const char* VertexShader::profile() const { return d3dx9::getVertexShaderProfile(g_device->getDevice()); }

void VertexShader::adopt(d3dx9::Buffer* code)
{
    ComPtr<d3d9::VertexShader9> shader;
    check(g_device->getDevice()->createVertexShader(code->getBufferPointer(), code->getBufferSize(), shader.receive()),
          "CreateVertexShader failed");
    m_shader = std::move(shader);
}

PixelShader::PixelShader(const char* source, const char* entryPoint, const ShaderMacros* macros, int flags)
    : Shader(source, entryPoint, macros, flags)
{
    compile(source, entryPoint, (flags & FromFile) != 0);
}

PixelShader::~PixelShader() = default;

const char* PixelShader::profile() const { return d3dx9::getPixelShaderProfile(g_device->getDevice()); }

void PixelShader::adopt(d3dx9::Buffer* code)
{
    // Created into a local first, so a refusal throws with m_shader untouched.
    ComPtr<d3d9::PixelShader9> shader;
    check(g_device->getDevice()->createPixelShader(code->getBufferPointer(), code->getBufferSize(), shader.receive()),
          "CreatePixelShader failed");
    m_shader = std::move(shader);
}

} // namespace d3d
