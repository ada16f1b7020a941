/*
 * Checks how models travel from file to scene: parsing the native format, converting obj and lwo
 * sources, sharing by name, instancing, reloading, and cleaning up after failure. Builders write
 * byte-exact inputs into a temporary directory that is also the current directory, so relative
 * names work on both sides. Most tests share a fixture with a recording renderer. The last two
 * build their own set-up because they need a stretch with no renderer alive. Expected values come
 * mainly from one four-node sample model, so changing that sample changes the numbers checked in
 * many tests.
 */
#include "core/src/FileResource"
#include "core/src/FileSystem"
#include "engine/assets/AssetProcessor.h"
#include "engine/assets/LwoImporter.h"
#include "engine/assets/Mesh.h"
#include "engine/assets/ModelAssetProcessor.h"
#include "engine/assets/ObjImporter.h"
#include "engine/resources/RenderableMesh.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/Model.h"
#include "engine/scene/Node.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SimpleSpatialDS.h"
#include "engine/scene/Skeleton.h"
#include "support/DebugCapture.h"
#include "support/LwoBuilder.h"
#include "support/MalformedInput.h"
#include "support/Mdl1Builder.h"
#include "support/MemoryFileSystem.h"
#include "support/Messages.h"
#include "support/StateGuard.h"
#include "support/TempDir.h"
#include "support/engine/RecordingRenderer.h"
#include "support/engine/RegistryGuard.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using engine::LightEntity;
using engine::Mesh;
using engine::MeshEntity;
using engine::Model;
using engine::Node;
using testing_support::LwoBuilder;
using testing_support::Mdl1Builder;
using testing_support::MeshBlock;
using testing_support::messageOf;
using Type = engine::AssetProcessor::AssetType;

namespace {

// Models loaded from files in a temporary working directory, with the processors the engine
// registers: "fbx" read as the "model" beside it, "obj" and "lwo" converted.
class ModelTest : public ::testing::Test
{
protected:
    // The directory is switched before a test writes or loads anything. With "fbx" mapped to
    // "model", loading "ship.fbx" reads ship.model, which is why errors name the .model file while
    // lookups use the .fbx name.
    void SetUp() override
    {
        core::FileSystem::setCurrentDirectory(dir.path().c_str());
        engine::registerAssetProcessor(Type::Model, "fbx", "model");
        engine::registerAssetProcessor(Type::Model, "obj", new engine::ModelAssetProcessor);
        engine::registerAssetProcessor(Type::Model, "lwo", new engine::ModelAssetProcessor);
    }

    std::unique_ptr<Model> load(const char* name, bool keepSource)
    {
        // The caller takes ownership of the returned pointer. A load can also return a model that
        // is already alive, so wrapping the same name twice in one test would delete that model
        // twice.
        return std::unique_ptr<Model>(Model::load(name, keepSource));
    }

