// The water refraction pass's clipping plane as both back ends send it.
#pragma once

#include "core/src/Vec"

namespace engine {

// (a, b, c, d) as given; a plane with a non-finite value refracts nothing: (0, 0, 0, 1) puts
// every point above it, so the buffer holds 0.
core::Vec4 refractionPlaneParam(const float plane[4]);

} // namespace engine
