// Writes the seed corpora of the fuzz targets with the project's own writers:
//   make_fuzz_seeds DIR   (DIR/archive, DIR/config, DIR/stream, DIR/image, DIR/mesh, DIR/anim, DIR/dds,
//   DIR/truetype, DIR/ivf, DIR/hlsl_blob, DIR/hlsl_compile, DIR/records)
//   make_fuzz_seeds --hlsl-sources DIR   (DIR/hlsl_compile only: the fuzz build writes these from
//   data/shaders/d3d9 each time the shaders change, so they never age beside them)
#include "core/src/ByteArrayOutputStream"
#include "core/src/Cipher"
#include "core/src/Compression"
#include "core/src/ConfigDocument"
#include "core/src/Image"
#include "core/src/ScopedPtr"
#include "engine/assets/DDSFormat.h"
#include "engine/assets/Mesh.h"
#include "core/src/DerivedRecord"
#include "platform/d3d9/ShaderBlob.h"
#include "platform/shaderhelper/CompilerProtocol.h"
#include "support/AnimWriter.h"
#include "support/DdsBuilder.h"
#include "support/IvfWriter.h"
#include "support/TrueTypeBuilder.h"
#include "tools/mkdla2/Dla2Writer.h"

#include <FreeImage.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Set by main before the writers run; path puts it in front of the names they pass.
std::string g_root;

// Also creates the missing parent folders, so a writer can open the result at once: with DIR as
// "out", "archive/x" gives "out/archive/x" and makes out/archive.
std::string path(const std::string& relative)
{
    std::string full = g_root + "/" + relative;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    return full;
}

// Binary mode keeps newline bytes in the seeds from being translated. The stream is a temporary,
// so the file is flushed and closed by the end of the statement.
void writeBytes(const std::string& relative, const void* data, size_t size)
{
    std::ofstream(path(relative), std::ios::binary).write(static_cast<const char*>(data), std::streamsize(size));
}

void writeBytes(const std::string& relative, const std::string& bytes)
{
    writeBytes(relative, bytes.data(), bytes.size());
}

// The entry names must stay those the archive target opens, "a.txt" and "b/c.txt", or the seeds
// would exercise little beyond the index. The first archive goes through the stream writer, which
// is told its count of 2 up front; the second is assembled by hand, because its entries are
// enciphered between packing and indexing.
void archive()
{
    FILE* out = fopen(path("archive/two-entries.dla2").c_str(), "wb");
    mkdla2::StreamWriter writer(out, 2);
    writer.add("a.txt", "plain text");
    writer.add("b/c.txt", std::string(200, 'c'));
    writer.finish();
    fclose(out);

    // The memory-mapped reader deciphers with the fuzz target's key before it inflates.
    std::vector<mkdla2::PackedEntry> entries = {mkdla2::packEntry("a.txt", std::string(300, 'a')),
                                                mkdla2::packEntry("b/c.txt", "sealed")};
    std::string sealed;
    mkdla2::appendHeader(sealed, core::kArchiveMagic, int32_t(entries.size()));
    // The first entry starts where the header and a two-entry index end; each later one starts
    // where the stored bytes of the one before it end.
    uint32_t offset = uint32_t(mkdla2::dataStart(int64_t(entries.size())));
    for (mkdla2::PackedEntry& entry : entries) {
        // Enciphers in place and keeps the length, so the offsets worked out from stored.size()
        // hold. The key must match the one the archive target gives to setKey.
        core::encrypt(entry.stored.data(), &entry.stored[0], int(entry.stored.size()), "0123456789abcdef", 16);
        entry.record.flags |= core::ArchiveEntry::Enciphered;
        entry.record.offset = offset;
        offset += uint32_t(entry.stored.size());
        // The record goes into the index as it stands now, so its flag and offset have to be set
        // first.
        mkdla2::appendIndexEntry(sealed, entry.record);
    }
    // A second pass, since the index comes before the data. It must keep the order of the first
    // pass, which the offsets assume.
    for (const mkdla2::PackedEntry& entry : entries)
        sealed += entry.stored;
    writeBytes("archive/enciphered.dla2", sealed);
}

