// The Direct3D 9 format identifiers, as spelled in messages.
#pragma once

#include <cstdint>

namespace d3d {

// "D3DFMT_A16B16G16R16F" and so on; "<unknown d3d format>" for any value not listed.
const char* getFormatName(uint32_t format);

} // namespace d3d
