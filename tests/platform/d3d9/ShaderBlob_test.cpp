/*
 * Checks the serialized form of a compiled shader by writing a blob, damaging its fields or its
 * bytes, and reading it back. pixelBlob supplies the valid starting point, read reduces a decode
 * to its result code, and reseal repairs the size and checksum of an edited buffer so that the
 * reader's other checks are reached. Faults in fields go in before writeShaderBlob, faults in
 * bytes after it. The last test covers the spelling of semantic names and needs no blob.
 */
#include "platform/d3d9/ShaderBlob.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

using namespace d3d9;

namespace {

// The blob must be valid throughout, because the fault cases change one thing and blame the
// refusal on it. The float registers fit exactly: g_color takes register 0 and g_matrix registers
// 1 to 4, which makes registerCount 5.
ShaderBlob pixelBlob()
{
    ShaderBlob b;
    b.stage = ShaderStage::Pixel;
    b.profile = psVersion(3, 0);
    b.registerCount = 5;
    b.constants.push_back({"g_color", RegisterSet::Float4, 0, 1, ParameterClass::Vector, ParameterType::Float, 1, 4, 1});
    b.constants.push_back({"g_matrix", RegisterSet::Float4, 1, 4, ParameterClass::MatrixRows, ParameterType::Float, 4, 4, 1});
    b.constants.push_back({"g_diffuseMap", RegisterSet::Sampler, 2, 1, ParameterClass::Object, ParameterType::Sampler2D, 1, 1, 1});
    b.samplers.push_back({2, SamplerKind::Texture2D});
    b.samplers.push_back({5, SamplerKind::Cube});
    b.inputs.push_back({DeclUsage::TexCoord, 0, 2});
    b.inputs.push_back({ShaderUsage::VPos, 0, 2});
    b.outputs.push_back({DeclUsage::Color, 0, 4});
    b.body = "void dx9_main() { dx9_out_COLOR0 = ps_c[0] * texture(ps_s2, dx9_in_TEXCOORD0.xy); }";
    return b;
}

// Rewrites the size and the trailer after a byte-level change, so that the structural checks,
// not the checksum, must refuse it.
void reseal(std::vector<uint8_t>& bytes)
{
    // The size at offset 16 lies within the hashed bytes, so it is written before the hash is
    // taken. The low byte goes first: 0x0123 is stored as 23 01 00 00. The buffer must hold at
    // least the 20 bytes up to the end of this field.
    uint32_t size = uint32_t(bytes.size());
    for (int i = 0; i < 4; ++i)
        bytes[16 + i] = uint8_t(size >> (8 * i));
    // The hash covers everything but the last four bytes, which then receive it.
    uint32_t hash = fnv1a32(bytes.data(), bytes.size() - 4);
    for (int i = 0; i < 4; ++i)
        bytes[bytes.size() - 4 + i] = uint8_t(hash >> (8 * i));
}

HResult read(const std::vector<uint8_t>& bytes)
{
    ShaderBlob out;
    return readShaderBlob(bytes.data(), bytes.size(), out);
}

} // namespace

TEST(ShaderBlob, RoundTripKeepsEveryField)
{
    ShaderBlob in = pixelBlob();
    std::vector<uint8_t> bytes = writeShaderBlob(in);
    ASSERT_EQ(0, std::memcmp(bytes.data(), "DX9B", 4));
    ShaderBlob out;
    std::string error;
    ASSERT_EQ(D3D_OK, readShaderBlob(bytes.data(), bytes.size(), out, &error)) << error;
    EXPECT_EQ(in.stage, out.stage);
    EXPECT_EQ(in.profile, out.profile);
    EXPECT_EQ(in.registerCount, out.registerCount);
    // The size checks are fatal because the lines after them index into the vectors.
    ASSERT_EQ(3u, out.constants.size());
    EXPECT_EQ("g_matrix", out.constants[1].name);
    EXPECT_EQ(1u, out.constants[1].registerIndex);
    EXPECT_EQ(4u, out.constants[1].registerCount);
    EXPECT_EQ(uint32_t(ParameterClass::MatrixRows), out.constants[1].parameterClass);
    EXPECT_EQ(uint32_t(ParameterType::Sampler2D), out.constants[2].parameterType);
    ASSERT_EQ(2u, out.samplers.size());
    EXPECT_EQ(5u, out.samplers[1].stage);
    EXPECT_EQ(uint32_t(SamplerKind::Cube), out.samplers[1].kind);
    ASSERT_EQ(2u, out.inputs.size());
    EXPECT_EQ(uint32_t(ShaderUsage::VPos), out.inputs[1].usage);
    EXPECT_EQ(2u, out.inputs[0].components);
    ASSERT_EQ(1u, out.outputs.size());
    EXPECT_EQ(in.body, out.body);

}

