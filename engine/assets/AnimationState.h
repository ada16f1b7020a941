// One named clip slot of an animation controller: the clip, its layer, time, weight, speed,
// fade, loop and enabled flags. Shared through core::SharedPtr by the controller and scripts.
#pragma once

#include "core/src/SharedPtr"
#include "core/src/String"
#include "engine/assets/Animation.h"

#include <cstdint>

namespace engine {

class AnimationState
{
public:
    // Layer 0, time 0, weight 0, speed 1, no fade, not looping, disabled, no clip.
    AnimationState();
    virtual ~AnimationState();
    AnimationState(const AnimationState&) = delete;
    AnimationState& operator=(const AnimationState&) = delete;

    // Moves the time by speed x dt and the weight by the fade: a fade out that reaches 0
    // disables the state, a fade in stops at 1.
    void advance(float dt);

    // The clip's length in seconds.
    float getLength() const { return m_animation->getLength(); }

    Animation* getAnimation() const { return m_animation.get(); }
    void setAnimation(Animation* animation) { m_animation = animation; }
    const core::String& getName() const { return m_name; }
    void setName(const char* name) { m_name = name; }
    int getLayer() const { return m_layer; }
    void setLayer(int layer) { m_layer = layer; }
    // Seconds since the start; looping states are not wrapped.
    float getTime() const { return m_time; }
    void setTime(float time) { m_time = time; }
    float getWeight() const { return m_weight; }
    void setWeight(float weight) { m_weight = weight; }
    float getSpeed() const { return m_speed; }
    void setSpeed(float speed) { m_speed = speed; }
    // Weight change per second.
    float getFadeSpeed() const { return m_fadeSpeed; }
    void setFadeSpeed(float fadeSpeed) { m_fadeSpeed = fadeSpeed; }
    bool getLoop() const { return m_loop; }
    void setLoop(bool loop) { m_loop = loop; }
    bool getEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }

private:
    core::SharedPtr<Animation> m_animation;
    core::String m_name;
    int32_t m_layer;
    float m_time;
    float m_weight;
    float m_speed;
    float m_fadeSpeed;
    bool m_loop;
    bool m_enabled;
};

} // namespace engine
