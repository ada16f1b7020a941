// One display size, as the renderers and the Direct3D 9 wrapper report it.
#pragma once

namespace engine {

struct Resolution
{
    int width = 0;
    int height = 0;
};

} // namespace engine
