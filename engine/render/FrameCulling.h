// Steps 2 and 3 of drawing a scene, the same on every back end: the occlusion culling of the
// gathered meshes, lights and particle systems with the frame's visible counts, and the cube
// faces each point light shows this frame.
#pragma once

namespace engine {

class Camera;
class OcclusionCuller;
class RenderQueue;

// With occlusionCulling off only the faces are refreshed, so that no light keeps the mask of
// another camera or an old frame.
void cullGatheredEntities(RenderQueue& queue, OcclusionCuller& culler, Camera* camera, bool occlusionCulling);

} // namespace engine
