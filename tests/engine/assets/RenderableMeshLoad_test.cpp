/*
 * Loads ship.fbx several times and checks what is shared and what is released. The registered
 * model processor turns the fbx name into ship.model, which exists only in the memory file system.
 * The order of steps matters: the first load must run before a renderer exists, and each owner
 * must be reset before the next load can build a new mesh.
 */
#include "engine/assets/RenderableMeshLoad.h"

#include "core/src/FileSystem"
#include "engine/assets/AssetProcessor.h"
#include "engine/assets/Mesh.h"
#include "engine/resources/RenderableMesh.h"
#include "support/Mdl1Builder.h"
#include "support/MemoryFileSystem.h"
#include "support/Messages.h"
#include "support/StateGuard.h"
#include "support/engine/RecordingRenderer.h"
#include "support/engine/RegistryGuard.h"

#include <gtest/gtest.h>

#include <memory>

using engine::RenderableMesh;
using testing_support::messageOf;
using testing_support::RecordingRenderer;

TEST(RenderableMeshLoad, SharesByNameAndLeavesNothingOnFailure)
{
    testing_support::RegistryGuard guard;
    testing_support::StateGuard state;
    testing_support::MemoryFileSystem files;
    core::FileSystem::mount(&files, 0);
    engine::registerAssetProcessor(engine::AssetProcessor::AssetType::Model, "fbx", "model");
    testing_support::Mdl1Builder model;
    model.addMesh("hull", -1, testing_support::MeshBlock::triangle(0, 0, 0, 1, 0, 0, 0, 2, 0));
    files.add("ship.model", model.bytes());
    // Both lists are global, so later sizes are compared with these starting values and not with
    // zero.
    const int listed = engine::g_renderableMeshes.size();
    const int meshes = engine::g_meshes.size();

    EXPECT_EQ("renderer not initialized", messageOf([] { engine::loadRenderableMesh("ship.fbx", false); }));
    EXPECT_EQ(meshes, engine::g_meshes.size()) << "the loaded mesh was released";

    RecordingRenderer renderer;
    std::unique_ptr<RenderableMesh> a(engine::loadRenderableMesh("ship.fbx", true));
    EXPECT_TRUE(a->m_fileName == "ship.fbx");
    // The triangle's third corner lies at y = 2.
    EXPECT_EQ(2.0f, a->getBoundingBox().max.y);
    ASSERT_NE(nullptr, a->getSourceData());
    // The name alone finds the mesh: asking with false still returns the one built with true.
    EXPECT_EQ(a.get(), engine::loadRenderableMesh("ship.fbx", false));
    EXPECT_EQ(1, renderer.count("createRenderableMesh"));
    EXPECT_EQ(meshes + 1, engine::g_meshes.size()) << "only the kept copy remains";

    a.reset();
    std::unique_ptr<RenderableMesh> b(engine::loadRenderableMesh("ship.fbx", false));
    EXPECT_EQ(2, renderer.count("createRenderableMesh")) << "a destroyed one is built again";
    EXPECT_EQ(nullptr, b->getSourceData());
    b.reset();

    // With b gone the name is free, so this load reaches init instead of returning a shared mesh.
    renderer.meshOptions.failInit = true;
    EXPECT_EQ("init failed", messageOf([] { engine::loadRenderableMesh("ship.fbx", true); }));
    EXPECT_EQ(nullptr, RenderableMesh::findByName("ship.fbx")) << "a failed init is never shared";
    EXPECT_EQ(listed, engine::g_renderableMeshes.size());
    EXPECT_EQ(meshes, engine::g_meshes.size());
}
