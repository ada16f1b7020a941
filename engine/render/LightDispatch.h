// The light pass's walk over the queue's lights, the same on every back end: a light without a
// node is skipped, a point light that sees no cube face draws nothing, and every other light
// draws with the shadow chooseLightShadow gives it. Each back end instantiates it over its own
// light draws.
#pragma once

#include "engine/render/ShadowChoice.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/RenderQueue.h"

namespace engine {

// Lights has ambient(light), directional(light, choice), point(light, choice), spot(light,
// choice), and hasBakedMap(light): whether the light's baked map is one of the kind it samples.
template <class Lights>
void dispatchLights(RenderQueue& queue, Camera& camera, bool renderShadows, Lights&& lights)
{
    for (RenderEntity* entity : queue.getLights()) {
        LightEntity* light = static_cast<LightEntity*>(entity);
        if (!light->getNode())
            continue;
        const int type = light->getLightType();
        if (type == LightEntity::Ambient) {
            lights.ambient(light);
            continue;
        }
        if (type == LightEntity::Point && light->m_visibleCubeFaces == 0)
            continue;
        if (type != LightEntity::Directional && type != LightEntity::Point && type != LightEntity::Spot)
            continue;
        const bool baked = type != LightEntity::Directional && lights.hasBakedMap(light);
        const ShadowChoice choice = chooseLightShadow(*light, renderShadows, baked, camera);
        if (type == LightEntity::Directional)
            lights.directional(light, choice);
        else if (type == LightEntity::Point)
            lights.point(light, choice);
        else
            lights.spot(light, choice);
    }
}

} // namespace engine
