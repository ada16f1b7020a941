// Looks up an object's cell in core's reference-count table.
#pragma once

#include "core/src/SharedPtr"

#include <cstdint>

namespace testing_support {

inline bool hasReferenceCell(const void* object)
{
    return core::g_referenceCounts.find(reinterpret_cast<uintptr_t>(object)) != nullptr;
}

// 0 when the object has no cell.
inline int referenceCount(const void* object)
{
    const int* cell = core::g_referenceCounts.find(reinterpret_cast<uintptr_t>(object));
    return cell ? *cell : 0;
}

} // namespace testing_support
