// The choice of a render-target format among candidates.
#pragma once

#include "platform/d3d9/D3D9.h"

#include <cstdint>

namespace d3d {

// The first of the candidates (ended by 0) that the adapter can render to with that usage;
// throws core::Exception "No suitable render target format was found (... required)" when none.
d3d9::Format::Type chooseRenderTargetFormat(const uint32_t* candidates, uint32_t usage);

} // namespace d3d
