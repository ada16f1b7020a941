/*
 * Gives a drag-affected particle's displacement in closed form, so any age is reached in one
 * evaluation without stepping. Inputs are widened to double, one of three formulas is chosen by k
 * and k t, and only the result is narrowed to float.
 */
#include "engine/scene/Particle.h"

#include <cmath>

namespace engine {

namespace {

// Below this |k t| the series is exact to float precision and the closed form is not.
constexpr double kSeriesLimit = 1e-3;

struct Vec3d
{
    double x, y, z;

    explicit Vec3d(const core::Vec3& v) : x(v.x), y(v.y), z(v.z) {}
    Vec3d(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}

    core::Vec3 toFloat() const
    {
        return core::Vec3(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    }
};

Vec3d operator+(const Vec3d& a, const Vec3d& b)
{
    return Vec3d(a.x + b.x, a.y + b.y, a.z + b.z);
}

Vec3d operator-(const Vec3d& a, const Vec3d& b)
{
    return Vec3d(a.x - b.x, a.y - b.y, a.z - b.z);
}

Vec3d operator*(const Vec3d& a, double s)
{
    return Vec3d(a.x * s, a.y * s, a.z * s);
}

} // namespace

core::Vec3 integrateParticleDrag(const core::Vec3& v, const core::Vec3& g, float k, float invK, float t)
{
    (void)invK;
    const Vec3d vd(v), gd(g);
    const double kd = k, td = t;
    if (kd == 0)
        return (vd * td + gd * (td * td / 2)).toFloat();
    const double kt = kd * td;
    // The test is on k t, not k, so young particles take this branch under strong drag too. The
    // first omitted term is about (k t)^3 / 24 of v t, under 5e-11 here.
    if (std::fabs(kt) < kSeriesLimit) {
        const Vec3d second = (gd - vd * kd) * (td * td / 2);
        const Vec3d third = (vd * kd - gd) * (kd * td * td * td / 6);
        return (vd * td + second + third).toFloat();
    }
    const double ik = 1.0 / kd;
    const double e = std::exp(-kt);
    // With g = 0, v = 10, k = 2 and t = 1 this gives 10 * (1 - e^-2) / 2, about 4.32.
    return (gd * (td * ik) + (vd - gd * ik) * ((1 - e) * ik)).toFloat();
}

} // namespace engine
