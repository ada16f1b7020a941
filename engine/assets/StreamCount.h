// The check every engine file reader makes before it allocates for a count read from the file.
#pragma once

#include "core/src/InputStream"

#include <cstdint>

namespace engine {

// Whether the bytes left in the stream can hold count elements of elementBytes each; never for a
// negative count.
inline bool countFits(core::InputStream& in, int64_t count, int64_t elementBytes)
{
    return count >= 0 && count * elementBytes <= in.availableBytes();
}

} // namespace engine
