// The fixed angles of the shadow-filter rotation texture, shared by both renderers' defaults.
#pragma once

#include <cstdint>

namespace engine {

const int kRandomAngleTableSize = 1024;
// Angles in 1/255 turns.
extern const uint8_t randomAngleTable[kRandomAngleTableSize];

} // namespace engine
