/*
 * Holds the set-aside objects and the check for a live device.
 */
#include "engine/d3d9/DeviceObjects.h"

#include "core/src/Exception"

#include <vector>

namespace engine {

void abandonDeviceObject(void* object)
{
    // Allocated and never deleted, so late calls during exit still find the list.
    static std::vector<void*>* abandoned = new std::vector<void*>;
    abandoned->push_back(object);
}

void requireDevice()
{
    if (!d3d::g_device)
        throw core::Exception("Direct3D 9 renderer not initialized");
}

} // namespace engine
