// GLSL programs from compiled shaders: the module wraps each body with the version line, the
// declarations its tables name and a main that applies Direct3D 9's conventions, then links
// programs per (vertex, pixel) pair and alpha test on first draw.
//
// The wrapper's contract, beside the blob's (ShaderBlob.h):
//   vertex: attributes `vec4 a_<SEMANTIC>` at locations 0.. in input order; varyings
//     `vec4 v_<SEMANTIC>` per output except POSITION0 and PSIZE0; uniforms
//     `vec4 dx9_viewport` (1/width, 1/height, depth bias, 0), `int dx9_clipMask`,
//     `vec4 dx9_clipPlanes[6]` (clip space). main: clip distances from the shader's position,
//     z += bias * w, the half-pixel shift (+1/width, -1/height) * w, the y flip, z' = 2z - w.
//   pixel: `layout(pixel_center_integer) in vec4 gl_FragCoord`; inputs the vertex shader does
//     not write read vec4(0); outputs `o_COLOR<n>` at fragment location n; uniform
//     `vec2 dx9_alphaTest` (compare function, 0 = off; reference 0..1) applied to COLOR0's alpha,
//     in the programs of draws with ALPHATESTENABLE only: a program without a discard lets the
//     rasteriser test depth first and treat it as opaque.
#pragma once

#include "platform/d3d9/ShaderBlob.h"
#include "platform/d3d9/StageSource.h"

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace d3d9 {

class ShaderObject;

// The wrapper's own uniforms of a draw.
struct WrapperUniforms {
    float viewport[4] = {};
    int32_t clipMask = 0;
    float clipPlanes[6][4] = {};
    float alphaTest[2] = {};
};

struct LinkedProgram {
    uint32_t program = 0;
    int32_t vsConstants = -1, psConstants = -1;
    int32_t viewport = -1, clipMask = -1, clipPlanes = -1, alphaTest = -1;
    // The register-file generations last uploaded into this program; 0 before its first upload.
    uint64_t vsUploaded = 0, psUploaded = 0;
    // Locations of the register arrays' elements, looked up on first use (-2 until then).
    std::vector<int32_t> vsElements, psElements;
    // The wrapper uniforms as this program holds them, once it has received them.
    WrapperUniforms wrapper;
    bool wrapperSent = false;
};

// Compiles one stage: the GL shader, or 0 with the info log in log.
uint32_t compileStage(uint32_t type, const std::string& source, std::string& log);

class ProgramCache {
public:
    ~ProgramCache() = default;
    // The linked program of the pair, with or without the alpha test, or null with the info log in
    // log.
    LinkedProgram* program(const ShaderObject& vs, const ShaderObject& ps, bool alphaTest, std::string& log,
                           bool& linkedNow);
    // A released shader's programs and pixel stages go with it.
    void forget(uint64_t shaderId);
    // Deletes every GL name; the context is current.
    void clear();

private:
    std::map<std::tuple<uint64_t, uint64_t, bool>, LinkedProgram> m_programs;
    // Pixel stages per (pixel shader, vertex outputs, alpha test).
    std::map<std::tuple<uint64_t, std::string, bool>, uint32_t> m_pixelStages;
};

} // namespace d3d9
