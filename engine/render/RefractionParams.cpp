/*
 * Stores the clipping plane and turns it into a shader value, where a single infinite or NaN
 * component replaces the whole plane, not just that component.
 */
#include "engine/render/RefractionParams.h"

#include <cmath>

namespace engine {

void RefractionPlane::setClippingPlane(float a, float b, float c, float d)
{
    m_clippingPlane[0] = a;
    m_clippingPlane[1] = b;
    m_clippingPlane[2] = c;
    m_clippingPlane[3] = d;
}

core::Vec4 refractionPlaneParam(const float plane[4])
{
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(plane[i]))
            return core::Vec4(0, 0, 0, 1);
    return core::Vec4(plane[0], plane[1], plane[2], plane[3]);
}

} // namespace engine
