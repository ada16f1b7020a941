// The camera controller the scripts make: the engine's controller listed among the Frames' input
// listeners for its whole life, holding a count of the Frame whose window it turns the mouse
// mode of, so that window outlives it whatever the scripts dispose.
#pragma once

#include "core/src/SharedPtr"
#include "engine/scene/CameraControls.h"
#include "host/Frame.h"

class CameraControlsEx : public engine::CameraControls
{
public:
    // frame may be null: no window, no mouse look.
    CameraControlsEx(Frame* frame, engine::Node* camera, float scale);
    // Leaves the listener list (its first occurrence) before the Frame's count goes.
    ~CameraControlsEx() override;

private:
    core::SharedPtr<Frame> m_frame;
};
