// Reader of DDS texture files: checks the header, classifies the texture, names its pixel
// format and lays out one chain of mip levels, so that a renderer can read the levels one at a
// time straight into its texture. It does not decode pixels. The file stays open as long as
// the object.
#pragma once

#include "core/src/FileInputStream"
#include "engine/assets/DDSFormat.h"

#include <cstdint>

class DDSFile
{
public:
    // The Direct3D resource types.
    enum TextureType : int32_t
    {
        Texture2D = 3,
        Volume = 4,
        Cube = 5,
    };
    static const int kMaxLevels = 16;

    // Throws core::Exception for a missing or malformed file, "Invalid DDS size %u x %u in file
    // %s" for a side of 0, and "Texture too large (%s, ...): %s" for a header beyond the bounds
    // of platform/DdsLayout.h, before any level is read. Every level of the chain lies within the
    // file once this returns.
    explicit DDSFile(const char* fileName);

    // The header's count when its flag is set, else 1; between 1 and kMaxLevels.
    int getMipMapCount() const;
    const dds::Header& getHeader() const { return m_header; }
    uint32_t getFlags() const { return m_header.flags; }
    uint32_t getWidth() const { return m_header.width; }
    uint32_t getHeight() const { return m_header.height; }
    // The header's field, meaningful for a volume with the depth flag set.
    uint32_t getDepth() const { return m_header.depth; }
    TextureType getTextureType() const { return m_type; }
    // A dds::Format; kUnknown when the header names none.
    uint32_t getFormat() const { return m_format; }

    // The level's byte size, every depth slice of a volume level included. For a cube map the
    // chain is the first face's.
    int getLevelSize(int level) const;
    // Reads the level into a buffer of at least getLevelSize(level) bytes.
    void readLevel(int level, void* buffer);

private:
    void checkLevel(int level) const;
    // The header's sides and pixels, and chain (the bytes of one face's levels) for all faces.
    void checkBounds(uint32_t depth, uint64_t chain, const char* fileName) const;

    core::FileInputStream m_stream;
    dds::Header m_header;
    TextureType m_type;
    uint32_t m_format;
    int32_t m_levelOffsets[kMaxLevels];
    int32_t m_levelSizes[kMaxLevels];
};

// The byte size of one surface; saturates at UINT64_MAX rather than wrapping. Throws
// core::Exception "Could not determine DDS texture surface size" for a format it doesn't know.
uint64_t getDDSSurfaceSize(uint32_t format, uint32_t width, uint32_t height);
