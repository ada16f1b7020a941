/*
 * Turns a light's sphere or cone into a screen rectangle, stencil-volume sizes and falloff
 * cosines, and decides whether the light is drawn. View space here has the camera looking along
 * +Z. lightScissorFocalFactors supplies the focal pair for computeLightScissor, which narrows a
 * full-viewport rectangle one axis at a time; the rectangle's area is what lightVolumeUsed and
 * spotVolumeUsed weigh. The functions share no state and pass everything by value or argument.
 */
#include "engine/render/LightMath.h"

#include "engine/scene/Camera.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/Node.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

bool finite(const core::Vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Step 3 of the scissor for one axis: narrows [low, high].
void narrowAxis(float a, float lz, float r, float e, int size, int& low, int& high)
{
    const float q = a * a + lz * lz;
    // The tangent plane's unit normal (n, nz) solves q n n - 2 r a n + r r - lz lz = 0. d is a
    // quarter of the discriminant and equals lz lz (q - r r), so it is negative when the eye is
    // inside the sphere: no tangents, nothing narrowed.
    const float d = r * r * a * a - q * (r * r - lz * lz);
    // The negated comparisons also return on NaN, and lz is a divisor below.
    if (!(d >= 0) || !(q > 0) || lz == 0)
        return;
    const float root = std::sqrt(d);
    const float tangents[2] = {(r * a + root) / q, (r * a - root) / q};
    for (float n : tangents) {
        if (n == 0)
            continue;
        // Depth enters as -lz because these formulas count points in front of the eye as negative.
        const float nz = (r - n * a) / -lz;
        const float denominator = -lz - (nz / n) * a;
        if (denominator == 0)
            continue;
        const float pz = (q - r * r) / denominator;
        // A tangent point behind the eye bounds nothing on screen, so a sphere wholly behind it
        // keeps the full range.
        if (!(pz < 0))
            continue;
        // With a = 0, lz = 5, r = 3, e = 1 and size = 800, n is 0.8 and -0.8, t is -0.75 and 0.75,
        // and the bounds fall at about 100 and 700.
        const float t = nz * e / n;
        if (!std::isfinite(t))
            continue;
        // Clamped before the cast: t is unbounded when N is near 0.
        const float position = std::min(std::max((t + 1.0f) * float(size) * 0.5f, 0.0f), float(size));
        const int pixel = int(position);
        // The tangent point's own coordinate, compared with the centre, tells the low bound from
        // the high one.
        const float pa = -pz * nz / n;
        if (pa < a)
            low = std::max(low, pixel);
        else
            high = std::min(high, pixel);
    }
}

} // namespace

core::Vec2 lightScissorFocalFactors(const core::Mat4& inverseProjection)
{
    core::Vec4 v = core::Vec4(1, 1, 0, 1) * inverseProjection;
    const float x = v.x / v.w, y = v.y / v.w, z = v.z / v.w;
    // For a symmetric frustum 90 degrees wide, x equals z at the unprojected corner and the factor
    // is 1.
    return core::Vec2(z / x, z / y);
}

LightScissor computeLightScissor(const core::Vec2& focal, const core::Vec3& centre, float radius, int viewportWidth,
                                 int viewportHeight)
{
    LightScissor s;
    int left = 0, bottom = 0, right = viewportWidth, top = viewportHeight;
    narrowAxis(centre.x, centre.z, radius, focal.x, viewportWidth, left, right);
    narrowAxis(centre.y, centre.z, radius, focal.y, viewportHeight, bottom, top);
    const int width = std::max(right - left, 0);
    const int height = std::max(top - bottom, 0);
    // An empty rectangle returns the default LightScissor, whose area of 0 marks it.
    if (width == 0 || height == 0 || left >= viewportWidth || bottom >= viewportHeight)
        return s;
    s.left = left;
    s.bottom = bottom;
    s.width = width;
    s.height = height;
    s.area = width * height;
    s.whole = s.area == viewportWidth * viewportHeight;
    return s;
}

