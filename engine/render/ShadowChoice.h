// Which shadow a light of the light pass draws with, the same on every back end: none, the
// light's baked map, or a live map rendered just before the light.
#pragma once

namespace engine {

class Camera;
class LightEntity;

enum class LightShadow
{
    None,
    Baked,
    Live,
};

struct ShadowChoice
{
    LightShadow shadow = LightShadow::None;
    // d0..d4 of a live directional shadow's cascades.
    float splits[5] = {0, 0, 0, 0, 0};
};

// None unless the light casts shadows, the renderer's shadows are on, the light's node has a
// finite transform (a shadow pass would upload non-finite caster constants for a light that is
// not drawn) and its values can take a map: a range for point and spot lights, a cone for spot
// lights, cascades for a directional light. Then a point or spot light draws with its baked map
// when the back end holds one of the kind it samples (hasBakedMap), and with a live one
// otherwise; a directional light always with a live one. The light must have a node.
ShadowChoice chooseLightShadow(const LightEntity& light, bool renderShadows, bool hasBakedMap, Camera& camera);

} // namespace engine
