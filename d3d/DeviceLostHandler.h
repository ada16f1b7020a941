// The two steps a default-pool resource takes when the device is lost and reset.
#pragma once

namespace d3d {

class DeviceLostHandler
{
public:
    virtual void recreateDeviceObjects() = 0;
    virtual void destroyDeviceObjects() = 0;

protected:
    ~DeviceLostHandler() = default;
};

} // namespace d3d
