// Catches lost and doubled references cheaply: snapshots the sizes of the process-wide
// registries when a test starts and checks them when it ends, after putting the asset
// processor lists back as they were.
#pragma once

#include "core/src/Array"
#include "core/src/SharedPtr"
#include "engine/assets/AssetProcessor.h"

namespace testing_support {

class RegistryGuard
{
public:
    RegistryGuard();
    ~RegistryGuard();
    RegistryGuard(const RegistryGuard&) = delete;
    RegistryGuard& operator=(const RegistryGuard&) = delete;

private:
    int m_fileResources;
    int m_materials;
    int m_meshes;
    int m_renderableMeshes;
    int m_collisionMeshes;
    int m_animations;
    int m_referenceCounts;
    core::Array<core::SharedPtr<engine::AssetProcessor>> m_processors[engine::AssetProcessor::kAssetTypes];
};

} // namespace testing_support
