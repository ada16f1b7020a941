#include "engine/d3d9/WaterRefractionD3D9.h"

namespace engine {

WaterRefractionD3D9::WaterRefractionD3D9(RenderContextD3D9* context) : m_context(context), m_clippingPlane{0, 1, 0, 0}
{
}

WaterRefractionD3D9::~WaterRefractionD3D9() = default;

void WaterRefractionD3D9::setClippingPlane(float a, float b, float c, float d)
{
    m_clippingPlane[0] = a;
    m_clippingPlane[1] = b;
    m_clippingPlane[2] = c;
    m_clippingPlane[3] = d;
}

} // namespace engine
