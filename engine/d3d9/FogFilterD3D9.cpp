#include "engine/d3d9/FogFilterD3D9.h"

namespace engine {

FogFilterD3D9::FogFilterD3D9(RenderContextD3D9* context) : m_context(context) {}

FogFilterD3D9::~FogFilterD3D9() = default;

} // namespace engine