    // Members are destroyed from the bottom up: the renderer first, the registry guard last.
    // Models held as locals in a test body are gone before any of them.
    testing_support::RegistryGuard guard;
    testing_support::StateGuard state;
    testing_support::TempDir dir;
    testing_support::RecordingRenderer renderer;
};

// A spot light at the root, a skinned mesh whose parent comes after it, a plain mesh and an
// empty node.
Mdl1Builder sampleModel()
{
    Mdl1Builder b;
    testing_support::Mdl1Light spot;
    spot.type = 3;
    spot.color[0] = 1;
    spot.color[1] = 0.5f;
    spot.color[2] = 0;
    spot.range = 10;
    spot.spotAngle = 0.8f;
    spot.spotSharpness = 0.2f;
    spot.castShadow = 1;
    b.addLight("lamp", -1, spot);
    // Parent 3 is the deck, added last, so the reader has to cope with a parent it has not met
    // yet. World z of the hull is its own 3 plus the deck's 7, giving the 10 checked later.
    Mdl1Builder::Node& hull = b.addMesh("hull", 3, MeshBlock::triangle(0, 0, 0, 1, 0, 0, 0, 1, 0));
    hull.transform = testing_support::Matrix12::translation(1, 2, 3);
    // Each bone pairs a node index with a bind matrix. The three cover an earlier node, a node
    // that follows the mesh, and -1 for no node at all.
    hull.mesh.bones = {{0, testing_support::Matrix12::translation(0, -1, 0)}, {3, {}}, {-1, {}}};
    hull.mesh.emissive[0] = 0.25f;
    // Turned off here and left at the builder's default on the mast, so the tests see both states
    // of the flag.
    hull.mesh.castShadow = 0;
    // Written as under the root, where a parent of -1 would put it too.
    b.addMesh("mast", 0, MeshBlock::triangle(0, 0, 0, 0, 5, 0, 0, 0, 1)).mesh.emissive[2] = 2;
    b.add("deck", 0).transform = testing_support::Matrix12::translation(0, 0, 7);
    return b;
}

// Sibling order is kept, so comparing the result checks the order of the children as well as who
// they are. The node must not be null.
std::vector<std::string> childNames(const Node* node)
{
    std::vector<std::string> names;
    for (const Node* child = node->getFirstChild(); child; child = child->getNextSibling())
        names.push_back(child->getName());
    return names;
}

// Two sources of the converting processors: "crate.obj" (two triangles) and "tile.lwo" (a quad).
void writeCrateAndTile(const testing_support::TempDir& dir)
{
    // Face indices count from 1. The two triangles share the edge between vertices 1 and 3, and
    // the extents differ on each axis (2, 3 and 4), so swapped axes would show up in the bounds or
    // positions.
    dir.write("crate.obj", "v 0 0 0\nv 2 0 0\nv 0 3 0\nv 0 0 4\nf 1 2 3\nf 1 3 4\n");
    LwoBuilder chunks;
    chunks.chunk("LAYR", LwoBuilder().i2(0).u2(0).vec12(0, 0, 0).s0(""));
    chunks.chunk("PNTS", LwoBuilder().vec12(0, 0, 0).vec12(1, 0, 0).vec12(1, 1, 0).vec12(0, 1, 0));
    // One polygon with four corners, so the importer has to split it before it can be held as
    // triangles.
    chunks.chunk("POLS", LwoBuilder().id("FACE").u2(4).vx(0).vx(1).vx(2).vx(3));
    dir.write("tile.lwo", LwoBuilder::form(chunks));
}

std::vector<float> positionsOf(const Mesh& mesh)
{
    // Asks for positions as three packed floats, so the copy spans 3 * vertex count values: three
    // vertices give nine floats. The copy lets two meshes be compared by value.
    const float* p = static_cast<const float*>(mesh.getVertexArray(Mesh::Position, engine::Float, 3));
    return std::vector<float>(p, p + 3 * mesh.getNumVertices());
}

} // namespace

