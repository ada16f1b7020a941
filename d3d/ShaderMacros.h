// The macros handed to the HLSL compiler, in insertion order.
#pragma once

#include "core/src/Array"
#include "core/src/String"
#include "platform/d3dx9/D3DX9.h"

namespace d3d {

struct ShaderMacro
{
    core::String name;
    core::String value;
};

class ShaderMacros
{
public:
    void add(const char* name, const char* value);
    // add(name, "1").
    void define(const char* name);

    int size() const { return m_macros.size(); }
    const ShaderMacro& operator[](int i) const { return m_macros[i]; }

    // One entry per macro pointing into this list, then the end entry {null, null}. The entries
    // are valid while the list is unchanged.
    void toD3DXMacros(core::Array<d3dx9::Macro>& out) const;

private:
    core::Array<ShaderMacro> m_macros;
};

} // namespace d3d