// "name", "flag" and "v" are what the configuration target's getters ask for, with matching types,
// so this seed takes them past their defaults. The other values and the nested and empty blocks
// are there for the parser.
void config()
{
    core::ConfigDocument document;
    core::ConfigBlock* root = document.getRoot();
    root->setString("name", "wall");
    root->setBool("flag", true);
    root->setDouble("scale", -0.5);
    root->setVec3("v", core::Vec3(1, 2, 3));
    core::ConfigBlock* block = root->addBlock("mip");
    block->setInt("levels", 4);
    block->addBlock("empty");
    document.save(path("config/settings.cfg").c_str());
}

// One read of every kind, in the order of the fuzz target's operation numbers.
core::Array<uint8_t> typedValues(core::ByteOrder order)
{
    core::ByteArrayOutputStream out(order);
    // Each call of next writes one operation number and moves on, so the order of the lines below
    // is the numbering: writeInt8 follows 0, writeUInt16 follows 1, and the last call writes 19
    // with no operand after it. A line put in the middle would shift the numbers of those after
    // it.
    int op = 0;
    auto next = [&] { out.writeUInt8(uint8_t(op++)); };
    next(); out.writeInt8(-3);
    next(); out.writeUInt16(0xbeef);
    next(); out.writeInt16(-2);
    next(); out.writeUInt32(0xdeadbeef);
    next(); out.writeInt32(-7);
    next(); out.writeFloat(1.5f);
    next(); out.writeDouble(-2.25);
    next(); out.writeBool(true);
    next(); out.writeString("text");
    next(); out.writeVec2(core::Vec2(1, 2));
    next(); out.writeVec3(core::Vec3(1, 2, 3));
    next(); out.writeVec4(core::Vec4(1, 2, 3, 4));
    next(); out.writeMat3(core::Mat3());
    next(); out.writeMat4x3(core::Mat4x3());
    next(); out.writeMat4(core::Mat4());
    next(); out.writeQuat(core::Quat());
    next(); out.writeUInt8(2); out.writeUInt16(0);
    next(); out.writeUInt8(1);
    next(); out.writeUInt8(3); out.write("abc", 3);
    next();
    return out.getData();
}

// A seed's first byte is its mode: 0 to 3 for the four names in their order, 4 for the compressed
// one. The typed values follow it.
void stream()
{
    const char* names[] = {"stream/memory-little", "stream/memory-big", "stream/file-little", "stream/file-big"};
    for (uint8_t mode = 0; mode < 4; ++mode) {
        // The low bit of the mode picks the byte order, so modes 1 and 3 are big-endian, in step
        // with the names.
        core::Array<uint8_t> bytes = typedValues(mode & 1 ? core::ByteOrder::BigEndian : core::ByteOrder::LittleEndian);
        std::string seed(1, char(mode));
        seed.append(reinterpret_cast<const char*>(bytes.data()), size_t(bytes.size()));
        writeBytes(names[mode], seed.data(), seed.size());
    }
    core::Array<uint8_t> bytes = typedValues(core::ByteOrder::LittleEndian);
    int length = 0;
    char* packed = core::compress(bytes.data(), bytes.size(), &length, 9);
    // The mode byte stays outside the compressed data, where it can be read before anything is
    // inflated.
    std::string seed(1, char(4));
    seed.append(packed, size_t(length));
    // compress hands over an array that the caller must free with delete[]; the seed has its own
    // copy by now.
    delete[] packed;
    writeBytes("stream/zlib", seed.data(), seed.size());
}

// A run-length TGA of 24-bit pixels whose packets cross the ends of its 3-pixel rows, as
// encoders write them: runs of 5 and 4, then a raw packet of 6.
std::string crossingRuns()
{
    // The explicit lengths, 18 here and 9 below, are needed because the bytes include zeros, at
    // which a plain C string would end. The packets give 5 + 4 + 6 = 15 pixels, five rows of 3:
    // the first run ends two pixels into the second row, and the raw packet spans the last two
    // rows.
    std::string out("\0\0\x0A\0\0\0\0\0\0\0\0\0\3\0\5\0\x18\0", 18);
    out += std::string("\x84\x10\x20\x30\x83\x90\x80\x00\x05", 9);
    for (int i = 0; i < 6; ++i)
        out += std::string{char(i), char(40 * i), char(255 - i)};
    return out;
}

