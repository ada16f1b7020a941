// The light pass's walk over the queue: which lights reach which draw, shadowed or not, and which
// are skipped, over draws that record each call.
#include "core/src/ScopedPtr"
#include "core/src/SharedPtr"
#include "engine/render/LightDispatch.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/Node.h"
#include "engine/scene/RenderQueue.h"
#include "engine/scene/Scene.h"
#include "support/engine/RegistryGuard.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using engine::LightEntity;

struct RecordingLights
{
    explicit RecordingLights(const std::map<LightEntity*, std::string>& names_) : names(names_) {}
    void ambient(LightEntity* light) { calls.push_back("ambient " + names.at(light)); }
    void directional(LightEntity* light, bool shadowed) { record("directional", light, shadowed); }
    void point(LightEntity* light, bool shadowed) { record("point", light, shadowed); }
    void spot(LightEntity* light, bool shadowed) { record("spot", light, shadowed); }
    void record(const char* kind, LightEntity* light, bool shadowed)
    {
        calls.push_back(std::string(kind) + " " + names.at(light) + (shadowed ? " shadowed" : ""));
    }
    const std::map<LightEntity*, std::string>& names;
    std::vector<std::string> calls;
};

TEST(LightDispatch, EachLightReachesItsDrawAndTheSkippedOnesNone)
{
    testing_support::RegistryGuard guard;
    core::ScopedPtr<engine::Scene> scene(engine::Scene::createSimpleScene());
    engine::RenderQueue queue;
    std::vector<core::SharedPtr<LightEntity>> detached;
    std::map<LightEntity*, std::string> names;
    // name, type, casts shadows, on a node, visible cube faces.
    const struct
    {
        const char* name;
        int type;
        bool castShadow, onNode;
        int32_t cubeFaces;
    } lights[] = {
        {"a", LightEntity::Ambient, true, true, 0},
        {"d", LightEntity::Directional, true, true, 0},
        {"d-plain", LightEntity::Directional, false, true, 0},
        {"p", LightEntity::Point, true, true, 0x3f},
        {"p-one-face", LightEntity::Point, false, true, 0x01},
        {"p-no-face", LightEntity::Point, true, true, 0},
        {"s", LightEntity::Spot, true, true, 0},
        {"s-plain", LightEntity::Spot, false, true, 0},
        {"d-no-node", LightEntity::Directional, true, false, 0},
        {"s-no-node", LightEntity::Spot, false, false, 0},
        {"a-no-node", LightEntity::Ambient, false, false, 0},
    };
    for (const auto& l : lights) {
        LightEntity* light = new LightEntity(l.type);
        names[light] = l.name;
        light->m_castShadow = l.castShadow;
        light->m_visibleCubeFaces = l.cubeFaces;
        if (l.onNode)
            scene->addNode()->setRenderEntity(light);
        else
            detached.push_back(light);
        queue.getLights().push_back(light);
    }

    const struct
    {
        bool renderShadows;
        std::vector<std::string> calls;
    } rows[] = {
        {true,
         {"ambient a", "directional d shadowed", "directional d-plain", "point p shadowed", "point p-one-face",
          "spot s shadowed", "spot s-plain"}},
        {false,
         {"ambient a", "directional d", "directional d-plain", "point p", "point p-one-face", "spot s",
          "spot s-plain"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.renderShadows ? "shadows on" : "shadows off");
        RecordingLights recorded(names);
        engine::dispatchLights(queue, row.renderShadows, recorded);
        EXPECT_EQ(row.calls, recorded.calls);
    }
}

TEST(LightDispatch, AnEmptyQueueDrawsNothing)
{
    engine::RenderQueue queue;
    const std::map<LightEntity*, std::string> none;
    RecordingLights recorded(none);
    engine::dispatchLights(queue, true, recorded);
    EXPECT_TRUE(recorded.calls.empty());
}

} // namespace
