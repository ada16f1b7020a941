// The driver with what the renderer cases push from C++ until their own classes are bound:
// scenes with a box in view, cameras, logging dynamics worlds and meshes with a segment
// without material; and a look at the recording renderer behind the factories.
#pragma once

#include "core/src/Geometry"
#include "engine/assets/Mesh.h"
#include "engine/scene/Camera.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/Node.h"
#include "engine/scene/Scene.h"
#include "support/engine/BindingTest.h"
#include "support/engine/EngineFactories.h"
#include "support/engine/RecordingRenderer.h"

#include <string>

namespace testing_support {

class RendererTest : public BindingTest
{
protected:
    void SetUp() override
    {
        BindingTest::SetUp();
        ensureTestClass<engine::Scene>();
        ensureTestClass<engine::Camera>();
        ensureTestClass<engine::DynamicsWorld>();
        const luaL_Reg functions[] = {
            {"testScene", testScene},
            {"testCamera", testCamera},
            {"testWorld", testWorld},
            {"testMesh", testMesh},
        };
        for (const luaL_Reg& f : functions)
            lua_register(L, f.name, f.func);
    }

    // The current renderer as the recording renderer it is (null when there is none).
    static RecordingRenderer* recording() { return static_cast<RecordingRenderer*>(engine::g_currentRenderer); }

    // The last call the current renderer recorded.
    static std::string lastCall()
    {
        RecordingRenderer* renderer = recording();
        return renderer && !renderer->calls.empty() ? renderer->calls.back() : "none";
    }

    // The count the object has in core::g_referenceCounts, 0 without a cell.
    static int countOf(const void* object)
    {
        int* count = core::g_referenceCounts.find(reinterpret_cast<uintptr_t>(object));
        return count ? *count : 0;
    }

private:
    template <typename T>
    void ensureTestClass()
    {
        lua_getfield(L, LUA_REGISTRYINDEX, ClassTraits<T>::name);
        bool registered = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (!registered)
            registerClass<T>(L, nullptr);
    }

    // testScene(): a simple scene with a 2 x 2 x 2 box at (0, 0, 5), in view of testCamera().
    static int testScene(lua_State* L)
    {
        engine::Scene* scene = engine::Scene::createSimpleScene();
        RecordingRenderableMesh* mesh = new RecordingRenderableMesh;
        mesh->box = core::Box(core::Vec3(-1, -1, -1), core::Vec3(1, 1, 1));
        engine::Node* node = scene->addNode();
        node->setPosition(core::Vec3(0, 0, 5));
        node->setRenderEntity(new engine::MeshEntity(mesh));
        pushNewObject<engine::Scene>(L, scene);
        return 1;
    }

    // testCamera(): a camera at the origin looking down +Z, in no scene.
    static int testCamera(lua_State* L)
    {
        pushNewObject<engine::Camera>(L, new engine::Camera(1.2f, 0.75f, 0.5f, 500.0f));
        return 1;
    }

    // testWorld(): a dynamics world that logs its steps into the current renderer's calls.
    static int testWorld(lua_State* L)
    {
        RecordingRenderer* renderer = recording();
        if (!renderer)
            return luaL_error(L, "no recording renderer");
        pushNewObject<engine::DynamicsWorld>(L, new LoggingDynamicsWorld(&renderer->calls));
        return 1;
    }

    // testMesh(): a box mesh of two segments, the first without material.
    static int testMesh(lua_State* L)
    {
        engine::Mesh* mesh = engine::Mesh::createBox(2, 2, 2);
        while (mesh->getSegments().size() < 2)
            mesh->addSegment();
        mesh->getSegments()[0].material = nullptr;
        pushNewObject<engine::Mesh>(L, mesh);
        return 1;
    }
};

} // namespace testing_support
