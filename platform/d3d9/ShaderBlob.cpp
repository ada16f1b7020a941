/*
 * Turns a shader description into bytes and parses such bytes back, refusing inconsistent input.
 * Writing appends the fields in order, patches the total size into the header and ends with a hash
 * of everything before it. Reading checks the header, size and hash first, then walks the tables
 * through a reader that keeps its first error. The result is built in a local blob and reaches the
 * caller only when every check has passed. Nothing in the bytes names a field, so the writer and
 * the reader must keep the same order and widths.
 */
#include "platform/d3d9/ShaderBlob.h"

#include "platform/ByteCodec.h"

#include <cstring>
#include <set>
#include <utility>

namespace d3d9 {

namespace {

constexpr uint32_t MaxSemantics = 32;
constexpr uint32_t MaxSemanticIndex = 15;

using Writer = platform::ByteWriter<std::vector<uint8_t>>;

// The codec's reader, whose first failure names what was being read.
class Reader {
public:
    Reader(const uint8_t* data, size_t bytes) : m_in(data, bytes) {}

    // The failure path runs only when the codec answers false, and it returns false itself, so
    // callers can chain reads with || and stop at the first failure.
    bool u32(uint32_t& value, const char* what) { return m_in.u32(value) || failed(what); }
    bool string(std::string& text, const char* what) { return m_in.string(text) || failed(what); }
    // A count of records of at least minRecordBytes each, checked against what remains.
    bool count(uint32_t& value, uint32_t minRecordBytes, uint32_t limit, const char* what)
    {
        return m_in.count(value, minRecordBytes, limit) || failed(what);
    }
    bool fail(const std::string& why)
    {
        // Later failures do not replace the first reason, which is the one nearest the cause.
        if (m_error.empty())
            m_error = why;
        m_in.fail(platform::ByteFault::Cut);
        return false;
    }
    size_t left() const { return m_in.left(); }
    const std::string& error() const { return m_error; }

private:
    bool failed(const char* what)
    {
        // The fault is read before fail() hands the codec a Cut of its own, so the message tells
        // the original cause.
        switch (m_in.fault()) {
        case platform::ByteFault::LengthBeyond:
            return fail(std::string("length of ") + what + " beyond the end");
        case platform::ByteFault::TooMany:
            return fail(std::string("too many ") + what);
        case platform::ByteFault::CountBeyond:
            return fail(std::string("count of ") + what + " beyond the end");
        default:
            return fail(std::string("truncated at ") + what);
        }
    }

    platform::ByteReader m_in;
    std::string m_error;
};

// Each record takes 12 bytes, the minimum that readSemantics passes to count(). A field added here
// must change that figure too.
void writeSemantics(Writer& w, const std::vector<ShaderSemanticRecord>& list)
{
    w.u32(uint32_t(list.size()));
    for (const ShaderSemanticRecord& s : list) {
        w.u32(s.usage);
        w.u32(s.index);
        w.u32(s.components);
    }
}

// VPOS and VFACE are accepted only as pixel shader inputs. Any other usage is known when
// semanticName has a name for it, so a usage added there is accepted here as well.
bool knownUsage(uint32_t usage, uint32_t stage, bool input)
{
    if (usage == ShaderUsage::VPos || usage == ShaderUsage::VFace)
        return stage == ShaderStage::Pixel && input;
    return !semanticName(usage, 0).empty();
}

bool readSemantics(Reader& r, uint32_t stage, bool input, std::vector<ShaderSemanticRecord>& list)
{
    const char* what = input ? "inputs" : "outputs";
    uint32_t n = 0;
    // The count is bounded before the resize below, so a corrupt count cannot ask for a huge
    // allocation: at most 32 records, and no more than the remaining bytes can hold at 12 each.
    if (!r.count(n, 12, MaxSemantics, what))
        return false;
    std::set<std::pair<uint32_t, uint32_t>> seen;
    list.resize(n);
    for (ShaderSemanticRecord& s : list) {
        if (!r.u32(s.usage, what) || !r.u32(s.index, what) || !r.u32(s.components, what))
            return false;
        if (!knownUsage(s.usage, stage, input))
            return r.fail(std::string("unknown usage in ") + what);
        if (s.index > MaxSemanticIndex)
            return r.fail(std::string("usage index out of range in ") + what);
        if (s.components < 1 || s.components > 4)
            return r.fail(std::string("component count out of range in ") + what);
        // The pair of usage and index must be unique, because it becomes a GLSL variable name.
        // TEXCOORD0 and TEXCOORD1 may stand together, but a second TEXCOORD0 would declare the
        // same global twice.
        if (!seen.insert({s.usage, s.index}).second)
            return r.fail(std::string("repeated semantic in ") + what);
    }
    return true;
}

// The high word of the token gives the stage and bits 8 to 15 the major version. 0xFFFE0300 has
// the vertex prefix and major 3, so it passes for a vertex shader and fails for a pixel shader.
// The low byte, the minor version, is not looked at.
bool profileMatches(uint32_t stage, uint32_t profile)
{
    uint32_t prefix = stage == ShaderStage::Vertex ? 0xFFFE0000u : 0xFFFF0000u;
    uint32_t major = (profile >> 8) & 0xFF;
    return (profile & 0xFFFF0000u) == prefix && major >= 2 && major <= 3;
}

} // namespace

// The byte is mixed in before the multiplication, which is what makes this FNV-1a and not FNV-1.
// The product wraps modulo 2^32, and empty input gives the starting value.
uint32_t fnv1a32(const void* data, size_t bytes)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < bytes; ++i) {
        hash ^= p[i];
        hash *= 16777619u;
    }
    return hash;
}

