// A free-flying camera controller for development and tools: W/S/A/D/E/Q accelerate a damped
// velocity, mouse motion in relative mode turns the view through smoothed pitch and yaw, and
// the right mouse button holds relative mode. The node moves in its parent's frame once per
// update.
#pragma once

#include "core/src/Array"
#include "core/src/Window"
#include "engine/scene/Node.h"

namespace engine {

class CameraControls : public core::EventHandler
{
public:
    // Neither the window nor the camera is owned; the window may be null (no mouse look).
    CameraControls(core::Window* window, Node* camera, float scale);
    virtual ~CameraControls();
    CameraControls(const CameraControls&) = delete;
    CameraControls& operator=(const CameraControls&) = delete;

    // Never consumed.
    bool onMouseMotion(const core::Event& event) override;
    // The right button enters relative mode on press and leaves it on release.
    bool onMouseButton(const core::Event& event) override;
    // Consumes the six movement keys.
    bool onKey(const core::Event& event) override;

    // One frame's turn and movement; nothing when the camera is gone.
    void update(float dt);

    // Disabling releases the movement keys.
    void setEnableControls(bool enabled);
    bool getEnableControls() const { return m_enabled; }
    Node* getCamera() const { return m_camera.get(); }
    void setCamera(Node* camera) { m_camera = camera; }
    float getScale() const { return m_scale; }
    void setScale(float scale) { m_scale = scale; }

private:
    // The last samples, at most kHistory of them.
    class SampleWindow
    {
    public:
        SampleWindow();
        void push(float sample);
        float average() const;

    private:
        core::Array<float> m_samples;
    };

    enum Key
    {
        Forward,
        Back,
        Left,
        Right,
        Up,
        Down,
        kKeys
    };

    bool isRelative() const;

    core::Window* m_window;
    NodeRef m_camera;
    SampleWindow m_mouseX;
    SampleWindow m_mouseY;
    float m_pitch;
    float m_yaw;
    float m_roll;
    float m_forwardSpeed;
    float m_sideSpeed;
    float m_verticalSpeed;
    bool m_keys[kKeys];
    float m_scale;
    bool m_enabled;
};

} // namespace engine
