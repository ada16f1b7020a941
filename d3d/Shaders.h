// Vertex and pixel shaders: one entry point of an HLSL file (cached, reloaded when the file
// changes) or of source text, with its reflected constant table.
#pragma once

#include "core/src/FileResource"
#include "core/src/ScopedPtr"
#include "d3d/ComPtr.h"
#include "d3d/ShaderConstantTable.h"
#include "d3d/ShaderMacros.h"
#include "platform/d3d9/D3D9.h"

namespace d3d {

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

    ShaderConstantTable* getConstantTable() const { return m_constants.get(); }
    const core::String& getEntryPoint() const { return m_entryPoint; }

protected:
    Shader(const char* source, const char* entryPoint, const ShaderMacros* macros, int flags);

    // Compiles and creates into temporaries, then swaps them in.
    void compile(const char* source, const char* entryPoint, bool fromFile);

    virtual bool isPixelShader() const = 0;
    virtual const char* profile() const = 0;
    // Creates the Direct3D shader from the code and swaps it in; throws on failure.
    virtual void adopt(d3dx9::Buffer* code) = 0;

private:
    // The constant table and the Direct3D shader of the code, swapped in together.
    void adoptCode(d3dx9::Buffer* code, d3dx9::ConstantTable* table);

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

    d3d9::VertexShader9* getShader() const { return m_shader.get(); }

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

    d3d9::PixelShader9* getShader() const { return m_shader.get(); }

protected:
    bool isPixelShader() const override { return true; }
    const char* profile() const override;
    void adopt(d3dx9::Buffer* code) override;

private:
    ComPtr<d3d9::PixelShader9> m_shader;
};

} // namespace d3d