core::Vec2 spotStencilParams(float range, float angle)
{
    // A range of 10 and an angle of 90 degrees give a length of 10 / cos(22.5 degrees), about
    // 10.82, and a ratio of 1 / 0.951, about 1.05.
    const float y = range / std::cos(angle * 0.25f);
    // The base radius is y x: the volume's flat sides, not only its corners, enclose the cone.
    const float x = std::tan(angle * 0.5f) / std::sin(1.2566371f);
    return core::Vec2(x, y);
}

core::Vec2 spotFalloffParams(float angle, float sharpness)
{
    // Sharpness 1 makes the inner and outer cosines equal; 0 shrinks the inner angle to nothing,
    // with cosine 1.
    const float s = std::min(std::max(sharpness, 0.0f), 1.0f);
    return core::Vec2(std::cos(angle * 0.5f), std::cos(s * angle * 0.5f));
}

bool lightVolumeUsed(int scissorArea, float volumeFar, float cameraFar, int minArea)
{
    return scissorArea > minArea && cameraFar > volumeFar;
}

bool spotVolumeValid(const core::Vec2& params)
{
    // An angle between 180 and 360 degrees gives a negative tangent and is refused here.
    return std::isfinite(params.x) && std::isfinite(params.y) && params.x > 0 && params.y > 0;
}

bool spotVolumeUsed(int scissorArea, const SpotLightView& spot, float cameraFar, int minArea)
{
    const core::Vec2 volume = spotStencilParams(spot.range, spot.angle);
    // The far end is taken as if the spot pointed straight along the view axis.
    return spotVolumeValid(volume) && lightVolumeUsed(scissorArea, spot.position.z + volume.y, cameraFar, minArea);
}

bool lightIsDrawable(const LightEntity& light, const core::Mat4x3& worldToView)
{
    if (!finite(light.m_lightColor) || !finite(light.m_lightColor2) || !finite(light.m_lightColor3))
        return false;
    const int type = light.getLightType();
    // Ambient lights pass before the node test, since they need no position or direction.
    if (type == LightEntity::Ambient)
        return true;
    Node* node = light.getNode();
    if (!node)
        return false;
    const core::Mat4x3& world = node->getLocalToWorldMatrix();
    for (float v : world.m)
        if (!std::isfinite(v))
            return false;
    // The product is tested as well as the matrix, because finite factors can still overflow.
    if ((type == LightEntity::Directional || type == LightEntity::Spot) &&
        !finite(world.row(2) * worldToView.axes()))
        return false;
    if (type == LightEntity::Point || type == LightEntity::Spot) {
        const float r = light.getLightRange();
        if (!finite(world.translation() * worldToView) || !std::isfinite(r) || !(r > 0))
            return false;
    }
    return type != LightEntity::Spot || std::isfinite(light.getSpotAngle());
}

// The light must have a node, which is used here without a test; lightIsDrawable is where a
// missing one is detected.
core::Vec3 lightViewPosition(LightEntity* light, Camera* camera)
{
    return light->getNode()->getLocalToWorldMatrix().translation() * camera->getWorldToLocalMatrix();
}

core::Vec3 lightViewDirection(LightEntity* light, Camera* camera)
{
    return light->getNode()->getLocalToWorldMatrix().row(2) * camera->getWorldToLocalMatrix().axes();
}

SpotLightView spotLightView(LightEntity* light, Camera* camera)
{
    SpotLightView view;
    view.position = lightViewPosition(light, camera);
    view.direction = lightViewDirection(light, camera);
    view.range = light->getLightRange();
    view.angle = light->getSpotAngle();
    // The other fields are filled even when this is false, so read it before using them.
    view.drawable = lightIsDrawable(*light, camera->getWorldToLocalMatrix());
    return view;
}

} // namespace engine
