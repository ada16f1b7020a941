// The light pass's walk over the queue: which lights reach which draw, with which shadow (none,
// baked or live), and which are skipped, over draws that record each call.
#include "core/src/ScopedPtr"
#include "core/src/SharedPtr"
#include "engine/render/LightDispatch.h"
#include "engine/scene/Camera.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/Node.h"
#include "engine/scene/RenderQueue.h"
#include "engine/scene/Scene.h"
#include "support/engine/RegistryGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using engine::LightEntity;

using engine::LightShadow;
using engine::ShadowChoice;

// Stands in for a back end's draws: dispatchLights calls these methods, and each draw adds one
// line to calls, so both the choice and the order can be compared as text.
struct RecordingLights
{
    RecordingLights(const std::map<LightEntity*, std::string>& names_, const std::set<LightEntity*>& baked_)
        : names(names_), baked(baked_)
    {
    }
    // at() throws for a light missing from the map, so an unknown light ends the test and does not
    // pass as an empty name.
    void ambient(LightEntity* light) { calls.push_back("ambient " + names.at(light)); }
    void directional(LightEntity* light, const ShadowChoice& choice)
    {
        record("directional", light, choice);
        // Splits are kept for a live shadow only. Five values bound four cascades, and a later
        // live directional light overwrites those of an earlier one.
        if (choice.shadow == LightShadow::Live)
            splits.assign(choice.splits, choice.splits + 5);
    }
    void point(LightEntity* light, const ShadowChoice& choice) { record("point", light, choice); }
    void spot(LightEntity* light, const ShadowChoice& choice) { record("spot", light, choice); }
    bool hasBakedMap(LightEntity* light) { return baked.count(light) != 0; }
    void record(const char* kind, LightEntity* light, const ShadowChoice& choice)
    {
        const char* shadow = choice.shadow == LightShadow::Live    ? " live"
                             : choice.shadow == LightShadow::Baked ? " baked"
                                                                   : "";
        calls.push_back(std::string(kind) + " " + names.at(light) + shadow);
    }
    // Both containers are held by reference, so they must outlive the recorder; passing a
    // temporary would leave it dangling.
    const std::map<LightEntity*, std::string>& names;
    const std::set<LightEntity*>& baked;
    std::vector<std::string> calls;
    std::vector<float> splits;
};