TEST_F(ModelTest, LoadsTheHierarchyWithItsEntities)
{
    dir.write("ship.model", sampleModel().bytes());
    std::unique_ptr<Model> model = load("ship.fbx", false);
    EXPECT_TRUE(model->getFileName() == "ship.fbx");
    // A new model is appended to the global list, and it is found under the name that was asked
    // for, not the name of the file that was read.
    EXPECT_EQ(model.get(), engine::g_models[engine::g_models.size() - 1]);
    EXPECT_EQ(model.get(), core::FileResource::find<Model>("ship.fbx"));
    // A fatal check, because the lines below index nodes 0 to 3 directly. Node order is file
    // order: lamp, hull, mast, deck.
    ASSERT_EQ(4, model->getNodes().size());
    Node* const* nodes = model->getNodes().data();
    EXPECT_EQ(nodes[0], model->getRoot());
    EXPECT_EQ(nullptr, nodes[0]->getScene());
    // -1 parents stay under the root; the hull went under the deck, which follows it.
    EXPECT_EQ(std::vector<std::string>({"mast", "deck"}), childNames(nodes[0]));
    EXPECT_EQ(std::vector<std::string>({"hull"}), childNames(nodes[3]));
    EXPECT_EQ(10.0f, nodes[1]->getLocalToWorldMatrix().translation().z);

    LightEntity* lamp = nodes[0]->getLightEntity();
    ASSERT_NE(nullptr, lamp);
    EXPECT_EQ(LightEntity::Spot, lamp->getLightType());
    EXPECT_EQ(0.5f, lamp->m_lightColor.y);
    EXPECT_EQ(10.0f, lamp->getLightRange());
    EXPECT_EQ(0.8f, lamp->getSpotAngle());
    EXPECT_EQ(0.2f, lamp->m_spotSharpness);
    EXPECT_TRUE(lamp->m_castShadow);

    MeshEntity* hull = nodes[1]->getMeshEntity();
    ASSERT_NE(nullptr, hull);
    ASSERT_NE(nullptr, hull->getMesh());
    // The load did not ask for source data, yet the bounding box below must still be there.
    EXPECT_EQ(nullptr, hull->getMesh()->getSourceData());
    EXPECT_EQ(1.0f, hull->getMesh()->getBoundingBox().max.x);
    ASSERT_EQ(1, hull->getMaterials().size());
    EXPECT_TRUE(hull->getMaterials()[0]->m_name == "default");
    EXPECT_EQ(0.25f, hull->m_emissiveColor.x);
    EXPECT_FALSE(hull->getFlag(MeshEntity::CastShadow));
    const engine::Skeleton* skeleton = hull->getSkeleton();
    ASSERT_NE(nullptr, skeleton);
    // The bone that refers to no node still takes a slot, so bone indices stay the same as in the
    // file.
    ASSERT_EQ(3, skeleton->getBoneCount());
    EXPECT_EQ(nodes[0], skeleton->getBone(0)) << "bones are the model's own nodes";
    EXPECT_EQ(nodes[3], skeleton->getBone(1));
    EXPECT_EQ(nullptr, skeleton->getBone(2)) << "a bone outside the model has no node";
    EXPECT_EQ(-1.0f, skeleton->getBindMatrix(0).translation().y);

    MeshEntity* mast = nodes[2]->getMeshEntity();
    ASSERT_NE(nullptr, mast);
    EXPECT_EQ(nullptr, mast->getSkeleton()) << "boneCount 0 gives no skeleton";
    EXPECT_TRUE(mast->getFlag(MeshEntity::CastShadow));
    EXPECT_EQ(nullptr, nodes[3]->getRenderEntity());

    // Shared by name while it lives.
    EXPECT_EQ(model.get(), Model::load("ship.fbx", false));
}

TEST_F(ModelTest, TheKeepSourceRuleAndSavingWithoutSourceData)
{
    const std::string bytes = sampleModel().bytes();
    dir.write("ship.model", bytes);
    std::unique_ptr<Model> plain = load("ship.fbx", false);
    EXPECT_FALSE(plain->hasSourceData());
    EXPECT_EQ(plain.get(), Model::find("ship.fbx", false));
    // Asking with true accepts only a model that kept its source, while false accepts either kind.
    // That is why the next load cannot reuse the first model and makes a second under the same
    // name.
    EXPECT_EQ(nullptr, Model::find("ship.fbx", true));
    std::unique_ptr<Model> kept = load("ship.fbx", true);
    EXPECT_NE(plain.get(), kept.get()) << "a second model object";
    EXPECT_TRUE(kept->hasSourceData());
    EXPECT_EQ(kept.get(), Model::find("ship.fbx", true));
    EXPECT_EQ(plain.get(), Model::find("ship.fbx", false)) << "the first match";

    // Filler content shows that the refusal comes before the target is opened for writing. Opening
    // it first would already have emptied it.
    dir.write("old.model", "keep me");
    EXPECT_EQ("No source data", messageOf([&] { plain->save("old.model"); }));
    EXPECT_EQ("keep me", dir.read("old.model")) << "the file is not touched";

    // The hand-built file is what the writer writes, byte for byte.
    kept->save("again.model");
    EXPECT_EQ(bytes, dir.read("again.model"));
}

