/*
 * Checks how renderable meshes are created from a source mesh, found by file name and taken off
 * the global list when destroyed. Each test makes a RecordingRenderer on its stack, and creation
 * goes through it, so its counters and failure switches show or break the separate stages. The
 * fixture supplies a fresh box per test, and unique_ptr owns the results, so resetting one is what
 * removes it from the list.
 */
#include "engine/assets/Mesh.h"
#include "engine/resources/RenderableMesh.h"
#include "support/Messages.h"
#include "support/ReferenceCounts.h"
#include "support/engine/RecordingRenderer.h"
#include "support/engine/RegistryGuard.h"
#include "support/engine/SingleInheritance.h"

#include <gtest/gtest.h>

#include <memory>

using engine::Mesh;
using engine::RenderableMesh;
using testing_support::messageOf;
using testing_support::RecordingRenderableMesh;
using testing_support::RecordingRenderer;
using testing_support::referenceCount;

namespace {

class RenderableMeshTest : public ::testing::Test
{
protected:
    testing_support::RegistryGuard guard;
    std::unique_ptr<Mesh> mesh{Mesh::createBox(2, 4, 6)};
};

} // namespace

TEST_F(RenderableMeshTest, CreateMakesListedUnnamedMeshes)
{
    RecordingRenderer renderer;
    // Counted beforehand, so the checks hold as differences whatever the list already contains.
    int listed = engine::g_renderableMeshes.size();
    std::unique_ptr<RenderableMesh> a(RenderableMesh::create(mesh.get(), false));
    std::unique_ptr<RenderableMesh> b(RenderableMesh::create(mesh.get(), false));
    EXPECT_NE(a.get(), b.get());
    EXPECT_TRUE(a->m_fileName.isEmpty() && b->m_fileName.isEmpty());
    EXPECT_EQ(2, renderer.count("createRenderableMesh"));
    EXPECT_EQ(listed + 2, engine::g_renderableMeshes.size());
    EXPECT_EQ(nullptr, a->getSourceData());
    EXPECT_EQ(3.0f, a->getBoundingBox().max.z);
    core::Array<core::SharedPtr<engine::Material>> materials;
    a->getMaterials(materials);
    ASSERT_EQ(1, materials.size());
    EXPECT_EQ(mesh->getSegments()[0].material, materials[0]);

    a->m_fileName = "crate.lwo";
    EXPECT_EQ(a.get(), RenderableMesh::findByName("crate.lwo"));
    // The whole name has to match; without its extension it finds nothing.
    EXPECT_EQ(nullptr, RenderableMesh::findByName("crate"));
    a.reset();
    EXPECT_EQ(listed + 1, engine::g_renderableMeshes.size());
    EXPECT_EQ(nullptr, RenderableMesh::findByName("crate.lwo"));
    testing_support::expectBasesAtOffsetZero<RecordingRenderableMesh, RenderableMesh>(new RecordingRenderableMesh);
}

TEST_F(RenderableMeshTest, KeptSourceIsAnIndependentSharedCopy)
{
    RecordingRenderer renderer;
    std::unique_ptr<RenderableMesh> kept(RenderableMesh::create(mesh.get(), true));
    Mesh* copy = kept->getSourceData();
    ASSERT_NE(nullptr, copy);
    ASSERT_NE(mesh.get(), copy);
    EXPECT_EQ(1, referenceCount(copy));
    // Had the copy shared its vertices, its right edge at 2 / 2 = 1 would move to 10.
    mesh->scale(10);
    EXPECT_EQ(1.0f, copy->getBoundingBox().max.x);
    // A script's handle shares the count and keeps the copy beyond its renderable mesh.
    core::SharedPtr<Mesh> handle(copy);
    EXPECT_EQ(2, referenceCount(copy));
    kept.reset();
    EXPECT_EQ(1, referenceCount(copy));
    EXPECT_EQ(24, handle->getNumVertices());
}

TEST_F(RenderableMeshTest, FailuresLeaveNothingBehind)
{
    // This has to run before the recorder below exists, since that supplies the renderer.
    EXPECT_EQ("renderer not initialized", messageOf([&] { RenderableMesh::create(mesh.get(), true); }));
    RecordingRenderer renderer;
    renderer.meshOptions.failInit = true;
    EXPECT_EQ("init failed", messageOf([&] { RenderableMesh::create(mesh.get(), true); }));
    // failInit is still set, so this message also shows that the renderer's own failure comes
    // before init is reached.
    renderer.failing.insert("createRenderableMesh");
    EXPECT_EQ("createRenderableMesh failed", messageOf([&] { RenderableMesh::create(mesh.get(), true); }));
}
