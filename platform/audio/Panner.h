// Equal-power panning of a mono emitter for a listener, left-handed like the engine. No distance
// attenuation, front/back cue or Doppler: callers apply their own gain.
#pragma once

namespace platform::audio {

struct Vector3
{
    float x = 0;
    float y = 0;
    float z = 0;
};

struct Listener
{
    Vector3 front;
    Vector3 top;
    Vector3 position;
};

class Panner
{
public:
    explicit Panner(int channelCount) : m_channels(channelCount) {}

    int channelCount() const { return m_channels; }
    // channelCount coefficients, one per output channel; the centre when the direction is
    // undefined (emitter at the listener, degenerate orientation, non-finite input).
    void matrix(const Listener& listener, const Vector3& emitter, float* out) const;

private:
    int m_channels;
};

} // namespace platform::audio
