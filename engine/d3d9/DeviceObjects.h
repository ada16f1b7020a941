// Ownership of wrapper objects by resources that may outlive their renderer (Lua finalisers run
// in any order). An object made under an older device generation died with its device, and the
// layer's module may be closed: it is set aside, never released, so no layer code runs.
#pragma once

#include "core/src/ScopedPtr"
#include "d3d/Device.h"

namespace engine {

// Keeps the abandoned object reachable until exit.
void abandonDeviceObject(void* object);

// Throws "Direct3D 9 renderer not initialized" when there is no device to build on (a resource
// used after its renderer is gone).
void requireDevice();

template <class T>
class DeviceObject
{
public:
    DeviceObject() = default;
    ~DeviceObject() { reset(nullptr); }
    DeviceObject(const DeviceObject&) = delete;
    DeviceObject& operator=(const DeviceObject&) = delete;

    T* get() const { return m_object.get(); }
    T* operator->() const { return m_object.get(); }
    explicit operator bool() const { return m_object.get() != nullptr; }
    // True while the object was made under the current device.
    bool isCurrent() const { return m_generation == d3d::g_deviceGeneration; }

    // Takes object over, deleting (or, past its device, abandoning) the one held.
    void reset(T* object)
    {
        if (m_object.get() && !isCurrent())
            abandonDeviceObject(m_object.release());
        m_object.reset(object);
        m_generation = d3d::g_deviceGeneration;
    }

private:
    core::ScopedPtr<T> m_object;
    int m_generation = d3d::g_deviceGeneration;
};

} // namespace engine
