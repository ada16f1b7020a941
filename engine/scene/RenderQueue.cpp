/*
 * Sorts what a camera may see into one list per entity type. A gathering empties the lists, builds
 * the cull planes and hands the candidate walk a callback that filters an entity and appends it to
 * the list of its type. The list sizes then become the render statistics. The lists hold plain
 * pointers, valid only while the entities live, and are refilled by the next gathering.
 */
#include "engine/scene/RenderQueue.h"

#include "core/src/Geometry"
#include "core/src/Profiler"
#include "engine/scene/Camera.h"
#include "engine/scene/CandidateWalk.h"
#include "engine/scene/DebugDraw.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/OccluderEntity.h"
#include "engine/scene/ParticleEntity.h"
#include "engine/scene/Renderer.h"
#include "engine/scene/Scene.h"
#include "engine/scene/ViewDistance.h"

namespace engine {

namespace {

const int kReserved = 2048;

// Kept when no dissolve range is set, or while the distance is on the near side of a rising
// range's end or the far side of a falling range's end; an empty range keeps nothing.
bool insideDissolveRange(const MeshEntity& entity)
{
    // Distances are compared squared, which needs no root. With start 10 and end 50, a mesh at 49
    // is kept (2401 < 2500); with start 50 and end 30, one at 31 is kept (961 > 900). The start
    // only picks the direction of the test.
    const float s = entity.m_dissolveStart, e = entity.m_dissolveEnd;
    const float d2 = entity.m_viewDistanceSquared;
    if (e == 0)
        return true;
    if (s < e)
        return d2 < e * e;
    if (s > e)
        return d2 > e * e;
    return false;
}

void writeStatistics(const core::Array<RenderEntity*>* lists)
{
    g_renderStats.visibleMeshes = lists[RenderQueue::Meshes].size();
    g_renderStats.visibleLights = lists[RenderQueue::Lights].size();
    g_renderStats.visibleParticleSystems = lists[RenderQueue::ParticleEntities].size();
    g_renderStats.visibleOccluders = lists[RenderQueue::Occluders].size();
}

} // namespace

RenderQueue::RenderQueue()
{
    for (core::Array<RenderEntity*>& list : m_lists)
        list.reserve(kReserved);
}

void RenderQueue::_GatherEntities(Scene* scene, Camera* camera, int passMask)
{
    core::ProfilerScope scope("_GatherEntities");
    for (core::Array<RenderEntity*>& list : m_lists)
        list.resize(0);
    if (!scene || !camera) {
        // The lists are already empty, so this zeroes the four counts instead of leaving those of
        // an earlier gathering.
        writeStatistics(m_lists);
        return;
    }

    core::Plane planes[kMaxCullPlanes];
    const int planeCount = cameraCullPlanes(*camera, planes);
    const auto list = [&](RenderEntity* entity, const ViewDistance& view) {
        // An entity whose mask is 0 shares no bit with any pass, not even -1.
        if (entity->getHidden() || (entity->getPassMask() & passMask) == 0)
            return;
        switch (entity->getEntityType()) {
        case RenderEntity::TypeMesh: {
            MeshEntity* mesh = static_cast<MeshEntity*>(entity);
            if (!mesh->getMesh())
                break;
            // Must come before the dissolve test, which reads the distance stored here.
            view.measure(*mesh);
            if (insideDissolveRange(*mesh))
                m_lists[Meshes].push_back(mesh);
            break;
        }
        case RenderEntity::TypeLight: {
            LightEntity* light = static_cast<LightEntity*>(entity);
            m_lists[Lights].push_back(light);
            if (light->m_debugDraw)
                light->debugDraw();
            break;
        }
        case RenderEntity::TypeParticles: {
            const ParticleEntity* particles = static_cast<const ParticleEntity*>(entity);
            if (particles->getParticleSystem() && particles->m_opacity > 0)
                m_lists[ParticleEntities].push_back(entity);
            break;
        }
        case RenderEntity::TypeOccluder:
            if (static_cast<const OccluderEntity*>(entity)->getMesh())
                m_lists[Occluders].push_back(entity);
            break;
        default:
            break;
        }
        // The breaks above leave only the switch, so an entity that no list took, such as a mesh
        // outside its dissolve range, still gets its box.
        if (entity->getDrawBoundBox() && !entity->isUnbounded())
            DebugDraw::drawBounds(entity->getWorldBounds(), core::Color(255, 255, 255, 255));
    };
    walkCandidates(*scene, *camera, planes, planeCount, m_lists[Candidates], list);
    writeStatistics(m_lists);
}

} // namespace engine
