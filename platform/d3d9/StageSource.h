// The GLSL text of each stage the layer compiles from a compiled shader (the wrapper's contract is
// in Programs9.h): shared by the module and the shader helper, whose driver builds the same text
// before a compile is answered.
#pragma once

#include "platform/d3d9/ShaderBlob.h"

#include <string>
#include <vector>

namespace d3d9 {

// The GLSL source of a vertex stage.
std::string vertexStageSource(const ShaderBlob& vs);
// The GLSL source of a pixel stage fed by those vertex outputs (null: every input is fed), with or
// without the alpha test.
std::string pixelStageSource(const ShaderBlob& ps, const std::vector<ShaderSemanticRecord>* vertexOutputs,
                             bool alphaTest);

// The text of a compiled shader's stage as its creation builds it: the vertex stage, or the pixel
// stage with every input fed and the alpha test, the larger of its two texts. The helper's driver
// tries the same text first.
std::string shaderStageSource(const ShaderBlob& blob);

// A vertex output passed on as a varying: neither the position nor the point size.
bool isVaryingSemantic(const ShaderSemanticRecord& s);

} // namespace d3d9
