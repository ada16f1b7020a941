// Register layout: Direct3D 9's float registers for the $Global members, and sampler stages.

#include "platform/d3dx9/ShaderCompilerInternal.h"

#include <algorithm>
#include <set>

namespace d3dx9 {

namespace {

using d3d9::ParameterClass;
using d3d9::ParameterType;
using d3d9::RegisterSet;

// What is known of one $Global member while registers are handed out. registerIndex means
// something only for a member with an explicit register or, after assignRegisters, for an active
// one; the others get no record in the output.
struct MemberLayout
{
    uint32_t index;
    std::string name;
    bool active = false;
    bool hasExplicit = false;
    uint32_t registerIndex = 0;
    uint32_t registerCount = 0;
    d3d9::ShaderConstantRecord record;
};

// Rows, columns, class and registers of one $Global member. glslang maps floatRxC to R SPIR-V
// columns of C components; a row_major HLSL matrix is column-major in SPIR-V.
bool describeMember(spvc_compiler compiler, spvc_type_id blockType, uint32_t index, MemberLayout& layout)
{
    spvc_type block = spvc_compiler_get_type_handle(compiler, blockType);
    spvc_type type = spvc_compiler_get_type_handle(compiler, spvc_type_get_member_type(block, index));
    if (spvc_type_get_basetype(type) != SPVC_BASETYPE_FP32)
        return false;
    uint32_t vector = spvc_type_get_vector_size(type);
    uint32_t columns = spvc_type_get_columns(type);
    // Only the first array dimension is read, and a plain member counts as one element.
    uint32_t elements = spvc_type_get_num_array_dimensions(type) > 0 ? spvc_type_get_array_dimension(type, 0) : 1;
    bool hlslColumnMajor = spvc_compiler_has_member_decoration(compiler, blockType, index, SpvDecorationRowMajor);
    d3d9::ShaderConstantRecord& r = layout.record;
    r.name = layout.name;
    r.registerSet = RegisterSet::Float4;
    r.parameterType = ParameterType::Float;
    r.elements = elements;
    uint32_t perElement = 1;
    // For a float4x3, SPIR-V has 4 columns of 3 components, so rows is 4 and columns is 3 in
    // either layout. Stored by rows it takes 4 registers per element, by columns 3; an array of 10
    // stored by columns therefore takes 30.
    if (columns > 1) {
        r.parameterClass = hlslColumnMajor ? ParameterClass::MatrixColumns : ParameterClass::MatrixRows;
        r.rows = columns;
        r.columns = vector;
        perElement = hlslColumnMajor ? vector : columns;
    } else {
        r.parameterClass = vector == 1 ? ParameterClass::Scalar : ParameterClass::Vector;
        r.rows = 1;
        r.columns = vector;
    }
    // The budget check has refused counts anywhere near 32 bits; the clamp keeps it that way.
    layout.registerCount = uint32_t(std::min<uint64_t>(uint64_t(elements) * perElement, UINT32_MAX / 2));
    r.registerCount = layout.registerCount;
    return true;
}

// Direct3D 9 gives every constant whole registers: explicit ones keep theirs, then each read
// constant takes the first free run in declaration order; unread ones get none.
uint64_t assignRegisters(std::vector<MemberLayout>& members)
{
    // One flag per register, grown on demand; registers past its end count as free.
    // layoutConstants has already refused any placed member that ends beyond the profile's
    // registers, so the array stays small and the sums in here cannot wrap.
    std::vector<bool> used;
    auto reserve = [&](uint32_t first, uint32_t count) {
        if (used.size() < first + count)
            used.resize(first + count, false);
        for (uint32_t r = first; r < first + count; ++r)
            used[r] = true;
    };
    for (MemberLayout& m : members)
        if (m.hasExplicit)
            reserve(m.registerIndex, m.registerCount);
    for (MemberLayout& m : members) {
        if (m.hasExplicit || !m.active)
            continue;
        uint32_t first = 0;
        // With c0, c1 and c3 in use, a constant of two registers fails at c0, then at c1, then at
        // c2 because c3 blocks it, and lands at c4. Each retry starts after the blocking register,
        // since any run that includes it would fail too. The search ends at the latest past the
        // end of used.
        for (;;) {
            uint32_t r = first;
            while (r < first + m.registerCount && (r >= used.size() || !used[r]))
                ++r;
            if (r == first + m.registerCount)
                break;
            first = r + 1;
        }
        m.registerIndex = first;
        reserve(first, m.registerCount);
    }
    // The highest end of a placed constant, not a sum: single registers at c0 and c10 give 11,
    // because the array must reach the last one.
    uint64_t total = 0;
    for (const MemberLayout& m : members)
        if (m.hasExplicit || m.active)
            total = std::max(total, uint64_t(m.registerIndex) + m.registerCount);
    return total;
}

} // namespace

Resources resourcesOf(spvc_resources resources, spvc_resource_type type)
{
    Resources r;
    spvc_resources_get_resource_list_for_type(resources, type, &r.list, &r.count);
    return r;
}

bool Compilation::layoutConstants(spvc_compiler compiler, spvc_resources resources, const AstFacts& facts,
                                  const char* prefix)
{
    Resources blocks = resourcesOf(resources, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER);
    const ShaderProfile& profile = *m_request.profile;
    // Without a uniform block there are no float constants, and the blob keeps its empty table.
    if (blocks.count == 0)
        return true;
    const spvc_reflected_resource& global = blocks.list[0];
    spvc_type block = spvc_compiler_get_type_handle(compiler, global.base_type_id);
    uint32_t count = spvc_type_get_num_member_types(block);
    std::vector<MemberLayout> members(count);
    for (uint32_t i = 0; i < count; ++i) {
        MemberLayout& m = members[i];
        m.index = i;
        m.name = spvc_compiler_get_member_name(compiler, global.base_type_id, i);
        if (!describeMember(compiler, global.base_type_id, i, m)) {
            error(format("%s: error: constant %s: only float constants are supported", where(facts, m.name).c_str(),
                         m.name.c_str()));
            return false;
        }
        auto offset = facts.explicitOffsets.find(m.name);
        if (offset != facts.explicitOffsets.end()) {
            m.hasExplicit = true;
            // Explicit offsets are in bytes and a register holds 16 of them, so an offset of 80
            // means c5.
            m.registerIndex = offset->second / 16;
        }
    }
    const spvc_buffer_range* ranges = nullptr;
    size_t rangeCount = 0;
    spvc_compiler_get_active_buffer_ranges(compiler, global.id, &ranges, &rangeCount);
    // Only members the shader reads are marked; an unread one without an explicit register gets no
    // place.
    for (size_t r = 0; r < rangeCount; ++r)
        if (ranges[r].index < count)
            members[ranges[r].index].active = true;
    // Each member is tested alone before assignRegisters runs, which bounds the size of its flags.
    // A member without an explicit register still has index 0 here, so for it this tests the size
    // only.
    for (const MemberLayout& m : members) {
        uint64_t end = uint64_t(m.registerIndex) + m.registerCount;
        if ((m.hasExplicit || m.active) && end > uint64_t(profile.floatRegisters)) {
            error(format("%s: error: constants need %llu registers, %s allows %d", where(facts, m.name).c_str(),
                         static_cast<unsigned long long>(end), profile.name, profile.floatRegisters));
            return false;
        }
    }
    // Constants that fit one by one may still exceed the profile together, so the total needs its
    // own check.
    uint64_t total = assignRegisters(members);
    if (total > uint64_t(profile.floatRegisters)) {
        // Named at the constant that ends last.
        std::string last;
        for (const MemberLayout& m : members)
            if ((m.hasExplicit || m.active) && uint64_t(m.registerIndex) + m.registerCount == total)
                last = m.name;
        error(format("%s: error: constants need %llu registers, %s allows %d", where(facts, last).c_str(),
                     static_cast<unsigned long long>(total), profile.name, profile.floatRegisters));
        return false;
    }
    // Unread members sit beyond the array; nothing reads them, and the module sizes it.
    uint32_t spare = uint32_t(total);
    // Each member gets an offset, as the flattened array is indexed by offset / 16 and that index
    // has to equal the register. With a total of 6, an unread matrix of 4 registers goes to offset
    // 96, past what the blob declares. The offsets must be set before the block is flattened.
    for (MemberLayout& m : members) {
        bool placed = m.hasExplicit || m.active;
        uint32_t reg = placed ? m.registerIndex : spare;
        if (!placed)
            spare += m.registerCount;
        spvc_compiler_set_member_decoration(compiler, global.base_type_id, m.index, SpvDecorationOffset, reg * 16);
        if (placed) {
            m.record.registerIndex = m.registerIndex;
            // The "$" marks a constant that was a uniform parameter of the entry point. Only the
            // record is renamed; facts are looked up by the plain name.
            if (facts.entryUniforms.count(m.record.name))
                m.record.name = "$" + m.record.name;
            m_out.constants.push_back(m.record);
        }
    }
    m_out.registerCount = uint32_t(total);
    if (spvc_compiler_flatten_buffer_block(compiler, global.id) != SPVC_SUCCESS)
        return crossFailed("cannot flatten the constants");
    // A flattened block is declared under its type's name.
    std::string name = std::string(prefix) + "_c";
    spvc_compiler_set_name(compiler, global.id, name.c_str());
    spvc_compiler_set_name(compiler, global.base_type_id, name.c_str());
    return true;
}

bool Compilation::bindSamplers(spvc_compiler compiler, spvc_resources resources, const AstFacts& facts,
                               const char* prefix)
{
    const ShaderProfile& profile = *m_request.profile;
    Resources samplers = resourcesOf(resources, SPVC_RESOURCE_TYPE_SAMPLED_IMAGE);
    // The stages taken so far. A stage can hold one sampler only, and both the GLSL name and the
    // sampler record depend on that.
    std::set<uint32_t> stages;
    for (size_t i = 0; i < samplers.count; ++i) {
        const spvc_reflected_resource& s = samplers.list[i];
        uint32_t stage = spvc_compiler_get_decoration(compiler, s.id, SpvDecorationBinding);
        if (stage >= uint32_t(profile.samplers)) {
            error(format("%s: error: sampler %s needs stage %u, %s allows %d", where(facts, s.name).c_str(), s.name,
                         stage,
                         profile.name, profile.samplers));
            return false;
        }
        if (!stages.insert(stage).second) {
            error(format("%s: error: sampler %s: stage %u is taken", where(facts, s.name).c_str(), s.name, stage));
            return false;
        }
        // A sampler is listed twice: here in the constant table, where it can be found by name,
        // and in the sampler list with its stage and kind. The "$" follows the same rule as for
        // float constants.
        d3d9::ShaderConstantRecord r;
        r.name = facts.entryUniforms.count(s.name) ? std::string("$") + s.name : std::string(s.name);
        r.registerSet = RegisterSet::Sampler;
        r.registerIndex = stage;
        r.registerCount = 1;
        r.parameterClass = ParameterClass::Object;
        r.rows = 1;
        r.columns = 1;
        r.elements = 1;
        d3d9::ShaderSamplerRecord sampler;
        sampler.stage = stage;
        switch (spvc_type_get_image_dimension(spvc_compiler_get_type_handle(compiler, s.type_id))) {
        case SpvDim2D:
            r.parameterType = ParameterType::Sampler2D;
            sampler.kind = d3d9::SamplerKind::Texture2D;
            break;
        case SpvDim3D:
            r.parameterType = ParameterType::Sampler3D;
            sampler.kind = d3d9::SamplerKind::Volume;
            break;
        case SpvDimCube:
            r.parameterType = ParameterType::SamplerCube;
            sampler.kind = d3d9::SamplerKind::Cube;
            break;
        default:
            error(format("%s: error: sampler %s: only sampler2D, sampler3D and samplerCUBE are supported",
                         where(facts, s.name).c_str(),
                         s.name));
            return false;
        }
        m_out.constants.push_back(r);
        m_out.samplers.push_back(sampler);
        // rewriteBody drops the declaration by this name, since the module declares the samplers
        // itself.
        spvc_compiler_set_name(compiler, s.id, format("%s_s%u", prefix, stage).c_str());
    }
    return true;
}

} // namespace d3dx9