TEST_F(ModelTest, EdgeCasesOfTheFile)
{
    // A file without nodes is valid: it loads with a null root and instantiates to null. Only
    // asking for a mesh from it is an error.
    dir.write("empty.model", Mdl1Builder().bytes());
    std::unique_ptr<Model> empty = load("empty.fbx", false);
    EXPECT_EQ(nullptr, empty->getRoot());
    EXPECT_EQ(0, empty->getNodes().size());
    engine::Scene scene(new engine::SimpleSpatialDS);
    EXPECT_EQ(nullptr, empty->instantiate(scene));
    EXPECT_EQ(0, scene.getNodeCount());
    EXPECT_EQ("No mesh in model file empty.model", messageOf([] { Mesh::load("empty.fbx"); }));

    // Node 2 under node 5, the others under the root.
    Mdl1Builder six;
    // The first -1 node, n0, becomes the root and the later ones its children. n2 names node 5,
    // which comes after it, so it ends up under n5 and is missing from the root's list.
    for (int i = 0; i < 6; ++i)
        six.add("n" + std::to_string(i), i == 2 ? 5 : -1);
    dir.write("six.model", six.bytes());
    std::unique_ptr<Model> model = load("six.fbx", false);
    EXPECT_EQ(std::vector<std::string>({"n1", "n3", "n4", "n5"}), childNames(model->getRoot()));
    EXPECT_EQ(std::vector<std::string>({"n2"}), childNames(model->getNodes()[5]));

    Mdl1Builder two = sampleModel();
    // Changes the deck, the last node, so three good nodes with their entities have been read
    // before the error.
    two.nodes[3].entityType = 2;
    dir.write("bad.model", two.bytes());
    // Taken while two good models are alive, so the final comparison counts only what the failures
    // might add. Reusing the name "bad.fbx" also depends on this: a leftover entry could be
    // returned instead of reading the new bytes.
    const int models = engine::g_models.size();
    EXPECT_EQ("Invalid entity type", messageOf([] { Model::load("bad.fbx", false); }));
    EXPECT_EQ("Invalid node index in file bad.model", messageOf([&] {
                  Mdl1Builder loop = sampleModel();
                  // The deck already hangs under node 0, so giving node 0 the deck as parent would
                  // close a loop 0 to 3 to 0. It is rejected although 3 is within the range of
                  // nodes.
                  loop.nodes[0].parent = 3;
                  dir.write("bad.model", loop.bytes());
                  Model::load("bad.fbx", false);
              }));
    EXPECT_EQ("Read failed on file bad.model", messageOf([&] {
                  dir.write("bad.model", sampleModel().bytes().substr(0, 100));
                  Model::load("bad.fbx", false);
              }));
    // The extension alone decides this error; no such file was written in this test.
    EXPECT_EQ("Could not find asset processor for file: ship.3ds", messageOf([] { Model::load("ship.3ds", false); }));
    EXPECT_EQ(models, engine::g_models.size()) << "a failed load leaves no model";
}

TEST_F(ModelTest, FailedLoadsLeaveTheRegistriesAsTheyWere)
{
    const std::string valid = sampleModel().bytes();
    testing_support::DebugCapture quiet;
    testing_support::MemoryFileSystem files;
    core::FileSystem::mount(&files, 0);
    auto parse = [&](const std::string& bytes) {
        files.add("cut.model", bytes);
        // The returned model is a temporary and dies at the end of this statement. If it lived on,
        // the next call would get it back by name and the new bytes would never be parsed.
        load("cut.fbx", false);
    };
    testing_support::expectEveryPrefixThrows(valid, parse);
    testing_support::mutateAndParse(valid, 500, 21, parse);

    dir.write("ship.model", valid);
    // The file is valid here, so the failure comes from setting up the mesh in the renderer, not
    // from parsing. It is switched on last because the earlier parses must not meet it.
    renderer.meshOptions.failInit = true;
    EXPECT_EQ("init failed", messageOf([&] { load("ship.fbx", false); }));
}

