/*
 * Flies a node from keyboard and mouse input. The event handlers only record: key flags, and mouse
 * motion in radians pushed into two sample windows. Once per frame update turns the averaged
 * motion into pitch and yaw and the flags into three speeds, moves the node, sets its rotation and
 * then damps the speeds.
 */
#include "engine/scene/CameraControls.h"

#include "core/src/Mat"

#include <cmath>

namespace engine {

namespace {

const int kHistory = 10;
// Pixels of mouse motion per radian.
const float kMousePixels = 800.0f;
// Acceleration must exceed damping for a held key to gain speed. From rest with dt 0.1, a key adds
// 3.2, the node moves at that speed, and damping leaves 1.6 for the next frame.
const float kAcceleration = 32.0f;
const float kDamping = 16.0f;
const float kMaxSpeed = 6.0f;
const int kEulerOrderZXY = 4;
const int kRightButton = 2;

// Virtual-key codes, in the order of the key flags.
const int kKeyCodes[] = {'W', 'S', 'A', 'D', 'E', 'Q'};

// Towards 0 by b, not past it.
float damped(float speed, float b)
{
    if (speed > 0)
        return speed - b > 0 ? speed - b : 0;
    if (speed < 0)
        return speed + b < 0 ? speed + b : 0;
    return speed;
}

} // namespace

CameraControls::SampleWindow::SampleWindow()
{
    m_samples.reserve(kHistory);
    // The initial 0 keeps the divisor in average from ever being zero.
    m_samples.push_back(0);
}

void CameraControls::SampleWindow::push(float sample)
{
    if (m_samples.size() < kHistory) {
        m_samples.push_back(sample);
        return;
    }
    for (int i = 1; i < m_samples.size(); ++i)
        m_samples[i - 1] = m_samples[i];
    m_samples[m_samples.size() - 1] = sample;
}

float CameraControls::SampleWindow::average() const
{
    float sum = 0;
    for (float sample : m_samples)
        sum += sample;
    return sum / static_cast<float>(m_samples.size());
}

CameraControls::CameraControls(core::Window* window, Node* camera, float scale)
    : m_window(window),
      m_camera(camera),
      m_pitch(0),
      m_yaw(0),
      m_roll(0),
      m_forwardSpeed(0),
      m_sideSpeed(0),
      m_verticalSpeed(0),
      m_keys(),
      m_scale(scale),
      m_enabled(true)
{
}

CameraControls::~CameraControls() {}

void CameraControls::setEnableControls(bool enabled)
{
    m_enabled = enabled;
    // onKey ignores releases while disabled, so a key held now would otherwise stay set. The
    // speeds are left to damp out in update, which runs regardless of m_enabled.
    if (!enabled) {
        for (bool& key : m_keys)
            key = false;
    }
}

bool CameraControls::isRelative() const
{
    return m_window && m_window->getMouseMotionMode() == core::Window::Relative;
}

bool CameraControls::onMouseMotion(const core::Event& event)
{
    if (m_enabled && isRelative()) {
        m_mouseX.push(static_cast<float>(event.a) / kMousePixels);
        m_mouseY.push(static_cast<float>(event.b) / kMousePixels);
    }
    return false;
}

bool CameraControls::onMouseButton(const core::Event& event)
{
    if (!m_enabled || event.c != kRightButton)
        return false;
    if (m_window)
        m_window->setMouseMotionMode(event.down ? core::Window::Relative : core::Window::Normal);
    return true;
}

bool CameraControls::onKey(const core::Event& event)
{
    if (!m_enabled)
        return false;
    // The index found here is used as a Key value, so kKeyCodes and the enum must keep the same
    // order.
    for (int key = 0; key < kKeys; ++key) {
        if (event.a == kKeyCodes[key]) {
            m_keys[key] = event.down != 0;
            return true;
        }
    }
    return false;
}

void CameraControls::update(float dt)
{
    Node* camera = m_camera.get();
    if (!camera)
        return;

    // Each motion event is followed by this 0, so the factor 2 restores its size.
    const float ax = 2 * m_mouseX.average();
    const float ay = 2 * m_mouseY.average();
    // With one 80-pixel event per frame a full window alternates 0.1 and 0, averages 0.05 and
    // turns 0.1 radians. The zeros also bring the view to rest once the mouse stops.
    m_mouseX.push(0);
    m_mouseY.push(0);
    m_pitch -= ay;
    m_yaw -= ax;

    const float a = kAcceleration * dt;
    if (m_keys[Forward])
        m_forwardSpeed += a;
    if (m_keys[Back])
        m_forwardSpeed -= a;
    if (m_keys[Left])
        m_sideSpeed -= a;
    if (m_keys[Right])
        m_sideSpeed += a;
    if (m_keys[Up])
        m_verticalSpeed += a;
    if (m_keys[Down])
        m_verticalSpeed -= a;

    // Limits the combined length so that diagonals are no faster: speeds 6, 6, 0 have length 8.49
    // and become about 4.24 each.
    const float speed = std::sqrt(m_forwardSpeed * m_forwardSpeed + m_sideSpeed * m_sideSpeed +
                                  m_verticalSpeed * m_verticalSpeed);
    if (speed > kMaxSpeed) {
        const float s = kMaxSpeed / speed;
        m_forwardSpeed *= s;
        m_sideSpeed *= s;
        m_verticalSpeed *= s;
    }

    // The node's axes in its parent's frame.
    const core::Mat3 axes = camera->getRotation();
    // Forward and side follow the rotation from before this frame's turn, while vertical movement
    // keeps to the parent's y axis however the view is pitched.
    const core::Vec3 displacement =
        (axes.row(2) * (dt * m_forwardSpeed) + axes.row(0) * (dt * m_sideSpeed) +
         core::Vec3(0, dt * m_verticalSpeed, 0)) *
        m_scale;
    camera->move(displacement);
    // Rebuilt from the stored angles, which start at 0, so a rotation given to the node elsewhere
    // is overwritten here.
    camera->setRotation(core::Mat3::makeEulerRotation(m_pitch, m_yaw, m_roll, kEulerOrderZXY));

    const float b = kDamping * dt;
    m_forwardSpeed = damped(m_forwardSpeed, b);
    m_sideSpeed = damped(m_sideSpeed, b);
    m_verticalSpeed = damped(m_verticalSpeed, b);
}

} // namespace engine
