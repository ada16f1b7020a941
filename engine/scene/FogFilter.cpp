/*
 * Gives a new fog filter its starting values: linear mode, density 1 and white particles of size
 * 1.
 */
#include "engine/scene/FogFilter.h"

namespace engine {

FogFilter::FogFilter()
    : m_fogMode(static_cast<int32_t>(FogMode::Linear)),
      m_fogDensity(1.0f),
      m_particleSize(1.0f),
      m_particleColor(1.0f, 1.0f, 1.0f)
{
}

FogFilter::~FogFilter() {}

} // namespace engine
