/*
 * Turns the direction of an emitter into equal-power stereo gains. panPosition projects it on the
 * listener's right axis, and matrix maps the result to a quarter circle whose cosine and sine are
 * the left and right gains.
 */
#include "platform/audio/Panner.h"

#include <algorithm>
#include <cmath>

namespace platform::audio {

namespace {

const float kPi = 3.14159265358979f;
const float kTiny = 1e-6f;

Vector3 cross(const Vector3& a, const Vector3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float dot(const Vector3& a, const Vector3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

float length(const Vector3& v)
{
    return std::sqrt(dot(v, v));
}

// -1 hard left, 0 centre, 1 hard right.
float panPosition(const Listener& listener, const Vector3& emitter)
{
    // With top (0, 1, 0) and front (0, 0, 1) this gives (1, 0, 0).
    Vector3 right = cross(listener.top, listener.front);
    Vector3 toEmitter{emitter.x - listener.position.x, emitter.y - listener.position.y,
                      emitter.z - listener.position.z};
    float rightLength = length(right);
    float distance = length(toEmitter);
    // NaN fails every comparison, so a non-finite input lands here too.
    if (!(rightLength >= kTiny && distance >= kTiny) || !std::isfinite(rightLength) || !std::isfinite(distance))
        return 0;
    float p = dot(toEmitter, right) / (rightLength * distance);
    // Two finite lengths can still overflow when multiplied.
    if (!std::isfinite(p))
        return 0;
    return std::clamp(p, -1.0f, 1.0f);
}

} // namespace

void Panner::matrix(const Listener& listener, const Vector3& emitter, float* out) const
{
    if (m_channels == 1) {
        out[0] = 1;
        return;
    }
    // The centre gives pi/4 and about 0.707 on both sides; hard left gives angle 0, so 1 and 0.
    float angle = (panPosition(listener, emitter) + 1) * kPi / 4;
    out[0] = std::cos(angle);
    out[1] = std::sin(angle);
    for (int c = 2; c < m_channels; ++c)
        out[c] = 0;
}

} // namespace platform::audio
