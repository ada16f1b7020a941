#include "engine/scene/Graphics.h"

namespace engine {

Graphics* g_graphics = nullptr;

Graphics::~Graphics()
{
    if (g_graphics == this)
        g_graphics = nullptr;
}

} // namespace engine
