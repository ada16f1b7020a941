// The static shadow bake of the GL back end: a point light's six faces (cone-blurred) or a spot
// map rendered from the static casters into a texture of its own, with each face's largest
// caster distance read back; and the light pass's look-up of a light's baked map.
#pragma once

#include "engine/gl/GL.h"

namespace engine {

class LightEntity;
class LightPrePassRendererGL;
class RenderContextGL;
class TextureGL;

// A new baked cube (point lights) or spot map that the caller owns; distances, when given,
// receives each face's largest static-caster distance (six for a point light, else one). The
// bake's camera is the context's while it draws.
TextureGL* bakeStaticShadowMap(RenderContextGL* context, LightPrePassRendererGL& lightPrePass, LightEntity* light,
                               int size, float* distances);

// A light's baked map when its target fits the light; any other map would leave unit 2 with
// whatever it last held.
TextureGL* staticShadowMapOf(LightEntity* light, GLenum target);

} // namespace engine