// One seed for each decoder the engine hands pictures to: every format at the depths, palettes,
// compressions and orders the checked readers accept.
void image()
{
    core::Image picture(3, 2);
    // Walks the 3 x 2 picture row by row and gives each pixel its own colour and alpha: red runs
    // from 0 to 200 while green falls from 255 to 55, so nothing wraps.
    for (int i = 0; i < 6; ++i)
        picture.setPixel(i % 3, i / 3, core::Color(uint8_t(40 * i), uint8_t(255 - 40 * i), 7, uint8_t(100 + i)));
    picture.save(path("image/small.png").c_str(), true);
    picture.save(path("image/small.tga").c_str(), true);
    picture.save(path("image/small.bmp").c_str(), false);
    picture.save(path("image/small.jpg").c_str(), false);
    writeBytes("image/crossing-runs.tga", crossingRuns());

    // The library's own writers for the rest: 8 x 4, two colours a row.
    FIBITMAP* colour = FreeImage_Allocate(8, 4, 24);
    for (unsigned y = 0; y < 4; ++y) {
        // FreeImage keeps its rows bottom-up, so y = 0 is the lowest row of the picture. The
        // FI_RGBA indices follow the platform's channel order, and the step of 3 is one 24-bit
        // pixel.
        BYTE* row = FreeImage_GetScanLine(colour, int(y));
        for (unsigned x = 0; x < 8; ++x, row += 3) {
            row[FI_RGBA_RED] = BYTE(x < 4 ? 200 : 30);
            row[FI_RGBA_GREEN] = BYTE(60 * y);
            row[FI_RGBA_BLUE] = BYTE(x < 4 ? 10 : 250);
        }
    }
    FIBITMAP* alpha = FreeImage_ConvertTo32Bits(colour);
    FIBITMAP* mapped = FreeImage_ColorQuantize(colour, FIQ_WUQUANT);
    FIBITMAP* grey = FreeImage_ConvertToGreyscale(colour);
    FIBITMAP* high = FreeImage_ConvertTo16Bits565(colour);
    // Borrows its bitmap: several rows of the table share one, and the five are unloaded once,
    // after the loop.
    struct Seed
    {
        const char* name;
        FREE_IMAGE_FORMAT format;
        FIBITMAP* bitmap;
        int flags;
    };
    const Seed seeds[] = {
        {"image/runs32.tga", FIF_TARGA, alpha, TARGA_SAVE_RLE},
        {"image/runs24.tga", FIF_TARGA, colour, TARGA_SAVE_RLE},
        {"image/mapped-runs.tga", FIF_TARGA, mapped, TARGA_SAVE_RLE},
        {"image/grey-runs.tga", FIF_TARGA, grey, TARGA_SAVE_RLE},
        {"image/mapped.tga", FIF_TARGA, mapped, 0},
        {"image/high.tga", FIF_TARGA, high, 0},
        {"image/mapped.bmp", FIF_BMP, mapped, 0},
        {"image/grey.bmp", FIF_BMP, grey, 0},
        {"image/high.bmp", FIF_BMP, high, 0},
        {"image/alpha.bmp", FIF_BMP, alpha, 0},
        {"image/mapped.png", FIF_PNG, mapped, 0},
        {"image/grey.png", FIF_PNG, grey, 0},
        {"image/colour.png", FIF_PNG, colour, 0},
        {"image/progressive.jpg", FIF_JPEG, colour, JPEG_PROGRESSIVE},
        {"image/grey.jpg", FIF_JPEG, grey, 0},
    };
    // A conversion that gave null or a save that failed costs only that seed: it is reported and
    // the loop goes on.
    for (const Seed& seed : seeds) {
        if (!seed.bitmap || !FreeImage_Save(seed.format, seed.bitmap, path(seed.name).c_str(), seed.flags))
            fprintf(stderr, "make_fuzz_seeds: could not write %s\n", seed.name);
    }
    for (FIBITMAP* bitmap : {colour, alpha, mapped, grey, high})
        FreeImage_Unload(bitmap);
}

// Fixes the byte order to little-endian whatever the host, and gathers the mesh in memory so that
// it goes out through writeBytes like the other seeds.
void writeMesh(const std::string& relative, const engine::Mesh& mesh)
{
    core::ByteArrayOutputStream out(core::ByteOrder::LittleEndian);
    mesh.write(out);
    writeBytes(relative, out.getData().data(), size_t(out.getData().size()));
}

