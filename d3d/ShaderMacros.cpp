#include "d3d/ShaderMacros.h"

namespace d3d {

void ShaderMacros::add(const char* name, const char* value)
{
    m_macros.push_back(ShaderMacro{core::String(name), core::String(value)});
}

void ShaderMacros::define(const char* name) { add(name, "1"); }

} // namespace d3d