TEST_F(ModelTest, InstancesAreSceneOwnedCopiesWithRebuiltSkeletons)
{
    dir.write("ship.model", sampleModel().bytes());
    std::unique_ptr<Model> model = load("ship.fbx", false);
    const core::Array<Node*>& nodes = model->getNodes();
    // These values are set after loading, so the copies can only get them from the live entities,
    // not from the file.
    nodes[0]->getLightEntity()->setClipDistance(4, 3.5f);
    nodes[2]->getMeshEntity()->setManualBounds(core::Box(), true);
    nodes[2]->getMeshEntity()->setHidden(true);

    engine::Scene scene(new engine::SimpleSpatialDS);
    Node* root = model->instantiate(scene);
    ASSERT_NE(nullptr, root);
    ASSERT_EQ(4, scene.getNodeCount());
    std::vector<Node*> copies;
    for (int i = 0; i < 4; ++i) {
        // Relies on the scene listing the new nodes in model order, so copies[i] belongs to
        // nodes[i] in the checks that follow.
        copies.push_back(scene.getNode(i));
        EXPECT_TRUE(copies[i]->isSceneOwned());
        EXPECT_NE(nodes[i], copies[i]);
        EXPECT_STREQ(nodes[i]->getName(), copies[i]->getName());
    }
    EXPECT_EQ(root, copies[0]);
    EXPECT_EQ(std::vector<std::string>({"mast", "deck"}), childNames(root));
    EXPECT_EQ(copies[3], copies[1]->getParent());
    EXPECT_EQ(10.0f, copies[1]->getLocalToWorldMatrix().translation().z);

    const MeshEntity* original = nodes[1]->getMeshEntity();
    const MeshEntity* copy = copies[1]->getMeshEntity();
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(original, copy);
    EXPECT_EQ(original->getMesh(), copy->getMesh()) << "the renderable mesh is shared";
    EXPECT_EQ(original->getMaterials()[0], copy->getMaterials()[0]);
    EXPECT_EQ(0.25f, copy->m_emissiveColor.x);
    EXPECT_FALSE(copy->getFlag(MeshEntity::CastShadow));
    ASSERT_NE(nullptr, copy->getSkeleton());
    EXPECT_NE(original->getSkeleton(), copy->getSkeleton()) << "rebuilt over the new nodes";
    // Bones are matched by position in the model: bone 0 points at copy 0 and bone 1 at copy 3,
    // never at the model's nodes. The missing bone stays null and the bind matrices carry over.
    EXPECT_EQ(copies[0], copy->getSkeleton()->getBone(0));
    EXPECT_EQ(copies[3], copy->getSkeleton()->getBone(1));
    EXPECT_EQ(nullptr, copy->getSkeleton()->getBone(2));
    EXPECT_EQ(-1.0f, copy->getSkeleton()->getBindMatrix(0).translation().y);

    const MeshEntity* mast = copies[2]->getMeshEntity();
    EXPECT_TRUE(mast->getHidden());
    EXPECT_TRUE(mast->getFlag(MeshEntity::ManualBoundsWorldSpace));
    const LightEntity* lamp = copies[0]->getLightEntity();
    ASSERT_NE(nullptr, lamp);
    EXPECT_NE(nodes[0]->getLightEntity(), lamp);
    EXPECT_EQ(LightEntity::Spot, lamp->getLightType());
    EXPECT_EQ(0.8f, lamp->getSpotAngle());
    EXPECT_EQ(3.5f, lamp->getClipDistance(4));
    EXPECT_TRUE(lamp->m_castShadow);

    // The model is untouched, and a second instance is independent of the first.
    EXPECT_EQ(nullptr, nodes[0]->getScene());
    EXPECT_EQ(nodes[0], original->getSkeleton()->getBone(0));
    Node* second = model->instantiate(scene);
    EXPECT_NE(root, second);
    // Four nodes for each instance, 4 + 4.
    EXPECT_EQ(8, scene.getNodeCount());
    // The model goes while the scene is still alive, so a skeleton that still leaned on the
    // model's nodes would be left with dangling pointers.
    model.reset();
    EXPECT_EQ(copies[0], copy->getSkeleton()->getBone(0)) << "instances outlive their model";
}

namespace {

// Refuses every entity after the first few, as an allocation that fails would.
class RefusingSpatialDS : public engine::SimpleSpatialDS
{
public:
    explicit RefusingSpatialDS(int accepted) : m_accepted(accepted) {}
    void add(engine::RenderEntity* entity) override
    {
        // The count is tested before it is lowered. With 2 accepted, the calls see 2, 1 and 0, and
        // the third throws. Throwing before the base call means the refused entity is never
        // stored.
        if (m_accepted-- <= 0)
            throw core::Exception("spatial structure full");
        SimpleSpatialDS::add(entity);
    }

private:
    int m_accepted;
};

} // namespace