void mesh()
{
    core::ScopedPtr<engine::Mesh> tetrahedron(engine::Mesh::createTetrahedron());
    writeMesh("mesh/tetrahedron.mesh", *tetrahedron);

    // Every kind of slot the system fills, and segments of two primitives and materials.
    core::ScopedPtr<engine::Mesh> box(engine::Mesh::createBox(1, 2, 3));
    box->computeTangentVectors();
    const int n = box->getNumVertices();
    // setVertexArray gets a bare pointer and a component count, so these sizes must agree with the
    // calls below: 4 colour bytes, 2 bone indices and 2 weights a vertex. The two weights of 0.5
    // add up to 1, and the indices run 0, 1, 2, 0, so the first vertices have bones (0, 1), (2, 0)
    // and (1, 2).
    std::vector<uint8_t> colors(size_t(n) * 4, 0x80);
    std::vector<uint32_t> bones(size_t(n) * 2);
    std::vector<float> weights(size_t(n) * 2, 0.5f);
    for (int i = 0; i < n * 2; ++i)
        bones[size_t(i)] = uint32_t(i % 3);
    box->setVertexArray(engine::Mesh::Color, engine::UInt8, 4, colors.data());
    box->setVertexArray(engine::Mesh::BoneIndices, engine::UInt32, 2, bones.data());
    box->setVertexArray(engine::Mesh::BoneWeights, engine::Float, 2, weights.data());
    // Cuts the first segment short to make room for the second: 4 triangles of 3 indices end at
    // 12, where the line segment starts, and its 3 lines of 2 take indices 12 to 17.
    box->getSegments()[0].primitiveCount = 4;
    engine::MeshSegment& lines = box->addSegment();
    lines.material = engine::Material::getMaterialByName("stone");
    lines.primitive = engine::MeshSegment::Lines;
    lines.firstIndex = 12;
    lines.primitiveCount = 3;
    writeMesh("mesh/skinned-box.mesh", *box);
}

void anim()
{
    // A track with keys of every kind, one that only turns, and a clip of no tracks.
    testing_support::AnimWriter run;
    run.name = "run";
    run.framesPerSecond = 24;
    run.frameCount = 2;
    // Two keys a channel, matching the frame count of 2. The second rotation is a unit quaternion,
    // as 0.6 squared plus 0.8 squared is 1; changed values should keep that.
    testing_support::AnimTrackRecord root;
    root.node = "root";
    root.positions = {{0, 0, 0}, {0, 0, 1}};
    root.rotations = {{0, 0, 0, 1}, {0, 0.6f, 0, 0.8f}};
    root.scales = {{1, 1, 1}, {1, 1.5f, 1}};
    testing_support::AnimTrackRecord tail;
    tail.node = "tail";
    tail.rotations = {{0.6f, 0, 0, 0.8f}};
    // The list copies both records, so they have to be complete before this line.
    run.tracks = {root, tail};
    writeBytes("anim/run.anim", run.bytes());
    writeBytes("anim/empty.anim", testing_support::AnimWriter().bytes());
}

void ddsFiles()
{
    using testing_support::DdsBuilder;
    // The data size is that of the whole chain: levels of 16, 4 and 1 pixels at 4 bytes each make
    // 84.
    writeBytes("dds/argb-mips.dds", DdsBuilder(4, 4, 3).withData(84).bytes());
    writeBytes("dds/dxt5-volume.dds",
               DdsBuilder(8, 8, 4).withFourCC(DdsBuilder::fourCC("DXT5")).volume(2).withData(256).bytes());
    writeBytes("dds/dxt1-cube.dds",
               DdsBuilder(4, 4, 1).withFourCC(DdsBuilder::fourCC("DXT1")).cube().withData(8).bytes());
    // Two levels of 4 and 1 pixels at 8 bytes each make 40.
    writeBytes("dds/half-float.dds", DdsBuilder(2, 2, 2).withFourCC(::dds::kA16B16G16R16F).withData(40).bytes());
}

void trueType()
{
    writeBytes("truetype/box.ttf", testing_support::TrueTypeBuilder().bytes());
    // Few units per em and a glyph below the baseline and left of the pen.
    testing_support::TrueTypeBuilder coarse;
    // The glyph box is 12 by 18 units, taller than the 16 of the em, and its right edge at 10 lies
    // past the advance of 9, so it reaches over the next pen position.
    coarse.unitsPerEm = 16;
    coarse.xMin = -2;
    coarse.yMin = -4;
    coarse.xMax = 10;
    coarse.yMax = 14;
    coarse.advance = 9;
    coarse.firstCode = 'A';
    writeBytes("truetype/coarse.ttf", coarse.bytes());
}

