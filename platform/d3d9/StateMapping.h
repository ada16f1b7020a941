// Direct3D 9 state values to GL enums, one pure function per kind of state. Each answers false
// for a value Direct3D 9 does not define there (or the layer does not emulate) and leaves its
// output alone. The names carry no gl prefix: platform/gl/GL.h makes the gl names macros.
#pragma once

#include <cstdint>

namespace d3d9 {

bool mapBlend(uint32_t blend, uint32_t& gl);
bool mapCompare(uint32_t cmp, uint32_t& gl);
// The saturating ops are GL's plain INCR/DECR; Direct3D's wrapping INCR/DECR are INCR_WRAP/DECR_WRAP.
bool mapStencilOp(uint32_t op, uint32_t& gl);
// GL's front faces are Direct3D's clockwise ones (the y flip reverses the winding), so CULL_CW
// culls GL_FRONT and CULL_CCW GL_BACK.
bool mapCull(uint32_t cull, bool& enable, uint32_t& face);
bool mapFill(uint32_t fill, uint32_t& polygonMode);
bool mapAddress(uint32_t address, uint32_t& gl);

struct GLFilter
{
    uint32_t minFilter;
    uint32_t magFilter;
    float anisotropy;
};

// The sampler's GL filters from a stage's MINFILTER, MAGFILTER, MIPFILTER and MAXANISOTROPY. GL
// applies anisotropy whatever the filter, so it is MAXANISOTROPY only while MINFILTER is
// ANISOTROPIC, else 1.
bool mapFilters(uint32_t minFilter, uint32_t magFilter, uint32_t mipFilter, uint32_t maxAnisotropy, GLFilter& out);

} // namespace d3d9