// Whichever entity copy fails, the scene is left as it was.
TEST_F(ModelTest, AFailedInstanceLeavesTheSceneAsItWas)
{
    dir.write("ship.model", sampleModel().bytes());
    std::unique_ptr<Model> model = load("ship.fbx", false);
    // The sample has three entities, on the lamp, hull and mast, so these budgets fail at the
    // first, second and third copy. The budget of 3 further down is the smallest that succeeds.
    for (int accepted : {0, 1, 2}) {
        SCOPED_TRACE(accepted);
        engine::Scene scene(new RefusingSpatialDS(accepted));
        // A bare node has no entity and uses none of the budget. It stands for content that was in
        // the scene before and must survive.
        Node* kept = scene.addNode();
        EXPECT_EQ("spatial structure full", messageOf([&] { model->instantiate(scene); }));
        ASSERT_EQ(1, scene.getNodeCount());
        EXPECT_EQ(kept, scene.getNode(0));
        EXPECT_EQ(nullptr, kept->getFirstChild());
        core::Array<engine::RenderEntity*> found;
        // The box is far larger than the sample, so an entity that was accepted before the refusal
        // and not taken out again would be found here.
        scene.queryBox(core::Box(core::Vec3(-1e9f, -1e9f, -1e9f), core::Vec3(1e9f, 1e9f, 1e9f)), found);
        EXPECT_EQ(0, found.size());
    }
    engine::Scene roomy(new RefusingSpatialDS(3));
    EXPECT_NE(nullptr, model->instantiate(roomy));
    EXPECT_EQ(4, roomy.getNodeCount());
}

TEST_F(ModelTest, AFailedReloadKeepsTheWorkingModel)
{
    dir.write("ship.model", sampleModel().bytes());
    std::unique_ptr<Model> model = load("ship.fbx", false);
    engine::Scene scene(new engine::SimpleSpatialDS);
    Node* instance = model->instantiate(scene);
    // Keeps addresses, not contents, so the comparison after the failed reload would also catch
    // nodes that were rebuilt with equal values.
    const std::vector<Node*> before(model->getNodes().begin(), model->getNodes().end());

    dir.write("ship.model", "MDL0 damaged");
    // The change is reported under the name the model was loaded by, and the error reaches the
    // caller.
    EXPECT_EQ("Invalid file format: ship.model", messageOf([] { core::FileResource::fileChanged("ship.fbx"); }));
    EXPECT_EQ(before, std::vector<Node*>(model->getNodes().begin(), model->getNodes().end()))
        << "the model keeps its nodes";
    EXPECT_EQ(4, scene.getNodeCount());
    EXPECT_STREQ("lamp", instance->getName());

    // Differs from the sample in node count, root name and bounds (2 in x where the hull had 1),
    // so stale data cannot pass for the new. The same model object is refilled, and its earlier
    // node pointers must not be used after this.
    Mdl1Builder repaired;
    repaired.addMesh("raft", -1, MeshBlock::triangle(0, 0, 0, 2, 0, 0, 0, 2, 0));
    dir.write("ship.model", repaired.bytes());
    core::FileResource::fileChanged("ship.fbx");
    ASSERT_EQ(1, model->getNodes().size());
    EXPECT_STREQ("raft", model->getRoot()->getName());
    EXPECT_EQ(2.0f, model->getRoot()->getMeshEntity()->getMesh()->getBoundingBox().max.x);
    EXPECT_EQ(4, scene.getNodeCount()) << "instances are independent of the model";
    EXPECT_NE(nullptr, instance->getLightEntity());
}

