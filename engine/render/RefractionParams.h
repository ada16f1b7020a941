// The water refraction pass's clipping plane as both back ends send it.
#pragma once

#include "core/src/Vec"

namespace engine {

// The water refraction's clipping plane as both back ends keep it: (0, 1, 0, 0) until set.
class RefractionPlane
{
public:
    void setClippingPlane(float a, float b, float c, float d);
    // (a, b, c, d) as set.
    const float* getClippingPlane() const { return m_clippingPlane; }

protected:
    RefractionPlane() = default;
    ~RefractionPlane() = default;

    float m_clippingPlane[4] = {0, 1, 0, 0};
};

// (a, b, c, d) as given; a plane with a non-finite value refracts nothing: (0, 0, 0, 1) puts
// every point above it, so the buffer holds 0.
core::Vec4 refractionPlaneParam(const float plane[4]);

} // namespace engine
