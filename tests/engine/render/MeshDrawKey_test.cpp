// The draw key both back ends sort their opaque draws by, and the one collector of those keys:
// which sub-meshes it keys, with which fields, in which order.
#include "core/src/ScopedPtr"
#include "core/src/SharedPtr"
#include "engine/assets/Material.h"
#include "engine/render/MeshDrawKey.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/Node.h"
#include "engine/scene/Scene.h"
#include "support/engine/RecordingRenderer.h"
#include "support/engine/RegistryGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

namespace {

using engine::Material;
using engine::MeshDrawKey;
using engine::MeshEntity;

TEST(MeshDrawKey, SortsFieldByFieldWithoutOverflow)
{
    std::vector<MeshDrawKey> keys = {{2, 0, 0, 0}, {1, 5, 0, 0}, {1, 2, 70000, 0}, {1, 2, 3, 300}, {1, 2, 3, 1}};
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(1, keys[0].subMesh);
    EXPECT_EQ(300, keys[1].subMesh);
    EXPECT_EQ(70000, keys[2].entity);
    EXPECT_EQ(5, keys[3].material);
    EXPECT_EQ(2, keys[4].program);
}

using Key = std::tuple<int, int, int, int>;

std::vector<Key> tuplesOf(const core::Array<MeshDrawKey>& keys)
{
    std::vector<Key> out;
    for (const MeshDrawKey& k : keys)
        out.emplace_back(k.program, k.material, k.entity, k.subMesh);
    return out;
}

class MeshDrawKeyCollectorTest : public ::testing::Test
{
protected:
    // An entity whose mesh has one sub-mesh per entry of materials (null: the entity has none
    // for it), on a node of the scene unless detached.
    MeshEntity* addEntity(const std::vector<Material*>& materials, bool onNode = true, bool withMesh = true)
    {
        testing_support::RecordingRenderableMesh* mesh = nullptr;
        if (withMesh) {
            mesh = new testing_support::RecordingRenderableMesh();
            for (size_t k = 0; k < materials.size(); ++k)
                mesh->materials.push_back(core::SharedPtr<Material>());
        }
        MeshEntity* entity = new MeshEntity(mesh);
        core::Array<core::SharedPtr<Material>> own;
        for (Material* m : materials)
            own.push_back(core::SharedPtr<Material>(m));
        entity->setMaterials(own);
        if (onNode)
            scene->addNode()->setRenderEntity(entity);
        else
            detached.push_back(entity);
        entities.push_back(entity);
        return entity;
    }

    Material* material(uint16_t flags = 0)
    {
        Material* m = new Material("collected");
        m->m_flags = flags;
        held.push_back(m);
        return m;
    }

    testing_support::RegistryGuard guard;
    core::ScopedPtr<engine::Scene> scene{engine::Scene::createSimpleScene()};
    std::vector<core::SharedPtr<Material>> held;
    std::vector<core::SharedPtr<MeshEntity>> detached;
    std::vector<engine::RenderEntity*> entities;
};

// Entities without a node or a mesh key nothing, a sub-mesh the pass leaves out neither; a
// missing material is the fallback's, or nothing without one; a list index past 16 bits keeps
// every bit and its place in the order.
TEST_F(MeshDrawKeyCollectorTest, KeysTheSubMeshesThePassDrawsInKeyOrder)
{
    Material* low = material();
    Material* translucent = material(1);
    Material* fallback = material();
    Material* second = material(Material::AlphaTest);
    // Null entries stand in for the materials before the first list index that 16 bits cannot
    // hold; the one material past them leaves before they do.
    const int listed = engine::g_materials.size();
    while (engine::g_materials.size() < 65536)
        engine::g_materials.push_back(nullptr);
    Material* high = new Material("high");
    EXPECT_EQ(65536, high->getListIndex());

    addEntity({high, low});                 // 0
    addEntity({low}, false);                // 1: no node
    addEntity({low}, true, false);          // 2: no mesh
    addEntity({low, nullptr, translucent}); // 3
    addEntity({second, low});               // 4: alpha-tested, its own program
    addEntity({});                          // 5: no sub-mesh

    // Opaque sub-meshes, program 1 for the alpha-tested ones, 0 for the rest.
    std::vector<MeshEntity*> asked;
    auto programsOf = [&](MeshEntity* entity) {
        asked.push_back(entity);
        return [](int, Material* m) {
            if (m->m_flags & 1)
                return engine::kNoDrawProgram;
            return (m->m_flags & Material::AlphaTest) ? 1 : 0;
        };
    };
    const int lo = low->getListIndex(), fb = fallback->getListIndex(), sec = second->getListIndex();
    const struct
    {
        const char* name;
        Material* fallback;
        std::vector<Key> keys;
    } rows[] = {
        {"a fallback",
         fallback,
         {{0, lo, 0, 1}, {0, lo, 3, 0}, {0, lo, 4, 1}, {0, fb, 3, 1}, {0, 65536, 0, 0}, {1, sec, 4, 0}}},
        {"no fallback", nullptr, {{0, lo, 0, 1}, {0, lo, 3, 0}, {0, lo, 4, 1}, {0, 65536, 0, 0}, {1, sec, 4, 0}}},
    };
    core::Array<MeshDrawKey> keys;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        asked.clear();
        keys.push_back(MeshDrawKey{9, 9, 9, 9});
        engine::collectMeshDrawKeys(keys, entities.data(), int(entities.size()), row.fallback, programsOf);
        EXPECT_EQ(row.keys, tuplesOf(keys));
        const std::vector<MeshEntity*> expected = {static_cast<MeshEntity*>(entities[0]),
                                                   static_cast<MeshEntity*>(entities[3]),
                                                   static_cast<MeshEntity*>(entities[4]),
                                                   static_cast<MeshEntity*>(entities[5])};
        EXPECT_EQ(expected, asked) << "asked once an entity with a node and a mesh";
    }

    // A count short of the list keys only the entities within it.
    engine::collectMeshDrawKeys(keys, entities.data(), 1, fallback, programsOf);
    EXPECT_EQ((std::vector<Key>{{0, lo, 0, 1}, {0, 65536, 0, 0}}), tuplesOf(keys));
    engine::collectMeshDrawKeys(keys, entities.data(), 0, fallback, programsOf);
    EXPECT_TRUE(keys.empty());

    static_cast<MeshEntity*>(entities[0])->setMaterials(core::Array<core::SharedPtr<Material>>());
    engine::g_materials.resize(listed);
}

} // namespace
