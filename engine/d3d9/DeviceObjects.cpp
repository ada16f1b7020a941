#include "engine/d3d9/DeviceObjects.h"

#include <vector>

namespace engine {

void abandonDeviceObject(void* object)
{
    static std::vector<void*>* abandoned = new std::vector<void*>;
    abandoned->push_back(object);
}

} // namespace engine
