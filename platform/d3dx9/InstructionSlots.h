// Direct3D 9's instruction slots and array registers of compiled code, counted on the SPIR-V that
// glslang's legaliser leaves (functions inlined, values in SSA form), as Direct3D 9's compiler
// would spend them on the same program.
#pragma once

#include <cstdint>
#include <vector>

namespace d3dx9 {

struct CodeCost {
    // Arithmetic (flow control included) and texture slots (samples, texkill). A loop whose trip
    // count is a constant costs its body once per trip, as it is unrolled; any other loop its body
    // once. Both saturate far past every profile's limit.
    uint64_t arithmetic = 0;
    uint64_t texture = 0;
    // The float4 registers of the arrays the code keeps in private and function variables:
    // those it writes are temporaries, those it only reads are constants (Direct3D 9's def).
    uint64_t temporaryArrays = 0;
    uint64_t constantArrays = 0;

    uint64_t slots() const { return arithmetic + texture; }
};

// A module that does not parse costs what was read of it.
CodeCost measureCode(const std::vector<uint32_t>& spirv);

} // namespace d3dx9
