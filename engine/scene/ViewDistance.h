// The camera-distance measure of gathering: squared distances from the camera's world position,
// scaled by 1 / its level-of-detail factor. A factor that is not a finite number above 0 counts
// as 1, the default, so that no distance becomes a non-number.
#pragma once

#include "core/src/Vec"

namespace engine {

class Camera;
class MeshEntity;
class RenderEntity;

class ViewDistance
{
public:
    explicit ViewDistance(Camera& camera);

    // Of the entity's node; an entity without a node stands at the origin.
    float squared(const MeshEntity& entity) const;
    // Stores the squared view distance and the skinning flag (a skeleton, nearer than the
    // skinning distance) in the entity.
    void measure(MeshEntity& entity) const;

    // Gathering walks candidates in the spatial structure's order, scattered in memory: the
    // walk at index i asks for the entity 32 places ahead and for the node of the entity 16
    // places ahead, so that both are in the cache when their turn comes.
    static void fetchAhead(RenderEntity* const* candidates, int i, int count);

private:
    core::Vec3 m_eye;
    float m_inverseLodFactor;
};

} // namespace engine
