// The Direct3D object: what the probe context learnt, display modes, format checks and device
// creation (one device at a time in the process).
#pragma once

#include "platform/d3d9/Device9Impl.h"
#include "platform/d3d9/Layer.h"

namespace d3d9 {

class Direct3DImpl final : public Counted<Direct3D9> {
public:
    explicit Direct3DImpl(const AdapterInfo& adapter);

    uint32_t getAdapterModeCount(uint32_t adapter, Format::Type format) override;
    HResult enumAdapterModes(uint32_t adapter, Format::Type format, uint32_t mode, DisplayMode9* displayMode) override;
    HResult checkDeviceFormat(uint32_t adapter, DevType::Type deviceType, Format::Type adapterFormat, uint32_t usage,
                              ResourceType::Type resourceType, Format::Type checkFormat) override;
    HResult getDeviceCaps(uint32_t adapter, DevType::Type deviceType, Caps9* caps) override;
    HResult createDevice(uint32_t adapter, DevType::Type deviceType, WindowHandle focusWindow, uint32_t behaviorFlags,
                         PresentParameters9* parameters, Device9** device) override;

    Control9* control() override { return m_control.get(); }
    const std::shared_ptr<ControlImpl>& controlRecord() const { return m_control; }
    void deviceGone(DeviceImpl* device);

private:
    struct Mode {
        uint32_t width, height;
    };
    void readModes();

    AdapterInfo m_adapter;
    // Shared with the device and its objects, which may outlive this object.
    std::shared_ptr<ControlImpl> m_control = std::make_shared<ControlImpl>();
    std::vector<Mode> m_modes;
    bool m_modesRead = false;
};

} // namespace d3d9