void ivfFiles()
{
    // The writer and the pictures must be given the same size, here 32 x 16.
    testing_support::IvfWriter video(32, 16);
    video.encode(testing_support::flatPictures(32, 16, 3));
    // Both files come from this one string, so they differ only in the five bytes cut from the
    // end.
    const std::string bytes = video.bytes();
    writeBytes("ivf/three-frames.ivf", bytes);
    // Cut inside the last frame.
    writeBytes("ivf/truncated.ivf", bytes.substr(0, bytes.size() - 5));
}

// Compiled shaders as the HLSL compiler writes them: constants of each class, samplers of each
// kind, inputs and outputs with fewer than four components.
void hlslBlobs()
{
    d3d9::ShaderBlob vertex;
    // One more than the highest register in use: the matrix has four registers, and the scalar
    // sits in register 7, which the body reads as vs_c[7].
    vertex.registerCount = 8;
    d3d9::ShaderConstantRecord matrix;
    matrix.name = "g_worldViewProj";
    matrix.registerCount = 4;
    matrix.parameterClass = d3d9::ParameterClass::MatrixRows;
    matrix.rows = 4;
    d3d9::ShaderConstantRecord scalar;
    scalar.name = "g_dissolve";
    scalar.registerIndex = 7;
    scalar.registerCount = 1;
    scalar.parameterClass = d3d9::ParameterClass::Scalar;
    scalar.columns = 1;
    vertex.constants = {matrix, scalar};
    // The last number is the component count, so the texture coordinate has 2, in line with the
    // vec2 in the body.
    vertex.inputs = {{d3d9::DeclUsage::Position, 0, 4}, {d3d9::DeclUsage::TexCoord, 0, 2}};
    vertex.outputs = {{d3d9::DeclUsage::Position, 0, 4}, {d3d9::DeclUsage::TexCoord, 0, 2}};
    vertex.body = "vec2 dx9_vi_TEXCOORD0;\nvoid dx9_main() { dx9_out_POSITION0 = dx9_in_POSITION0 * vs_c[7].x; }\n";
    const std::vector<uint8_t> v = d3d9::writeShaderBlob(vertex);
    writeBytes("hlsl_blob/vertex.d3d9_shader", v.data(), v.size());

    d3d9::ShaderBlob pixel;
    pixel.stage = d3d9::ShaderStage::Pixel;
    pixel.profile = d3d9::psVersion(3, 0);
    // The sampler is described twice and the two must agree: this named record puts a cube sampler
    // in register 2, and the samplers list below gives register 2 the kind Cube. The body samples
    // it as ps_s2. Register 3 is listed without a named constant.
    d3d9::ShaderConstantRecord sampler;
    sampler.name = "g_diffuseMap";
    sampler.registerSet = d3d9::RegisterSet::Sampler;
    sampler.registerIndex = 2;
    sampler.registerCount = 1;
    sampler.parameterClass = d3d9::ParameterClass::Object;
    sampler.parameterType = d3d9::ParameterType::SamplerCube;
    sampler.columns = 1;
    pixel.constants = {sampler};
    pixel.samplers = {{2, d3d9::SamplerKind::Cube}, {3, d3d9::SamplerKind::Volume}};
    pixel.inputs = {{d3d9::ShaderUsage::VPos, 0, 2}, {d3d9::ShaderUsage::VFace, 0, 1}};
    pixel.outputs = {{d3d9::DeclUsage::Color, 0, 4}, {d3d9::DeclUsage::Depth, 0, 1}};
    pixel.body = "void dx9_main() { dx9_out_COLOR0 = texture(ps_s2, dx9_in_VPOS.xyz); }\n";
    const std::vector<uint8_t> p = d3d9::writeShaderBlob(pixel);
    writeBytes("hlsl_blob/pixel.d3d9_shader", p.data(), p.size());
}

