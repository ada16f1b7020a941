/*
 * A camera controller that adds itself to the shared input listeners when constructed and removes
 * itself when destroyed.
 */
#include "bindings/CameraControlsEx.h"

CameraControlsEx::CameraControlsEx(Frame* frame, engine::Node* camera, float scale)
    : engine::CameraControls(frame ? &frame->window() : nullptr, camera, scale), m_frame(frame)
{
    g_inputListeners.push_back(this);
}

CameraControlsEx::~CameraControlsEx()
{
    int i = g_inputListeners.indexOf(this);
    if (i >= 0)
        g_inputListeners.removeAt(i);
}
