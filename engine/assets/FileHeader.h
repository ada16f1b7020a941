#pragma once

#include "core/src/Exception"
#include "core/src/InputStream"

#include <cstdint>

namespace engine {

// Reads the magic and version that open the engine's binary files, refusing any other.
inline void readFileHeader(core::InputStream& in, uint32_t expectedMagic, int32_t expectedVersion)
{
    uint32_t magic;
    in.readUInt32(magic);
    if (magic != expectedMagic)
        throw core::InvalidFileFormatException("Invalid file format: %s", in.getFilename());
    int32_t version;
    in.readInt32(version);
    if (version != expectedVersion)
        throw core::InvalidFileVersionException("Invalid file version (expected v%d, got v%d): %s", expectedVersion,
                                                version, in.getFilename());
}

} // namespace engine