// The records target's inputs: the reader's number, then what it reads (a message without its
// header, a proven record without its proof, which the target seals).
void records()
{
    namespace protocol = shaderhelper::protocol;
    // Puts the reader's number in front of the bytes. The numbers passed below are a contract with
    // the records target: changing one sends the seed to a different reader.
    auto seed = [](const char* name, char reader, const void* data, size_t size) {
        std::string bytes(1, reader);
        bytes.append(static_cast<const char*>(data), size);
        writeBytes(std::string("records/") + name, bytes);
    };
    // Encodes as the protocol does, then drops the first kHeaderBytes, so the payload layout
    // always comes from the real encoder.
    auto message = [&](const char* name, char reader, const std::string& whole) {
        seed(name, reader, whole.data() + protocol::kHeaderBytes, whole.size() - protocol::kHeaderBytes);
    };
    d3d9::ShaderBlob blob;
    blob.registerCount = 4;
    blob.constants = {{"g_world", d3d9::RegisterSet::Float4, 0, 4, d3d9::ParameterClass::MatrixRows, 3, 4, 4, 1}};
    blob.samplers = {{1, d3d9::SamplerKind::Texture2D}};
    blob.inputs = {{d3d9::DeclUsage::Position, 0, 4}};
    blob.outputs = {{d3d9::DeclUsage::Position, 0, 4}};
    blob.body = "void dx9_main() { dx9_out_POSITION0 = dx9_in_POSITION0 * vs_c[0].x; }\n";
    // Used twice: bare for reader 0 here, and as the code inside the compile result further down.
    const std::vector<uint8_t> code = d3d9::writeShaderBlob(blob);
    seed("blob", 0, code.data(), code.size());

    protocol::ReadyMessage ready;
    ready.version = protocol::kVersion;
    ready.identity = "hlsl 0123456789abcdef";
    message("ready", 1, protocol::encode(ready));
    protocol::CompileMessage compile;
    compile.sourceName = "shaders/d3d9/mesh.hlsl";
    compile.source = "float4 main() : COLOR { return 1; }";
    compile.entry = "main";
    compile.profile = "ps_3_0";
    compile.flags = 8;
    compile.macros = {{"SKINNING", "1"}, {"NORMAL_MAP", ""}};
    message("compile", 2, protocol::encode(compile));
    protocol::ResultMessage result;
    result.compiled = true;
    result.messages = "warning X3206";
    // Built from a range because compiled code may hold zero bytes, which a C string would cut
    // off.
    result.code = std::string(code.begin(), code.end());
    message("result", 3, protocol::encode(result));
    protocol::IncludeRequestMessage request;
    request.parent = 0;
    request.name = "common.hlsl";
    message("request", 4, protocol::encode(request));
    protocol::IncludeAnswerMessage answer;
    answer.found = true;
    answer.bytes = "float4 g_tint;";
    message("answer", 5, protocol::encode(answer));
    protocol::CheckGlslMessage check;
    check.source = "#version 150\nvoid main() {}\n";
    check.fragment = 1;
    check.uniformComponents = 1024;
    check.files = {"shaders/gl/a.fsh", "shaders/gl/common.glsl"};
    message("check", 6, protocol::encode(check));
    protocol::DrawGlslMessage draw;
    draw.source = "#version 150\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    draw.fragment = 1;
    // Number 9, as 7 and 8 belong to the two derived records below.
    message("draw", 9, protocol::encode(draw));

    core::DerivedRecord record;
    record.inputs.push_back({"mesh.lwo", 0x1122334455667788ull});
    record.inputs.push_back({"mesh.texture", 42});
    // The key is computed from the inputs, so both must be in the list before this call.
    record.key = core::derivedKey("lightwave 3", record.inputs);
    // The first three bytes are set and the other 21 are zero. The plain and the proven record
    // share this body and the same inputs.
    const uint8_t body[24] = {1, 2, 3};
    const core::Array<uint8_t> plain = core::writeDerivedRecord(record, body, sizeof(body));
    seed("derived", 7, plain.data(), size_t(plain.size()));
    core::Secret secret;
    secret.usable = true;
    const core::Array<uint8_t> sealed = core::writeProvenRecord(record, body, sizeof(body), secret);
    // Leaves off the last 32 bytes, the proof, so the secret used above has no bearing on the
    // seed.
    seed("proven", 8, sealed.data(), size_t(sealed.size()) - 32);
}

