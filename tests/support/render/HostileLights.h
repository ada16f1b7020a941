// Lights of hostile values for the light pass of either back end: colours, ranges, positions,
// node transforms and cone angles that are not finite or are huge, odd shadow-map sizes. Each
// must light nothing it cannot and leave no value that is not finite in the light buffer.
#pragma once

#include "core/src/Mat"
#include "core/src/Vec"
#include "engine/scene/LightEntity.h"
#include "engine/scene/Node.h"

#include <cmath>
#include <limits>

namespace testing_support {

// Adds the lights through a fixture's own addLight(type, position, colour), which returns the
// light on a node of its own, after a lit wall that the fixture adds itself. Without
// finiteOddities only the lights with a value that is not finite: those light nothing at all.
template <class AddLight>
void addHostileLights(AddLight addLight, bool finiteOddities = true)
{
    using engine::LightEntity;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto point = [&](const core::Vec3& at, float range, const core::Vec3& colour = core::Vec3(1, 1, 1)) {
        LightEntity* light = addLight(LightEntity::Point, at, colour);
        light->setLightRange(range);
        return light;
    };
    addLight(LightEntity::Ambient, core::Vec3(), core::Vec3(nan, 0, 0));
    addLight(LightEntity::Ambient, core::Vec3(), core::Vec3(0.1f, 0, 0))->m_lightColor3 = core::Vec3(inf, 0, 0);
    addLight(LightEntity::Directional, core::Vec3(), core::Vec3(inf, 1, 1));
    addLight(LightEntity::Directional, core::Vec3(), core::Vec3(nan, 0, 0));
    addLight(LightEntity::Directional, core::Vec3(), core::Vec3(1, 1, 1))
        ->getNode()
        ->setRotation(core::Mat3::makeScale(nan, nan, nan));
    point(core::Vec3(nan, 0, 5), 4);
    point(core::Vec3(0, 0, 5), inf);
    point(core::Vec3(0, 0, 5), nan);
    if (finiteOddities) {
        point(core::Vec3(0, 0, 5), 1e30f);
        point(core::Vec3(1e30f, 1e30f, 1e30f), 4);
    }
    point(core::Vec3(0, 0, 5), 4, core::Vec3(nan, nan, nan));
    point(core::Vec3(0, 0, 5), 4, core::Vec3(0, 0, 0))->m_lightColor2 = core::Vec3(0, inf, 0);
    // A transform that is not finite past its translation.
    point(core::Vec3(0, 0, 5), 4)->getNode()->setRotation(core::Mat3::makeScale(inf, 1, 1));
    for (float angle : {nan, inf, -1.0f, 0.0f, 4.0f, 1e30f}) {
        if (!finiteOddities && std::isfinite(angle))
            continue;
        LightEntity* spot = addLight(LightEntity::Spot, core::Vec3(0, 0, 6), core::Vec3(0.1f, 0.1f, 0.1f));
        spot->setLightRange(6);
        spot->setSpotAngle(angle);
        spot->m_spotSharpness = nan;
    }
    LightEntity* nanSpot = addLight(LightEntity::Spot, core::Vec3(0, 0, 6), core::Vec3(0, nan, 0));
    nanSpot->setLightRange(6);
    nanSpot->setSpotAngle(1);
    if (!finiteOddities) {
        LightEntity* spot = addLight(LightEntity::Spot, core::Vec3(0, 0, 6), core::Vec3(0.1f, 0.1f, 0.1f));
        spot->setLightRange(inf);
        return;
    }
    for (int size : {0, -5, std::numeric_limits<int>::max()}) {
        LightEntity* spot = addLight(LightEntity::Spot, core::Vec3(0, 0, 6), core::Vec3(0.1f, 0.1f, 0.1f));
        spot->setLightRange(6);
        spot->setSpotAngle(1);
        spot->m_castShadow = true;
        spot->m_shadowMapSize = size;
        point(core::Vec3(0, 0, 6), 6, core::Vec3(0.1f, 0.1f, 0.1f))->m_castShadow = true;
    }
}

} // namespace testing_support
