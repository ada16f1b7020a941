// The macros handed to the HLSL compiler, in insertion order.
#pragma once

#include "core/src/Array"
#include "core/src/String"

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

private:
    core::Array<ShaderMacro> m_macros;
};

} // namespace d3d