// Binary mode keeps the line ends as they are on disk. A file that cannot be opened gives an empty
// string rather than an error.
std::string readText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The renderer's HLSL, one seed per entry point with common.hlsl written in place of its include
// (the fuzz target answers every include with the input itself), headed by the line that names
// the entry point and profile.
void hlslSources()
{
    const std::filesystem::path folder = std::filesystem::path(DELVHOLD_DATA_DIR) / "shaders/d3d9";
    const std::string common = readText(folder / "common.hlsl");
    const std::string include = "#include \"common.hlsl\"";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".hlsl")
            files.push_back(entry.path());
    // directory_iterator promises no order; sorting makes runs on different machines alike.
    // common.hlsl is in the list too, and gets seeds for any entry points of its own.
    std::sort(files.begin(), files.end());
    for (const std::filesystem::path& file : files) {
        std::string text = readText(file);
        // Goes on searching after the inserted text, so an include line inside common.hlsl itself
        // would not be expanded again and the loop must end. Only this exact spelling of the
        // include is replaced.
        for (size_t at = text.find(include); at != std::string::npos; at = text.find(include, at + common.size()))
            text.replace(at, include.size(), common);
        // Entry points: functions at the start of a line named main or ending in _vs or _ps.
        std::istringstream lines(text);
        // A set, so a function that is declared and then defined gives one seed for each profile.
        std::set<std::string> entries;
        for (std::string line; std::getline(lines, line);) {
            // The name is what stands between the last space before the parenthesis and the
            // parenthesis. In "float4 mesh_ps(" they are at 6 and 14, so substr(7, 7) gives
            // "mesh_ps".
            size_t paren = line.find('(');
            size_t space = line.rfind(' ', paren);
            // Indented lines are calls or statements inside a body, and lines with # may be macros
            // with parentheses; neither starts a function. The npos tests must come before the
            // positions are used in substr.
            if (line.empty() || line[0] == ' ' || line[0] == '#' || paren == std::string::npos || space == std::string::npos)
                continue;
            std::string name = line.substr(space + 1, paren - space - 1);
            // The length test asks for at least one character before the suffix and keeps the
            // subtraction from wrapping on short names.
            bool vs = name.size() > 3 && name.compare(name.size() - 3, 3, "_vs") == 0;
            bool ps = name.size() > 3 && name.compare(name.size() - 3, 3, "_ps") == 0;
            // A name ending in _vs is paired with vs_3_0 only and one ending in _ps with ps_3_0
            // only, while main is tried with both.
            if (name == "main" || vs || ps)
                for (const char* profile : {"vs_3_0", "ps_3_0"})
                    if ((!vs || profile[0] == 'v') && (!ps || profile[0] == 'p'))
                        entries.insert(name + " " + profile);
        }
        for (const std::string& e : entries) {
            // An entry is "name profile", split at its one space: "mesh_ps ps_3_0" from mesh.hlsl
            // becomes mesh-mesh_ps-ps_3_0.hlsl.
            std::string seed = file.stem().string() + "-" + e.substr(0, e.find(' ')) + "-" + e.substr(e.find(' ') + 1);
            // The first line is the form the compile target parses: entry, profile, then macro
            // names, each of which it defines as 1. To the HLSL compiler it is a plain comment.
            writeBytes("hlsl_compile/" + seed + ".hlsl", "//hlsl " + e + " SKINNING NORMAL_MAP\n" + text);
        }
    }
}

} // namespace

// Accepts DIR alone or after --hlsl-sources; any other call prints the usage and returns 2. The
// full run needs no fixed order, because each writer fills its own folder.
int main(int argc, char** argv)
{
    const bool sourcesOnly = argc == 3 && std::string(argv[1]) == "--hlsl-sources";
    if (argc != 2 && !sourcesOnly) {
        fprintf(stderr, "usage: make_fuzz_seeds [--hlsl-sources] DIR\n");
        return 2;
    }
    // DIR is the last argument in both forms.
    g_root = argv[argc - 1];
    if (sourcesOnly) {
        // Clears the folder first, so seeds of shaders or entry points that are gone do not
        // linger. The full run removes nothing and only overwrites files of the same name.
        std::filesystem::remove_all(g_root + "/hlsl_compile");
        hlslSources();
        return 0;
    }
    archive();
    config();
    stream();
    image();
    mesh();
    anim();
    ddsFiles();
    trueType();
    ivfFiles();
    hlslBlobs();
    hlslSources();
    records();
    return 0;
}
