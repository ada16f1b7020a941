/*
 * Decides per light between no shadow, a baked map and a live one, starting from None and
 * upgrading only when the checks of ShadowMath pass.
 */
#include "engine/render/ShadowChoice.h"

#include "engine/render/ShadowMath.h"
#include "engine/scene/Camera.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/Node.h"

#include <cmath>

namespace engine {

namespace {

bool finiteTransform(const LightEntity& light)
{
    for (float v : light.getNode()->getLocalToWorldMatrix().m)
        if (!std::isfinite(v))
            return false;
    return true;
}

} // namespace

ShadowChoice chooseLightShadow(const LightEntity& light, bool renderShadows, bool hasBakedMap, Camera& camera)
{
    ShadowChoice choice;
    // The transform test comes last, so the node is read only for a light that casts while shadows
    // are on.
    if (!light.m_castShadow || !renderShadows || !finiteTransform(light))
        return choice;
    switch (light.getLightType()) {
    case LightEntity::Directional: {
        const core::Vec2 fade = shadowFadeParams(light.m_maxShadowDistance, camera.getFar());
        // The splits are written straight into the result and may be filled even when the fade
        // test then fails, so shadow must be read before splits.
        if (computeCascadeSplits(camera.getNear(), camera.getFar(), light.m_maxShadowDistance, choice.splits) &&
            std::isfinite(fade.x) && std::isfinite(fade.y))
            choice.shadow = LightShadow::Live;
        break;
    }
    case LightEntity::Point:
        // The range is tested before the map, so an unusable range gives None even with a baked
        // map.
        if (pointShadowUsable(light.getLightRange()))
            choice.shadow = hasBakedMap ? LightShadow::Baked : LightShadow::Live;
        break;
    case LightEntity::Spot:
        if (spotShadowUsable(light.getLightRange(), light.getSpotAngle()))
            choice.shadow = hasBakedMap ? LightShadow::Baked : LightShadow::Live;
        break;
    default:
        break;
    }
    return choice;
}

} // namespace engine