TEST_F(ModelTest, SourcesConvertThroughTheProcessorAndReadBackTheSame)
{
    writeCrateAndTile(dir);

    for (const char* source : {"crate.obj", "tile.lwo"}) {
        SCOPED_TRACE(source);
        const std::string stem = std::string(source).substr(0, std::string(source).find('.'));
        // Source data is kept because the comparison below reads the CPU-side meshes.
        std::unique_ptr<Model> imported = load(source, true);
        ASSERT_TRUE(core::FileSystem::fileExists((stem + ".model").c_str())) << "converted beside the source";
        // The written file, read again under another name.
        dir.write(stem + "2.model", dir.read(stem + ".model"));
        // The new name avoids getting the imported model back, as it is still alive. The fbx
        // extension leads straight to the native file, so this load runs the reader and not the
        // importer.
        std::unique_ptr<Model> again = load((stem + "2.fbx").c_str(), true);
        ASSERT_EQ(1, again->getNodes().size());
        const Mesh* a = imported->getRoot()->getMeshEntity()->getMesh()->getSourceData();
        const Mesh* b = again->getRoot()->getMeshEntity()->getMesh()->getSourceData();
        ASSERT_NE(nullptr, a);
        ASSERT_NE(nullptr, b);
        // Compared exactly, without a tolerance: writing and reading must not change a single
        // float.
        EXPECT_EQ(positionsOf(*a), positionsOf(*b));
        EXPECT_EQ(std::vector<uint32_t>(a->getIndices().begin(), a->getIndices().end()),
                  std::vector<uint32_t>(b->getIndices().begin(), b->getIndices().end()));
        // Neither source lists normals, so the ones read back were made along the way and stored
        // in the file.
        EXPECT_NE(nullptr, b->getVertexArray(Mesh::Normal, engine::Float, 3));
        EXPECT_EQ(a->getBoundingBox().max.y, b->getBoundingBox().max.y);
        EXPECT_EQ(a->getBoundingSphere().radius, b->getBoundingSphere().radius);
        EXPECT_TRUE(again->getRoot()->getMeshEntity()->getFlag(MeshEntity::CastShadow));
    }

    engine::ModelAssetProcessor processor;
    // Calling the processor directly skips the lookup by extension, so the message is the
    // processor's own and not the "Could not find asset processor" one.
    EXPECT_EQ("Unknown file format: ship.3ds", messageOf([&] { processor.convert("ship.3ds", "ship.model"); }));
    // Indices start at 1 and only one vertex has been read, so 1 is accepted twice and 2 is
    // refused, on the second line of the file.
    dir.write("bad.obj", "v 0 0 0\nf 1 1 2\n");
    EXPECT_EQ("Malformed obj file: bad.obj, line 2: vertex 2 is not one of the 1 read so far",
              messageOf([] { Model::load("bad.obj", false); }));
    EXPECT_FALSE(core::FileSystem::fileExists("bad.model"));
}

TEST_F(ModelTest, ImportersMakeOneNodeModels)
{
    dir.write("crate.obj", "v 0 0 0\nv 2 0 0\nv 0 3 0\nf 1 2 3\n");
    std::unique_ptr<Model> model(engine::importObj("crate.obj", false));
    ASSERT_EQ(1, model->getNodes().size());
    // Calling an importer directly bypasses loading by name, so the model has no file name.
    EXPECT_TRUE(model->getFileName().isEmpty());
    const MeshEntity* entity = model->getRoot()->getMeshEntity();
    ASSERT_NE(nullptr, entity);
    EXPECT_EQ(nullptr, entity->getMesh()->getSourceData());
    EXPECT_EQ(3.0f, entity->getMesh()->getBoundingBox().max.y);

    LwoBuilder chunks;
    chunks.chunk("LAYR", LwoBuilder().i2(0).u2(0).vec12(0, 0, 0).s0(""));
    chunks.chunk("PNTS", LwoBuilder().vec12(0, 0, 0).vec12(1, 0, 0).vec12(1, 1, 0));
    chunks.chunk("POLS", LwoBuilder().id("FACE").u2(3).vx(0).vx(1).vx(2));
    dir.write("tri.lwo", LwoBuilder::form(chunks));
    std::unique_ptr<Model> lwo(engine::importLwo("tri.lwo", true));
    ASSERT_EQ(1, lwo->getNodes().size());
    EXPECT_TRUE(lwo->hasSourceData());
    EXPECT_EQ(3, lwo->getRoot()->getMeshEntity()->getMesh()->getSourceData()->getNumVertices());
}

