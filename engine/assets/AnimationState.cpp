/*
 * Advances a clip slot's time and fades its weight towards 0 or 1, ending the fade at the limit.
 */
#include "engine/assets/AnimationState.h"

namespace engine {

AnimationState::AnimationState()
    : m_layer(0), m_time(0), m_weight(0), m_speed(1.0f), m_fadeSpeed(0), m_loop(false), m_enabled(false)
{
}

AnimationState::~AnimationState() {}

void AnimationState::advance(float dt)
{
    m_time += m_speed * dt;
    if (m_fadeSpeed < 0) {
        m_weight += m_fadeSpeed * dt;
        // Written as a negation so that NaN also becomes 0. A weight of 0.1 fading by -0.2 lands
        // here too.
        if (!(m_weight > 0))
            m_weight = 0;
        if (m_weight == 0) {
            m_fadeSpeed = 0;
            m_enabled = false;
        }
    } else if (m_fadeSpeed > 0) {
        m_weight += m_fadeSpeed * dt;
        if (!(m_weight < 1.0f))
            m_weight = 1.0f;
        if (m_weight == 1.0f)
            m_fadeSpeed = 0;
    }
}

} // namespace engine
