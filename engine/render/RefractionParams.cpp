#include "engine/render/RefractionParams.h"

#include <cmath>

namespace engine {

core::Vec4 refractionPlaneParam(const float plane[4])
{
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(plane[i]))
            return core::Vec4(0, 0, 0, 1);
    return core::Vec4(plane[0], plane[1], plane[2], plane[3]);
}

} // namespace engine
