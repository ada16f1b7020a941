// The light pass's screen and volume arithmetic, the same on every back end: the tangent-plane
// scissor of a light's sphere, the spot volume and falloff, which lights draw their stencil
// volume, and which lights are drawn at all.
#pragma once

#include "core/src/Mat"
#include "core/src/Vec"

namespace engine {

class Camera;
class LightEntity;

// The light node's position and +Z axis in the camera's view space.
core::Vec3 lightViewPosition(LightEntity* light, Camera* camera);
core::Vec3 lightViewDirection(LightEntity* light, Camera* camera);

// A spot light's draw in view space, on every back end: its node's position and +Z axis, its
// range and full cone angle; drawable false where lightIsDrawable refuses the light.
struct SpotLightView
{
    bool drawable = false;
    core::Vec3 position;
    core::Vec3 direction;
    float range = 0;
    float angle = 0;
};
SpotLightView spotLightView(LightEntity* light, Camera* camera);

// The screen rectangle of a light's sphere in viewport pixels, y up from the viewport's bottom.
struct LightScissor
{
    int left = 0;
    int bottom = 0;
    int width = 0;
    int height = 0;
    // The pixel area; 0 when the sphere covers no pixel.
    int area = 0;
    // The rectangle is the whole viewport.
    bool whole = false;
};

// ex and ey of the inverse projection: (1, 1, 0, 1) unprojected, z over x and z over y.
core::Vec2 lightScissorFocalFactors(const core::Mat4& inverseProjection);
// The tangent planes through the eye, per axis; a tangent that is not finite narrows nothing
// and every pixel bound lies within the viewport.
LightScissor computeLightScissor(const core::Vec2& focal, const core::Vec3& centre, float radius, int viewportWidth,
                                 int viewportHeight);
// (base radius over length, length) of the 10-sided spot volume whose flat sides enclose the
// cone of the full angle out to the range.
core::Vec2 spotStencilParams(float range, float angle);
// (cos of the outer half-angle, cos of the inner one), sharpness clamped to 0..1.
core::Vec2 spotFalloffParams(float angle, float sharpness);

// A point or spot light whose scissor rectangle holds at most this many pixels is drawn without
// its stencil volume. The light program adds exactly 0 at and beyond the range, so the volume
// only saves shading; on llvmpipe its pass costs as much as shading 40,000 to 55,000 pixels that
// it would reject, whatever the screen's size, so the bound is a pixel count below that.
const int kLightVolumeMinArea = 32768;

// Whether a point or spot light is bounded by its stencil volume as well as by its scissor: the
// rectangle holds more than minArea pixels, and the volume's far end (view depth volumeFar) lies
// before the far plane, since the depth-fail count needs its back faces.
bool lightVolumeUsed(int scissorArea, float volumeFar, float cameraFar, int minArea = kLightVolumeMinArea);
// The spot volume of spotStencilParams can be drawn: both parameters finite and above 0.
bool spotVolumeValid(const core::Vec2& params);
// Whether the spot light whose scissor rectangle holds scissorArea pixels draws its stencil
// volume: a volume that can be drawn, used by the rule of lightVolumeUsed at its far end.
bool spotVolumeUsed(int scissorArea, const SpotLightView& spot, float cameraFar, int minArea = kLightVolumeMinArea);


// The one rule of which lights the light pass draws, on every back end: the three colours
// finite; for the lights that use their node, the node's transform finite; directional and
// spot lights a finite view direction; point and spot lights a finite view position and a
// finite range above 0; spot lights a finite cone angle. A light that breaks it lights nothing:
// a value that is not finite would reach the light buffer, and through it every material.
bool lightIsDrawable(const LightEntity& light, const core::Mat4x3& worldToView);

} // namespace engine