TEST(ShaderBlob, EveryPrefixAndEveryFlippedByteIsRefused)
{
    std::vector<uint8_t> bytes = writeShaderBlob(pixelBlob());
    // The loop stops short of the full size, so the longest prefix lacks just the last byte. With
    // n at 0 the pointer is valid but there is nothing to read.
    for (size_t n = 0; n < bytes.size(); ++n) {
        ShaderBlob out;
        ASSERT_EQ(D3DERR_INVALIDCALL, readShaderBlob(bytes.data(), n, out)) << "prefix " << n;
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::vector<uint8_t> copy = bytes;
        // One flipped bit is enough: an FNV-1a step is reversible for a given byte, so a single
        // changed byte cannot leave the hash as it was. A flip in the trailer changes the stored
        // hash instead.
        copy[i] ^= 0x10;
        ASSERT_EQ(D3DERR_INVALIDCALL, read(copy)) << "byte " << i;
    }
    ShaderBlob out;
    EXPECT_EQ(D3DERR_INVALIDCALL, readShaderBlob(nullptr, 100, out));
}

TEST(ShaderBlob, StructuralFaultsAreRefusedEvenWithAValidTrailer)
{
    struct Case {
        const char* name;
        std::function<void(ShaderBlob&)> change;
    };
    // Each change breaks one rule of the valid blob. Giving g_matrix 5 registers from register 1
    // needs 6 where the blob has 5, and moving the second sampler to stage 2 collides with the
    // first. VPOS is accepted as an input by the round trip, so its refusal here is about the
    // direction.
    const Case cases[] = {
        {"unknown stage", [](ShaderBlob& b) { b.stage = 3; }},
        {"vertex profile on a pixel shader", [](ShaderBlob& b) { b.profile = vsVersion(3, 0); }},
        {"vertex stage with a pixel profile", [](ShaderBlob& b) { b.stage = ShaderStage::Vertex; }},
        {"registers beyond the pixel file", [](ShaderBlob& b) { b.registerCount = 225; }},
        {"constant beyond the register count", [](ShaderBlob& b) { b.constants[1].registerCount = 5; }},
        {"bool register set", [](ShaderBlob& b) { b.constants[0].registerSet = RegisterSet::Bool; }},
        {"sampler constant beyond the stages", [](ShaderBlob& b) { b.constants[2].registerIndex = 16; }},
        {"sampler stage 16", [](ShaderBlob& b) { b.samplers[0].stage = 16; }},
        {"unknown sampler kind", [](ShaderBlob& b) { b.samplers[0].kind = 4; }},
        {"repeated sampler stage", [](ShaderBlob& b) { b.samplers[1].stage = 2; }},
        {"unknown usage", [](ShaderBlob& b) { b.inputs[0].usage = 9; }},
        {"no components", [](ShaderBlob& b) { b.inputs[0].components = 0; }},
        {"five components", [](ShaderBlob& b) { b.outputs[0].components = 5; }},
        {"repeated semantic", [](ShaderBlob& b) { b.inputs.push_back(b.inputs[0]); }},
        {"VPOS as an output", [](ShaderBlob& b) { b.outputs.push_back({ShaderUsage::VPos, 0, 2}); }},
        {"zero byte in the body", [](ShaderBlob& b) { b.body.push_back('\0'); }},
    };
    for (const Case& c : cases) {
        ShaderBlob b = pixelBlob();
        // The change is made before writing, so the size and checksum are computed over the faulty
        // content and match it.
        c.change(b);
        EXPECT_EQ(D3DERR_INVALIDCALL, read(writeShaderBlob(b))) << c.name;
    }
    // A default blob reads back as a valid vertex shader once its register count is in range, so
    // 257 and 256 test both sides of the limit.
    ShaderBlob vertex;
    vertex.registerCount = 257;
    EXPECT_EQ(D3DERR_INVALIDCALL, read(writeShaderBlob(vertex))) << "registers beyond the vertex file";
    vertex.registerCount = 256;
    EXPECT_EQ(D3D_OK, read(writeShaderBlob(vertex)));
}

