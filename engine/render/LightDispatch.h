// The light pass's walk over the queue's lights, the same on every back end: a light without a
// node is skipped, a point light that sees no cube face draws nothing, and a light draws
// shadowed when it casts shadows and the renderer's shadows are on. Each back end instantiates
// it over its own light draws.
#pragma once

#include "engine/scene/LightEntity.h"
#include "engine/scene/RenderQueue.h"

namespace engine {

// Lights has ambient(light), directional(light, shadowed), point(light, shadowed) and
// spot(light, shadowed).
template <class Lights>
void dispatchLights(RenderQueue& queue, bool renderShadows, Lights&& lights)
{
    for (RenderEntity* entity : queue.getLights()) {
        LightEntity* light = static_cast<LightEntity*>(entity);
        if (!light->getNode())
            continue;
        const bool shadowed = light->m_castShadow && renderShadows;
        switch (light->getLightType()) {
        case LightEntity::Ambient:
            lights.ambient(light);
            break;
        case LightEntity::Directional:
            lights.directional(light, shadowed);
            break;
        case LightEntity::Point:
            if (light->m_visibleCubeFaces != 0)
                lights.point(light, shadowed);
            break;
        case LightEntity::Spot:
            lights.spot(light, shadowed);
            break;
        default:
            break;
        }
    }
}

} // namespace engine
