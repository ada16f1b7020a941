// The constant table over the records of a compiled shader.
#pragma once

#include "platform/d3d9/ShaderBlob.h"
#include "platform/d3dx9/D3DX9.h"

namespace d3dx9 {

HResult createConstantTable(const d3d9::ShaderBlob& blob, ConstantTable** table);

} // namespace d3dx9