TEST(ModelWithoutRenderer, ImportingFailsAndLeavesNothing)
{
    // Set up by hand rather than with the fixture, which always has a renderer.
    testing_support::RegistryGuard guard;
    testing_support::StateGuard state;
    testing_support::TempDir dir;
    core::FileSystem::setCurrentDirectory(dir.path().c_str());
    dir.write("crate.obj", "v 0 0 0\nv 2 0 0\nv 0 3 0\nf 1 2 3\n");
    const int models = engine::g_models.size();
    EXPECT_EQ("renderer not initialized", messageOf([] { engine::importObj("crate.obj", true); }));
    EXPECT_EQ(models, engine::g_models.size());
}

// Converting a source is CPU work: it writes the bytes a renderer's import and save would, and
// a failed import leaves neither a native file nor anything registered.
TEST(ModelWithoutRenderer, ConversionWritesWhatTheRendererPathWrites)
{
    testing_support::RegistryGuard guard;
    testing_support::StateGuard state;
    testing_support::TempDir dir;
    core::FileSystem::setCurrentDirectory(dir.path().c_str());
    engine::registerAssetProcessor(Type::Model, "obj", new engine::ModelAssetProcessor);
    engine::registerAssetProcessor(Type::Model, "lwo", new engine::ModelAssetProcessor);
    writeCrateAndTile(dir);
    {
        // The renderer lives only in this block; the conversions after it run without one. Each
        // model is a temporary that is deleted at the end of its own line, before the renderer
        // goes.
        testing_support::RecordingRenderer renderer;
        // Saved under another extension so that the conversion below cannot overwrite the bytes it
        // is compared with.
        std::unique_ptr<Model>(engine::importObj("crate.obj", true))->save("crate.expected");
        std::unique_ptr<Model>(engine::importLwo("tile.lwo", true))->save("tile.expected");
    }

    engine::ModelAssetProcessor processor;
    for (const char* stem : {"crate", "tile"}) {
        SCOPED_TRACE(stem);
        const std::string source = std::string(stem) + (stem[0] == 'c' ? ".obj" : ".lwo");
        processor.convert(source.c_str(), (std::string(stem) + ".model").c_str());
        EXPECT_EQ(dir.read(std::string(stem) + ".expected"), dir.read(std::string(stem) + ".model"));
    }
    // Unconverted, a mesh loads all the same; a model still needs its renderable meshes.
    dir.write("barrel.obj", "v 0 0 0\nv 2 0 0\nv 0 3 0\nf 1 2 3\n");
    // Goes through the registered obj processor, which leaves barrel.model behind. The model load
    // that follows therefore fails for lack of a renderer, not for lack of a converted file.
    core::SharedPtr<Mesh> mesh(Mesh::load("barrel.obj"));
    EXPECT_EQ(3, mesh->getNumVertices());
    EXPECT_TRUE(core::FileSystem::fileExists("barrel.model"));
    EXPECT_EQ("renderer not initialized", messageOf([] { Model::load("barrel.obj", false); }));

    struct Bad
    {
        const char* source;
        // A string with an explicit length, since the lwo bytes contain zeros: 4 for FORM, 4 for
        // the size and 4 for LWOB make 12. Built from a plain literal, it would end after FORM.
        std::string bytes;
        const char* message;
    } bad[] = {
        {"bad.obj", "v 0 0 0\nf 1 1 2\n",
         "Malformed obj file: bad.obj, line 2: vertex 2 is not one of the 1 read so far"},
        {"bad.lwo", std::string("FORM\0\0\0\4LWOB", 12), "Not a lightwave object bad.lwo"},
    };
    // Counted while the barrel mesh is still held, so only meshes left behind by the failures
    // could change it.
    const int meshes = engine::g_meshes.size();
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.source);
        dir.write(b.source, b.bytes);
        // Both sources map to bad.model, so a file left by either route in the first case would
        // also be seen in the second.
        const core::String native = core::FileSystem::stripExtension(b.source) + ".model";
        EXPECT_EQ(b.message, messageOf([&] { processor.convert(b.source, native.c_str()); }));
        EXPECT_EQ(b.message, messageOf([&] { Mesh::load(b.source); }));
        EXPECT_FALSE(core::FileSystem::fileExists(native.c_str()));
        EXPECT_EQ(meshes, engine::g_meshes.size());
    }
}
