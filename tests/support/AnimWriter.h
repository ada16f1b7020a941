// Writes ANIM blocks for tests (the system itself has no writer). Every count and the magic
// and version can be overridden to build malformed files.
#pragma once

#include "core/src/Vec"
#include "engine/assets/Animation.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace core {
class OutputStream;
} // namespace core

namespace testing_support {

struct AnimTrackRecord
{
    std::string node;
    std::vector<core::Vec3> positions;
    std::vector<core::Quat> rotations;
    std::vector<core::Vec3> scales;
    // Written instead of the real counts when set.
    std::optional<int32_t> nodeNameLength;
    std::optional<int32_t> positionCount;
    std::optional<int32_t> rotationCount;
    std::optional<int32_t> scaleCount;
};

struct AnimWriter
{
    uint32_t magic = engine::Animation::kFileMagic;
    int32_t version = engine::Animation::kFileVersion;
    std::string name = "clip";
    float framesPerSecond = 10;
    int32_t frameCount = 10;
    std::vector<AnimTrackRecord> tracks;
    std::optional<int32_t> nameLength;
    std::optional<int32_t> trackCount;

    void write(core::OutputStream& out) const;
    std::string bytes() const;
};

} // namespace testing_support