TEST(LightDispatch, EachLightReachesItsDrawWithItsShadowAndTheSkippedOnesNone)
{
    testing_support::RegistryGuard guard;
    core::ScopedPtr<engine::Scene> scene(engine::Scene::createSimpleScene());
    engine::RenderQueue queue;
    engine::Camera camera(1.2f, 0.75f, 0.5f, 500.0f);
    // Lights without a node have no entity slot to hold them, so they are kept here for the length
    // of the test.
    std::vector<core::SharedPtr<LightEntity>> detached;
    std::map<LightEntity*, std::string> names;
    std::set<LightEntity*> baked;
    const float nan = std::nanf("");
    enum Transform
    {
        Detached,
        Finite,
        NaNPosition,
        NaNRotation,
    };
    // name, type, casts shadows, node transform, visible cube faces, range, spot angle, baked.
    const struct
    {
        const char* name;
        int type;
        bool castShadow;
        Transform transform;
        int32_t cubeFaces;
        float range, angle;
        bool baked;
    } lights[] = {
        {"a", LightEntity::Ambient, true, Finite, 0, 10, 1, false},
        {"d", LightEntity::Directional, true, Finite, 0, 10, 1, false},
        {"d-plain", LightEntity::Directional, false, Finite, 0, 10, 1, false},
        {"d-baked", LightEntity::Directional, true, Finite, 0, 10, 1, true},
        {"d-nan", LightEntity::Directional, true, NaNRotation, 0, 10, 1, false},
        {"p", LightEntity::Point, true, Finite, 0x3f, 10, 1, false},
        {"p-one-face", LightEntity::Point, false, Finite, 0x01, 10, 1, false},
        {"p-no-face", LightEntity::Point, true, Finite, 0, 10, 1, false},
        {"p-baked", LightEntity::Point, true, Finite, 0x3f, 10, 1, true},
        {"p-baked-plain", LightEntity::Point, false, Finite, 0x3f, 10, 1, true},
        {"p-short", LightEntity::Point, true, Finite, 0x3f, 0.05f, 1, false},
        {"p-nan", LightEntity::Point, true, NaNRotation, 0x3f, 10, 1, true},
        {"s", LightEntity::Spot, true, Finite, 0, 10, 1, false},
        {"s-plain", LightEntity::Spot, false, Finite, 0, 10, 1, false},
        {"s-baked", LightEntity::Spot, true, Finite, 0, 10, 1, true},
        {"s-no-cone", LightEntity::Spot, true, Finite, 0, 10, 0, false},
        {"s-nan", LightEntity::Spot, true, NaNPosition, 0, 10, 1, false},
        {"d-no-node", LightEntity::Directional, true, Detached, 0, 10, 1, false},
        {"s-no-node", LightEntity::Spot, false, Detached, 0, 10, 1, false},
        {"a-no-node", LightEntity::Ambient, false, Detached, 0, 10, 1, false},
    };
    for (const auto& l : lights) {
        // Starts as a bare pointer and is handed to detached or to a node further down. The maps
        // use it only as a key.
        LightEntity* light = new LightEntity(l.type);
        names[light] = l.name;
        if (l.baked)
            baked.insert(light);
        light->m_castShadow = l.castShadow;
        light->m_visibleCubeFaces = l.cubeFaces;
        light->setLightRange(l.range);
        light->setSpotAngle(l.angle);
        if (l.transform == Detached) {
            detached.push_back(light);
        } else {
            engine::Node* node = scene->addNode();
            if (l.transform == NaNPosition)
                node->setPosition(core::Vec3(nan, 0, 0));
            // A scale by NaN is a simple way to get a rotation matrix with NaN in it.
            if (l.transform == NaNRotation)
                node->setRotation(core::Mat3::makeScale(nan, nan, nan));
            node->setRenderEntity(light);
        }
        // The queue is filled in table order, and the expected calls below are listed in that same
        // order.
        queue.getLights().push_back(light);
    }

    // Four of the twenty lights are missing from both lists: the point light with no visible face
    // and the three without a node, the ambient one included. The others are drawn even when their
    // shadow is refused, as with NaN transforms, a spot angle of 0 or a range of 0.05. A baked map
    // replaces the live shadow for point and spot lights but not for directional ones, and it
    // counts only if the light casts shadows. With shadows off, the same lights are drawn without
    // any.
    const struct
    {
        bool renderShadows;
        std::vector<std::string> calls;
    } rows[] = {
        {true,
         {"ambient a", "directional d live", "directional d-plain", "directional d-baked live", "directional d-nan",
          "point p live", "point p-one-face", "point p-baked baked", "point p-baked-plain", "point p-short",
          "point p-nan", "spot s live", "spot s-plain", "spot s-baked baked", "spot s-no-cone", "spot s-nan"}},
        {false,
         {"ambient a", "directional d", "directional d-plain", "directional d-baked", "directional d-nan", "point p",
          "point p-one-face", "point p-baked", "point p-baked-plain", "point p-short", "point p-nan", "spot s",
          "spot s-plain", "spot s-baked", "spot s-no-cone", "spot s-nan"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.renderShadows ? "shadows on" : "shadows off");
        // A new recorder for each row keeps the calls and splits of the first run out of the
        // second.
        RecordingLights recorded(names, baked);
        engine::dispatchLights(queue, camera, row.renderShadows, recorded);
        EXPECT_EQ(row.calls, recorded.calls);
        // With shadows off no directional light is live, so splits stays empty and there is
        // nothing to check.
        if (row.renderShadows) {
            // The cascades of the live directional shadow run from the camera's near plane.
            ASSERT_EQ(5u, recorded.splits.size());
            // 0.5 is the near distance given to the camera above. The loop after it requires each
            // split to lie beyond the one before, so no cascade is empty.
            EXPECT_FLOAT_EQ(0.5f, recorded.splits[0]);
            for (int i = 0; i < 4; ++i)
                EXPECT_LT(recorded.splits[i], recorded.splits[i + 1]);
        }
    }
}

TEST(LightDispatch, AnEmptyQueueDrawsNothing)
{
    engine::RenderQueue queue;
    engine::Camera camera(1.2f, 0.75f, 0.5f, 500.0f);
    // Named variables and not temporaries, because the recorder keeps references to them.
    const std::map<LightEntity*, std::string> none;
    const std::set<LightEntity*> noneBaked;
    RecordingLights recorded(none, noneBaked);
    // Shadows are on, so this also shows that the shadow path copes with a queue that holds no
    // lights.
    engine::dispatchLights(queue, camera, true, recorded);
    EXPECT_TRUE(recorded.calls.empty());
}

} // namespace