// The result becomes part of GLSL identifiers, so the spelling must match what shader bodies use.
// VPOS and VFACE ignore the index, and the empty string doubles as the answer that a usage is
// unknown.
std::string semanticName(uint32_t usage, uint32_t index)
{
    const char* base = nullptr;
    switch (usage) {
    case DeclUsage::Position: base = "POSITION"; break;
    case DeclUsage::BlendWeight: base = "BLENDWEIGHT"; break;
    case DeclUsage::BlendIndices: base = "BLENDINDICES"; break;
    case DeclUsage::Normal: base = "NORMAL"; break;
    case DeclUsage::PSize: base = "PSIZE"; break;
    case DeclUsage::TexCoord: base = "TEXCOORD"; break;
    case DeclUsage::Tangent: base = "TANGENT"; break;
    case DeclUsage::Binormal: base = "BINORMAL"; break;
    case DeclUsage::Color: base = "COLOR"; break;
    case DeclUsage::Fog: base = "FOG"; break;
    case DeclUsage::Depth: base = "DEPTH"; break;
    case ShaderUsage::VPos: return "VPOS";
    case ShaderUsage::VFace: return "VFACE";
    default: return std::string();
    }
    return base + std::to_string(index);
}

std::vector<uint8_t> writeShaderBlob(const ShaderBlob& blob)
{
    Writer w;
    w.raw(ShaderBlobMagic, sizeof ShaderBlobMagic);
    w.u32(ShaderBlobVersion);
    w.u32(blob.stage);
    w.u32(blob.profile);
    // The total is not known yet, so a zero holds its place and its offset is kept for the patch
    // at the end.
    size_t sizeAt = w.size();
    w.u32(0);
    w.u32(blob.registerCount);
    w.u32(uint32_t(blob.constants.size()));
    for (const ShaderConstantRecord& c : blob.constants) {
        w.string(c.name);
        w.u32(c.registerSet);
        w.u32(c.registerIndex);
        w.u32(c.registerCount);
        w.u32(c.parameterClass);
        w.u32(c.parameterType);
        w.u32(c.rows);
        w.u32(c.columns);
        w.u32(c.elements);
    }
    w.u32(uint32_t(blob.samplers.size()));
    for (const ShaderSamplerRecord& s : blob.samplers) {
        w.u32(s.stage);
        w.u32(s.kind);
    }
    writeSemantics(w, blob.inputs);
    writeSemantics(w, blob.outputs);
    w.string(blob.body);
    // The 4 counts the trailer, which is not written yet. The patch must come before the hash,
    // since the hash covers the size field too.
    w.patchU32(sizeAt, uint32_t(w.size() + 4));
    w.u32(fnv1a32(w.bytes().data(), w.size()));
    return std::move(w.bytes());
}