TEST(ShaderBlob, HugeCountsAndTrailingBytesAreRefused)
{
    std::vector<uint8_t> bytes = writeShaderBlob(pixelBlob());
    // The 24-byte header, then the constant count at 24 and the first constant's name length at 28.
    for (size_t at : {24, 28}) {
        std::vector<uint8_t> huge = bytes;
        // Three of the four bytes become 0xFF, which turns the count of 3, or the name length of
        // 7, into more than sixteen million. The reader has to compare such a number with the
        // bytes that remain.
        huge[at] = huge[at + 1] = huge[at + 2] = 0xFF;
        reseal(huge);
        EXPECT_EQ(D3DERR_INVALIDCALL, read(huge)) << at;
    }
    // The previous versions (the second kept a cache's origin) and a later one.
    for (uint8_t other : {1, 2, 4}) {
        std::vector<uint8_t> version = bytes;
        version[4] = other;
        reseal(version);
        EXPECT_EQ(D3DERR_INVALIDCALL, read(version)) << int(other);
    }
    std::vector<uint8_t> extra = bytes;
    // The new byte goes between the body and the trailer. After reseal the size and hash agree
    // with it, so what gives it away is that the fields end before the trailer starts.
    extra.insert(extra.end() - 4, 0x00);
    reseal(extra);
    EXPECT_EQ(D3DERR_INVALIDCALL, read(extra));
}

TEST(ShaderBlob, ResealedMutationsNeverReadOutOfBounds)
{
    std::vector<uint8_t> valid = writeShaderBlob(pixelBlob());
    // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    for (int i = 0; i < 2000; ++i) {
        std::vector<uint8_t> bytes = valid;
        for (int c = 0; c < 3; ++c) {
            static const uint8_t edges[] = {0x00, 0x01, 0x7f, 0x80, 0xfe, 0xff};
            // The index runs from 4 to size - 5, which leaves out the magic and the trailer. Half
            // of the values come from the edges, where counts and lengths tend to go wrong.
            bytes[4 + random() % (bytes.size() - 8)] = random() % 2 ? edges[random() % 6] : uint8_t(random());
        }
        reseal(bytes);
        // The result is ignored because a changed blob may still be valid, for instance with
        // another letter in a name. The test is that the read returns at all, and a memory checker
        // makes it stricter.
        read(bytes);
    }
}

TEST(ShaderBlob, SemanticNames)
{
    EXPECT_EQ("POSITION0", semanticName(DeclUsage::Position, 0));
    EXPECT_EQ("TEXCOORD3", semanticName(DeclUsage::TexCoord, 3));
    EXPECT_EQ("COLOR1", semanticName(DeclUsage::Color, 1));
    EXPECT_EQ("DEPTH0", semanticName(DeclUsage::Depth, 0));
    EXPECT_EQ("VPOS", semanticName(ShaderUsage::VPos, 0));
    EXPECT_EQ("VFACE", semanticName(ShaderUsage::VFace, 0));
    // An unknown usage gives an empty name, not an error.
    EXPECT_EQ("", semanticName(9, 0));
}
