// Vertex and pixel shaders: one entry point of an HLSL file (cached, reloaded when the file
// changes) or of source text, with its reflected constant table.
#pragma once

#include "core/src/FileResource"
#include "core/src/ScopedPtr"
#include "d3d/ComPtr.h"
#include "d3d/ShaderConstantTable.h"
#include "d3d/ShaderMacros.h"
#include "platform/d3d9/D3D9.h"

#include <memory>

namespace d3d {

struct ShaderTrial;

// While one lives, a shader file's compile that no cache serves has the GL driver's trial of its
// code made aside, by the helpers side by side (ShaderTrial): the shader is created on the device
// once the trial passed, at the batch's finish or when the shader is first used. finish() waits
// for them all in the order made, throwing the first failure with the message an unbatched
// compile throws. A batch within another is the outer one's. Shaders left unfinished when it ends
// throw when used. Once the batch ended the pool's helpers end too (CompilerPool::rest). A batch
// that readies the helpers (a renderer's start) starts them all at its first compile that no cache
// serves, so that they start while the compiles run; one whose caches all hold starts none.
class ShaderBatch
{
public:
    explicit ShaderBatch(bool readyHelpers = false);
    ~ShaderBatch();
    ShaderBatch(const ShaderBatch&) = delete;
    ShaderBatch& operator=(const ShaderBatch&) = delete;

    void finish();

private:
    bool m_outer;
};

class Shader : public core::FileResource
{
public:
    // Flags bit 0: source is a file path, else the source text.
    enum : int
    {
        FromFile = 0x01,
    };

    ~Shader() override;

    // Compiles again from the file; on failure prints the compiler's message and keeps the
    // shader as it was. Nothing once its device is gone.
    void reload() override;

    ShaderConstantTable* getConstantTable() const
    {
        built();
        return m_constants.get();
    }
    const core::String& getEntryPoint() const { return m_entryPoint; }

    // Whether it is on the device: not waiting for a batch, nor failed.
    bool isCreated() const { return !m_trial && m_failed.isEmpty(); }

    // Creates the shader whose trial a batch made aside; throws what failed.
    void built() const
    {
        if (m_trial || !m_failed.isEmpty())
            finishTrial();
    }

protected:
    Shader(const char* source, const char* entryPoint, const ShaderMacros* macros, int flags);

    // Compiles and creates into temporaries, then swaps them in.
    void compile(const char* source, const char* entryPoint, bool fromFile);

    virtual bool isPixelShader() const = 0;
    virtual const char* profile() const = 0;
    // Creates the Direct3D shader from the code and swaps it in; throws on failure.
    virtual void adopt(d3dx9::Buffer* code) = 0;

private:
    friend class ShaderBatch;
    // The constant table and the Direct3D shader of the code, swapped in together.
    void adoptCode(d3dx9::Buffer* code, d3dx9::ConstantTable* table);
    void finishTrial() const;
    // Left uncreated by a batch that ended unfinished.
    void drop() const;

    // The code waiting for its trial, and why the shader could not be created.
    mutable std::unique_ptr<ShaderTrial> m_trial;
    mutable core::String m_failed;

protected:
    core::ScopedPtr<ShaderConstantTable> m_constants;
    core::String m_entryPoint;
    ShaderMacros m_macros;
    // The device generation it was made under; past it a reload does nothing.
    int m_generation;
};

class VertexShader : public Shader
{
public:
    VertexShader(const char* source, const char* entryPoint, const ShaderMacros* macros, int flags);
    ~VertexShader() override;

    d3d9::VertexShader9* getShader() const
    {
        built();
        return m_shader.get();
    }

protected:
    bool isPixelShader() const override { return false; }
    const char* profile() const override;
    void adopt(d3dx9::Buffer* code) override;

private:
    ComPtr<d3d9::VertexShader9> m_shader;
};

class PixelShader : public Shader
{
public:
    PixelShader(const char* source, const char* entryPoint, const ShaderMacros* macros, int flags);
    ~PixelShader() override;

    d3d9::PixelShader9* getShader() const
    {
        built();
        return m_shader.get();
    }

protected:
    bool isPixelShader() const override { return true; }
    const char* profile() const override;
    void adopt(d3dx9::Buffer* code) override;

private:
    ComPtr<d3d9::PixelShader9> m_shader;
};

} // namespace d3d
