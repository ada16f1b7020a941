// The lights of the notebook path's forward pass, in view space: the ambient sum, one
// directional light, the primary light and the 16 point lights nearest the camera.
#pragma once

#include "core/src/Array"
#include "core/src/Vec"

namespace engine {

class Camera;
class LightEntity;
class RenderQueue;

// How an ambient light adds to the ambient sum.
enum class AmbientRule
{
    // The mean of its three colours.
    AverageOfThree,
    // Its first colour only.
    FirstColourOnly
};

struct NotebookLights
{
    static constexpr int kPointLights = 16;

    core::Vec3 ambient;
    core::Vec3 directionalColour;
    core::Vec3 directionalDirection;
    core::Vec3 primaryColour;
    core::Vec3 primaryPosition;
    // 1 / range; 0 for a range of 0, 1 without a primary light.
    float primaryInvRange = 1;
    // Colour (3 floats) and position with 1 / (range / 2) (4 floats) of the nearest point
    // lights; zero past the last one, and 1 / (range / 2) is 0 for a range of 0.
    float pointColours[kPointLights * 3] = {};
    float pointPositions[kPointLights * 4] = {};

    // The point lights by squared camera distance, kept between frames so that the gathering
    // reuses its storage.
    struct Candidate
    {
        LightEntity* light;
        float key;
    };
    core::Array<Candidate> candidates;
};

// Refills out from the queue's lights; lights without a node are left out.
void gatherNotebookLights(Camera* camera, RenderQueue& queue, AmbientRule rule, NotebookLights& out);

} // namespace engine
