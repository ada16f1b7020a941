// The MESH block reader over arbitrary bytes. A block it accepts is written back, and that must
// read again and write the same bytes.
#include "core/src/ByteArrayInputStream"
#include "core/src/ByteArrayOutputStream"
#include "core/src/Exception"
#include "engine/assets/Mesh.h"

#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The caller owns the mesh through the returned pointer. The byte order here must match the one in
// written(), since the second pass reads that function's output back.
std::unique_ptr<engine::Mesh> readMesh(const void* data, int size)
{
    core::ByteArrayInputStream in(data, size, false, core::ByteOrder::LittleEndian);
    return std::unique_ptr<engine::Mesh>(engine::Mesh::read(in));
}

core::Array<uint8_t> written(const engine::Mesh& mesh)
{
    core::ByteArrayOutputStream out(core::ByteOrder::LittleEndian);
    mesh.write(out);
    return out.getData();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::silenceDebugOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<engine::Mesh> mesh;
    try {
        // An exception here only means the input was rejected, so the run ends normally. Once a
        // mesh is accepted, the same exception while rereading its written form aborts.
        mesh = readMesh(data, static_cast<int>(size));
    } catch (const core::Exception&) {
        return 0;
    }
    core::Array<uint8_t> first = written(*mesh);
    try {
        core::Array<uint8_t> second = written(*readMesh(first.data(), first.size()));
        // The sizes are compared first, so memcmp stays inside both arrays. The comparison is
        // between the two writes, so an accepted input may itself differ from what is written.
        if (second.size() != first.size() || memcmp(second.data(), first.data(), size_t(first.size())) != 0) {
            fprintf(stderr, "a written MESH block does not write back the same\n");
            abort();
        }
    } catch (const core::Exception& e) {
        fprintf(stderr, "a written MESH block does not read back: %s\n", e.getMessage());
        abort();
    }
    return 0;
}