// On failure blob is left as it was, and error, when given, receives the reason with a common
// prefix.
HResult readShaderBlob(const void* data, size_t bytes, ShaderBlob& blob, std::string* error)
{
    auto invalid = [&](const std::string& why) {
        if (error)
            *error = "compiled shader: " + why;
        return D3DERR_INVALIDCALL;
    };
    if (!data)
        return invalid("no data");
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Magic, five header fields and the trailer make 28 bytes. This check must come first: without
    // it, bytes - 4 and bytes - 8 below could wrap around.
    if (bytes < 4 + 4 * 5 + 4)
        return invalid("truncated header");
    if (std::memcmp(p, ShaderBlobMagic, 4) != 0)
        return invalid("bad magic");
    uint32_t stored = 0;
    // The trailer is read from the end of the data, apart from the sequential reader, so that the
    // hash can be checked before the tables are parsed.
    platform::ByteReader(p + bytes - 4, 4).u32(stored);

    // The reader sees only what lies between the magic and the trailer, 8 bytes less than the
    // whole. A body that ends exactly at the trailer therefore leaves nothing unread.
    Reader r(p + 4, bytes - 8);
    uint32_t version = 0, totalSize = 0;
    ShaderBlob out;
    if (!r.u32(version, "version") || !r.u32(out.stage, "stage") || !r.u32(out.profile, "profile") ||
        !r.u32(totalSize, "size") || !r.u32(out.registerCount, "register count"))
        return invalid(r.error());
    if (version != ShaderBlobVersion)
        return invalid("unsupported version");
    if (out.stage != ShaderStage::Vertex && out.stage != ShaderStage::Pixel)
        return invalid("unknown stage");
    if (!profileMatches(out.stage, out.profile))
        return invalid("profile does not match the stage");
    if (totalSize != bytes)
        return invalid("size does not match");
    // The hash covers everything but its own four bytes, as on the writing side.
    if (fnv1a32(p, bytes - 4) != stored)
        return invalid("checksum mismatch");

    const bool vertex = out.stage == ShaderStage::Vertex;
    // From here the limits depend on the stage: the size of its register file and its number of
    // sampler stages.
    const uint32_t fileSize = vertex ? VertexShaderRegisterCount : PixelShaderRegisterCount;
    const uint32_t samplerStages = vertex ? VertexSamplerCount : PixelSamplerCount;
    if (out.registerCount > fileSize)
        return invalid("register count beyond the register file");

    uint32_t n = 0;
    // The smallest record is an empty name, 4 bytes of length, plus eight fields of 4 bytes: 36
    // bytes.
    if (!r.count(n, 4 + 8 * 4, 4096, "constants"))
        return invalid(r.error());
    out.constants.resize(n);
    for (ShaderConstantRecord& c : out.constants) {
        if (!r.string(c.name, "constant name") || !r.u32(c.registerSet, "constant") ||
            !r.u32(c.registerIndex, "constant") || !r.u32(c.registerCount, "constant") ||
            !r.u32(c.parameterClass, "constant") || !r.u32(c.parameterType, "constant") ||
            !r.u32(c.rows, "constant") || !r.u32(c.columns, "constant") || !r.u32(c.elements, "constant"))
            return invalid(r.error());
        // The sum is taken in 64 bits. Index 0xFFFFFFFF with count 1 would wrap to 0 in 32 bits
        // and pass the range checks below.
        uint64_t end = uint64_t(c.registerIndex) + c.registerCount;
        if (c.registerSet == RegisterSet::Float4) {
            // The bound is the shader's own register count, not the whole register file, because
            // the uniform array in the GLSL text is declared with just that many elements.
            if (end > out.registerCount)
                return invalid("constant \"" + c.name + "\" beyond the register count");
        } else if (c.registerSet == RegisterSet::Sampler) {
            if (end > samplerStages)
                return invalid("sampler constant \"" + c.name + "\" beyond the sampler stages");
        } else {
            return invalid("constant \"" + c.name + "\" in an unsupported register set");
        }
        if (c.parameterClass > ParameterClass::Struct || c.rows > 4 || c.columns > 4)
            return invalid("constant \"" + c.name + "\" of an unknown shape");
    }

    // A stage can appear only once, so there can be no more samplers than stages. Each record is
    // two fields, 8 bytes.
    if (!r.count(n, 8, samplerStages, "samplers"))
        return invalid(r.error());
    out.samplers.resize(n);
    std::set<uint32_t> stages;
    for (ShaderSamplerRecord& s : out.samplers) {
        if (!r.u32(s.stage, "sampler") || !r.u32(s.kind, "sampler"))
            return invalid(r.error());
        if (s.stage >= samplerStages)
            return invalid("sampler stage out of range");
        if (s.kind < SamplerKind::Texture2D || s.kind > SamplerKind::Volume)
            return invalid("unknown sampler kind");
        // Each stage gives one uniform named after its number, so a repeated stage would be
        // declared twice.
        if (!stages.insert(s.stage).second)
            return invalid("repeated sampler stage");
    }

    if (!readSemantics(r, out.stage, true, out.inputs) || !readSemantics(r, out.stage, false, out.outputs))
        return invalid(r.error());
    if (!r.string(out.body, "body"))
        return invalid(r.error());
    if (r.left() != 0)
        return invalid("bytes after the body");
    // The body is GLSL text, and a zero byte would end it early wherever it is handled as a C
    // string.
    if (out.body.find('\0') != std::string::npos)
        return invalid("body holds a zero byte");

    // This is the only place where the caller's blob changes.
    blob = std::move(out);
    return D3D_OK;
}

} // namespace d3d9
