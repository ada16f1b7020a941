#include "engine/scene/Graphics.h"

namespace engine {

Graphics* g_graphics = nullptr;

} // namespace engine
