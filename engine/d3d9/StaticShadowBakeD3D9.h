// The static shadow bake of the Direct3D 9 back end: a point light's six faces (cone-blurred) or
// a spot map rendered from the static casters into render targets, read back through system
// memory into a managed copy that survives device loss, with each face's largest caster
// distance. Everything the bake makes is owned until it succeeds, so neither a throw nor a lost
// device leaves a texture behind (a live default-pool texture would keep the next Reset from
// succeeding).
#pragma once

namespace engine {

class LightEntity;
class LightPrePassRendererD3D9;
class RenderContextD3D9;
class RenderableTextureD3D9;

// Size a power of two from 1 to 2048, the light in a scene (the caller checks both). The bake
// draws for a camera of its own at the light. openScene wraps the draws in a scene of their own
// (outside a frame). Null when the device turns out lost during the read-back. distances, when
// given, receives six values for a point light, else one.
RenderableTextureD3D9* bakeStaticShadowMap(RenderContextD3D9& context, LightPrePassRendererD3D9& lightPrePass,
                                           LightEntity* light, int size, float blurAngleDegrees, float* distances,
                                           bool openScene);

} // namespace engine
