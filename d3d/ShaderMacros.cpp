/*
 * Collects macros in order and lends them out as the array that D3DX reads.
 */
#include "d3d/ShaderMacros.h"

namespace d3d {

void ShaderMacros::add(const char* name, const char* value)
{
    m_macros.push_back(ShaderMacro{core::String(name), core::String(value)});
}

void ShaderMacros::define(const char* name) { add(name, "1"); }

void ShaderMacros::toD3DXMacros(core::Array<d3dx9::Macro>& out) const
{
    out.clear();
    for (int i = 0; i < m_macros.size(); ++i)
        out.push_back(d3dx9::Macro{m_macros[i].name.c_str(), m_macros[i].value.c_str()});
    // D3DX is given no count and stops at this entry, so an empty list needs it too.
    out.push_back(d3dx9::Macro{nullptr, nullptr});
}

} // namespace d3d
