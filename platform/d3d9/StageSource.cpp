/*
 * Builds the complete GLSL text of a vertex or pixel stage around the body of a compiled shader.
 * Declarations come first, then the body, then a main that fills the private input globals, clears
 * the outputs, calls dx9_main and passes the outputs on to GL. Vertex outputs leave as v_
 * variables named by semantic and pixel inputs arrive under the same names, which is how the two
 * stages link. The text depends only on the arguments.
 */
#include "platform/d3d9/StageSource.h"

#include <algorithm>

namespace d3d9 {

namespace {

// Only index 0 is the clip position; a POSITION1 output is passed on as an ordinary varying. The
// same holds for the point size below.
bool isPosition(const ShaderSemanticRecord& s) { return s.usage == DeclUsage::Position && s.index == 0; }
bool isPointSize(const ShaderSemanticRecord& s) { return s.usage == DeclUsage::PSize && s.index == 0; }

std::string name(const ShaderSemanticRecord& s) { return semanticName(s.usage, s.index); }

// The default covers Texture2D; readShaderBlob lets through only the three kinds.
const char* samplerType(uint32_t kind)
{
    switch (kind) {
    case SamplerKind::Cube: return "samplerCube";
    case SamplerKind::Volume: return "sampler3D";
    default: return "sampler2D";
    }
}

// The private globals, register file and samplers that the body uses.
std::string bodyDeclarations(const ShaderBlob& blob, const char* prefix)
{
    std::string s;
    for (const ShaderSemanticRecord& in : blob.inputs)
        s += "vec4 dx9_in_" + name(in) + ";\n";
    for (const ShaderSemanticRecord& out : blob.outputs)
        s += "vec4 dx9_out_" + name(out) + ";\n";
    if (blob.registerCount > 0)
        s += std::string("uniform vec4 ") + prefix + "_c[" + std::to_string(blob.registerCount) + "];\n";
    for (const ShaderSamplerRecord& sampler : blob.samplers)
        s += std::string("uniform ") + samplerType(sampler.kind) + " " + prefix + "_s" +
             std::to_string(sampler.stage) + ";\n";
    return s;
}

// An output that the body never writes, or writes on some paths only, then reads as zero and not
// as an undefined value.
std::string clearOutputs(const ShaderBlob& blob)
{
    std::string s;
    for (const ShaderSemanticRecord& out : blob.outputs)
        s += "    dx9_out_" + name(out) + " = vec4(0.0);\n";
    return s;
}

// Usage and index decide the match. Component counts may differ, since varyings are passed as full
// vec4 values.
bool writes(const std::vector<ShaderSemanticRecord>& outputs, const ShaderSemanticRecord& input)
{
    return std::any_of(outputs.begin(), outputs.end(), [&](const ShaderSemanticRecord& o) {
        return o.usage == input.usage && o.index == input.index;
    });
}

} // namespace

bool isVaryingSemantic(const ShaderSemanticRecord& s)
{
    return !isPosition(s) && !isPointSize(s);
}

std::string vertexStageSource(const ShaderBlob& vs)
{
    std::string s = "#version 150\n"
                    "uniform vec4 dx9_viewport;\n"
                    "uniform int dx9_clipMask;\n"
                    "uniform vec4 dx9_clipPlanes[6];\n";
    for (const ShaderSemanticRecord& in : vs.inputs)
        s += "in vec4 a_" + name(in) + ";\n";
    bool pointSize = false;
    for (const ShaderSemanticRecord& out : vs.outputs) {
        if (isVaryingSemantic(out))
            s += "out vec4 v_" + name(out) + ";\n";
        pointSize = pointSize || isPointSize(out);
    }
    s += bodyDeclarations(vs, "vs");
    // The line count restarts at the body, so the numbers in a driver's messages relate to the
    // body and not to the declarations above it.
    s += "#line 1\n" + vs.body + "\n";
    s += "void main()\n{\n";
    for (const ShaderSemanticRecord& in : vs.inputs)
        s += "    dx9_in_" + name(in) + " = a_" + name(in) + ";\n";
    s += clearOutputs(vs);
    s += "    dx9_main();\n";
    bool hasPosition = std::any_of(vs.outputs.begin(), vs.outputs.end(), isPosition);
    // Without a position output every vertex lands at the origin with w = 1, so the text still
    // compiles and the divide by w is defined.
    s += hasPosition ? "    vec4 p = dx9_out_POSITION0;\n" : "    vec4 p = vec4(0.0, 0.0, 0.0, 1.0);\n";
    // The distances use the position as the shader wrote it, so they must be computed before the
    // lines below shift and flip p. Plane 3 is tested with mask bit 8; a plane that is off gets
    // the distance 1.0, which clips nothing.
    for (int i = 0; i < 6; ++i) {
        std::string n = std::to_string(i);
        s += "    gl_ClipDistance[" + n + "] = (dx9_clipMask & " + std::to_string(1 << i) +
             ") != 0 ? dot(dx9_clipPlanes[" + n + "], p) : 1.0;\n";
    }
    // The offsets are multiplied by w so that they are constant after the perspective divide. The
    // y flip comes after the offset, which is why the offset's y is subtracted. Depth goes from
    // Direct3D's 0..w to GL's -w..w: with w = 2, z = 0 becomes -2, z = 1 becomes 0 and z = 2 stays
    // 2. The z offset is added before this doubling, so it is in Direct3D's depth range.
    s += "    p.z += dx9_viewport.z * p.w;\n"
         "    p.xy += vec2(dx9_viewport.x, -dx9_viewport.y) * p.w;\n"
         "    p.y = -p.y;\n"
         "    p.z = 2.0 * p.z - p.w;\n"
         "    gl_Position = p;\n";
    s += pointSize ? "    gl_PointSize = dx9_out_PSIZE0.x;\n" : "    gl_PointSize = 1.0;\n";
    for (const ShaderSemanticRecord& out : vs.outputs)
        if (isVaryingSemantic(out))
            s += "    v_" + name(out) + " = dx9_out_" + name(out) + ";\n";
    s += "}\n";
    return s;
}

std::string pixelStageSource(const ShaderBlob& ps, const std::vector<ShaderSemanticRecord>* vertexOutputs,
                             bool alphaTest)
{
    // With pixel_center_integer the first pixel reads 0 and not 0.5, which gives VPOS the whole
    // numbers Direct3D 9 shaders expect.
    std::string s = "#version 150\n"
                    "layout(pixel_center_integer) in vec4 gl_FragCoord;\n"
                    "uniform vec2 dx9_alphaTest;\n";
    // VPOS and VFACE come from GL built-ins, so they never count as fed. An input that the vertex
    // stage does not write is not declared as a varying, which could fail at link time; main sets
    // it to zero instead.
    auto fed = [&](const ShaderSemanticRecord& in) {
        return in.usage != ShaderUsage::VPos && in.usage != ShaderUsage::VFace &&
               (!vertexOutputs || writes(*vertexOutputs, in));
    };
    for (const ShaderSemanticRecord& in : ps.inputs)
        if (fed(in))
            s += "in vec4 v_" + name(in) + ";\n";
    bool depth = false;
    for (const ShaderSemanticRecord& out : ps.outputs) {
        // Only colours get an output variable of their own; depth leaves through gl_FragDepth.
        if (out.usage == DeclUsage::Color)
            s += "out vec4 o_" + name(out) + ";\n";
        depth = depth || out.usage == DeclUsage::Depth;
    }
    s += bodyDeclarations(ps, "ps");
    s += "#line 1\n" + ps.body + "\n";
    s += "void main()\n{\n";
    for (const ShaderSemanticRecord& in : ps.inputs) {
        std::string n = name(in);
        if (in.usage == ShaderUsage::VPos)
            s += "    dx9_in_VPOS = vec4(gl_FragCoord.xy, 0.0, 0.0);\n";
        else if (in.usage == ShaderUsage::VFace)
            s += "    dx9_in_VFACE = vec4(gl_FrontFacing ? 1.0 : -1.0);\n";
        else if (fed(in))
            s += "    dx9_in_" + n + " = v_" + n + ";\n";
        else
            s += "    dx9_in_" + n + " = vec4(0.0);\n";
    }
    s += clearOutputs(ps);
    s += "    dx9_main();\n";
    bool color0 = std::any_of(ps.outputs.begin(), ps.outputs.end(), [](const ShaderSemanticRecord& o) {
        return o.usage == DeclUsage::Color && o.index == 0;
    });
    // The test needs dx9_out_COLOR0, which is declared only when the shader outputs it. Function 0
    // turns the test off; 1, Direct3D's NEVER, matches no branch, so pass is false and the pixel
    // is discarded. Alpha 0.5 rounds to floor(127.5 + 0.5) = 128, so against a reference of 128
    // function 5 (greater) discards and 7 (greater or equal) passes.
    if (color0 && alphaTest) {
        // Direct3D compares the alpha as a byte against ALPHAREF.
        s += "    int dx9_f = int(dx9_alphaTest.x);\n"
             "    if (dx9_f != 0) {\n"
             "        int a = int(floor(clamp(dx9_out_COLOR0.a, 0.0, 1.0) * 255.0 + 0.5));\n"
             "        int r = int(dx9_alphaTest.y);\n"
             "        bool pass = dx9_f == 2 ? a < r : dx9_f == 3 ? a == r : dx9_f == 4 ? a <= r :\n"
             "                    dx9_f == 5 ? a > r : dx9_f == 6 ? a != r : dx9_f == 7 ? a >= r :\n"
             "                    dx9_f == 8;\n"
             "        if (!pass)\n"
             "            discard;\n"
             "    }\n";
    }
    for (const ShaderSemanticRecord& out : ps.outputs)
        if (out.usage == DeclUsage::Color)
            s += "    o_" + name(out) + " = dx9_out_" + name(out) + ";\n";
    // gl_FragDepth is written only for shaders with a depth output, as writing it replaces the
    // rasterised depth and generally costs the early depth test.
    if (depth)
        s += "    gl_FragDepth = dx9_out_DEPTH0.x;\n";
    s += "}\n";
    return s;
}

std::string shaderStageSource(const ShaderBlob& blob)
{
    return blob.stage == ShaderStage::Pixel ? pixelStageSource(blob, nullptr, true) : vertexStageSource(blob);
}

} // namespace d3d9
