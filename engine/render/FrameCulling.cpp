/*
 * Narrows the queue's lists to what the occlusion culler lets through, then stores in each point
 * light the mask of cube faces to draw. The occluders are rendered first because the box tests
 * rely on them, and the lights' masks come last so that only surviving lights are tested. Without
 * occlusion culling the lists and the visible counts are left untouched.
 */
#include "engine/render/FrameCulling.h"

#include "engine/scene/LightEntity.h"
#include "engine/scene/OcclusionCuller.h"
#include "engine/scene/RenderQueue.h"
#include "engine/scene/Renderer.h"

namespace engine {

void cullGatheredEntities(RenderQueue& queue, OcclusionCuller& culler, Camera* camera, bool occlusionCulling)
{
    if (occlusionCulling) {
        auto& occluders = queue.getOccluders();
        culler._RenderOccluders(occluders.data(), occluders.size(), camera);
        const RenderQueue::List lists[3] = {RenderQueue::Meshes, RenderQueue::Lights, RenderQueue::ParticleEntities};
        int* counters[3] = {&g_renderStats.visibleMeshes, &g_renderStats.visibleLights,
                            &g_renderStats.visibleParticleSystems};
        for (int i = 0; i < 3; ++i) {
            auto& list = queue.getList(lists[i]);
            // The returned count becomes the list's new length, so the culler has to leave the
            // survivors in the first n places.
            int n = culler._OcclusionCullTestAABBs(list.data(), list.size(), camera);
            list.resize(n);
            *counters[i] = n;
        }
        for (RenderEntity* entity : queue.getLights()) {
            LightEntity* light = static_cast<LightEntity*>(entity);
            // A face stays only if both tests keep it: 110011 & 011110 leaves 010010. A mask of 0
            // makes the light pass skip the light.
            if (light->getLightType() == LightEntity::Point)
                light->m_visibleCubeFaces =
                    culler._OcclusionCullTestPointLight(light, camera) & light->getVisibleCubeFaces(camera);
        }
        return;
    }
    for (RenderEntity* entity : queue.getLights()) {
        LightEntity* light = static_cast<LightEntity*>(entity);
        if (light->getLightType() == LightEntity::Point)
            light->m_visibleCubeFaces = light->getVisibleCubeFaces(camera);
    }
}

} // namespace engine
