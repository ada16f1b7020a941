// What a camera sees of a scene, for one renderScene call: the spatial query's candidates and
// one list per entity type, in the spatial structure's order. The back ends read the lists and
// may shorten them (occlusion culling); the queue owns no entity.
#pragma once

#include "core/src/Array"

namespace engine {

class Camera;
class RenderEntity;
class Scene;

class RenderQueue
{
public:
    enum List
    {
        Candidates = 0,
        Meshes = 1,
        Lights = 2,
        ParticleEntities = 3,
        Occluders = 4,
        kListCount = 5
    };

    // Each list reserved to 2048 entries; capacity is never given back.
    RenderQueue();

    RenderQueue(const RenderQueue&) = delete;
    RenderQueue& operator=(const RenderQueue&) = delete;

    // Queries the scene with the camera's frustum and user clip planes and sorts the visible
    // entities (not hidden, sharing a bit with passMask) into the lists: mesh entities with a
    // renderable mesh that the dissolve range keeps, lights, particle entities with a system
    // and some opacity, occluders with a mesh. Stores each listed mesh entity's view distance
    // and skinning state, queues the bound boxes asked for and writes render statistics 0 to 3.
    // A null scene or camera gathers nothing.
    void _GatherEntities(Scene* scene, Camera* camera, int passMask);

    core::Array<RenderEntity*>& getList(List list) { return m_lists[list]; }
    core::Array<RenderEntity*>& getCandidates() { return m_lists[Candidates]; }
    core::Array<RenderEntity*>& getMeshes() { return m_lists[Meshes]; }
    core::Array<RenderEntity*>& getLights() { return m_lists[Lights]; }
    core::Array<RenderEntity*>& getParticleEntities() { return m_lists[ParticleEntities]; }
    core::Array<RenderEntity*>& getOccluders() { return m_lists[Occluders]; }

private:
    core::Array<RenderEntity*> m_lists[kListCount];
};

} // namespace engine
