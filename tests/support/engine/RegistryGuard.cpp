/*
 * Compares the sizes of the process-wide registries at the end of a test with those at its start,
 * so a leaked or doubly released object fails the test that caused it. The constructor also copies
 * the asset processor lists, and the destructor writes them back before comparing. Only sizes are
 * compared, so one object lost and another gained in the same registry cancel out.
 */
#include "support/engine/RegistryGuard.h"

#include "core/src/FileResource"
#include "engine/assets/Animation.h"
#include "engine/assets/Material.h"
#include "engine/assets/Mesh.h"
#include "engine/resources/RenderableMesh.h"
#include "engine/scene/CollisionMesh.h"
#include "engine/scene/Model.h"

#include <gtest/gtest.h>

namespace testing_support {

RegistryGuard::RegistryGuard()
    : m_fileResources(core::g_fileResources.size()),
      m_materials(engine::g_materials.size()),
      m_meshes(engine::g_meshes.size()),
      m_renderableMeshes(engine::g_renderableMeshes.size()),
      m_collisionMeshes(engine::g_collisionMeshes.size()),
      m_animations(engine::g_animations.size()),
      m_models(engine::g_models.size()),
      m_referenceCounts(core::g_referenceCounts.size())
{
    // Copies share the existing count cells, so the table does not grow.
    for (int i = 0; i < engine::AssetProcessor::kAssetTypes; ++i)
        m_processors[i] = engine::g_assetProcessors[i];
}

RegistryGuard::~RegistryGuard()
{
    // Goes before the checks: processors a test registered hold count cells, which would otherwise
    // still be in the reference-count table when it is compared.
    for (int i = 0; i < engine::AssetProcessor::kAssetTypes; ++i)
        engine::g_assetProcessors[i] = m_processors[i];
    EXPECT_EQ(m_fileResources, core::g_fileResources.size()) << "file resources left registered";
    EXPECT_EQ(m_materials, engine::g_materials.size()) << "materials left alive";
    EXPECT_EQ(m_meshes, engine::g_meshes.size()) << "meshes left alive";
    EXPECT_EQ(m_renderableMeshes, engine::g_renderableMeshes.size()) << "renderable meshes left alive";
    EXPECT_EQ(m_collisionMeshes, engine::g_collisionMeshes.size()) << "collision meshes left alive";
    EXPECT_EQ(m_animations, engine::g_animations.size()) << "animations left alive";
    EXPECT_EQ(m_models, engine::g_models.size()) << "models left alive";
    // A leaked material, say, can fail both its own check and this one.
    EXPECT_EQ(m_referenceCounts, core::g_referenceCounts.size()) << "reference-count cells left behind";
}

} // namespace testing_support
