/*
 * Sorts a render queue's lights into the fixed slots of a NotebookLights, converting positions and
 * directions to view space. One walk over the queue fills the ambient, directional and primary
 * values and collects point lights as candidates. The candidates are then ordered by distance and
 * the nearest ones written to the float arrays, with unused slots zeroed.
 */
#include "engine/render/NotebookLights.h"

#include "engine/scene/Camera.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/RenderQueue.h"

#include <algorithm>

namespace engine {

void gatherNotebookLights(Camera* camera, RenderQueue& queue, AmbientRule rule, NotebookLights& out)
{
    // Emptied at the start, because out is reused from frame to frame and old light pointers must
    // not remain.
    out.candidates.resize(0);
    out.candidates.reserve(128);
    out.ambient = out.directionalColour = out.directionalDirection = out.primaryColour = out.primaryPosition =
        core::Vec3();
    out.primaryInvRange = 1;

    const core::Mat4x3& view = camera->getWorldToLocalMatrix();
    const core::Vec3 cameraPosition = camera->getLocalToWorldMatrix().translation();
    const core::Mat3 viewRotation = view.axes();
    for (RenderEntity* entity : queue.getLights()) {
        LightEntity* light = static_cast<LightEntity*>(entity);
        Node* node = light->getNode();
        if (!node)
            continue;
        const core::Mat4x3& world = node->getLocalToWorldMatrix();
        // A primary light is taken whatever its type and skips the switch, so it is not counted
        // twice. With several, the last in the queue wins.
        if (light->m_primaryLight) {
            out.primaryColour = light->m_lightColor;
            out.primaryPosition = world.translation() * view;
            const float range = light->getLightRange();
            out.primaryInvRange = range != 0 ? 1.0f / range : 0.0f;
            continue;
        }
        switch (light->getLightType()) {
        case LightEntity::Ambient:
            if (rule == AmbientRule::AverageOfThree)
                out.ambient +=
                    (light->m_lightColor + light->m_lightColor2 + light->m_lightColor3) * 0.3333333432674408f;
            else
                out.ambient += light->m_lightColor;
            break;
        case LightEntity::Directional:
            // Directional lights overwrite rather than add, so the last one in the queue is kept.
            out.directionalColour = light->m_lightColor;
            out.directionalDirection = world.row(2) * viewRotation;
            break;
        case LightEntity::Point: {
            // The squared distance gives the same order as the distance and needs no root.
            const core::Vec3 d = world.translation() - cameraPosition;
            out.candidates.push_back(NotebookLights::Candidate{light, dot(d, d)});
            break;
        }
        // Other types, spot lights among them, add nothing on this path.
        default:
            break;
        }
    }
    // A stable sort keeps lights at equal distance in queue order, so ties at the last slot do not
    // depend on the sort.
    std::stable_sort(out.candidates.begin(), out.candidates.end(),
                     [](const NotebookLights::Candidate& a, const NotebookLights::Candidate& b) { return a.key < b.key; });
    for (int i = 0; i < NotebookLights::kPointLights; ++i) {
        float* colour = out.pointColours + 3 * i;
        float* position = out.pointPositions + 4 * i;
        if (i < out.candidates.size()) {
            LightEntity* light = out.candidates[i].light;
            const core::Vec3 p = light->getNode()->getLocalToWorldMatrix().translation() * view;
            const float range = light->getLightRange();
            colour[0] = light->m_lightColor.x;
            colour[1] = light->m_lightColor.y;
            colour[2] = light->m_lightColor.z;
            position[0] = p.x;
            position[1] = p.y;
            position[2] = p.z;
            // A range of 10 gives 1 / 5 = 0.2.
            position[3] = range != 0 ? 1.0f / (range * 0.5f) : 0.0f;
        } else {
            // Clears what an earlier frame left in slots past the last candidate.
            std::fill(colour, colour + 3, 0.0f);
            std::fill(position, position + 4, 0.0f);
        }
    }
}

} // namespace engine
