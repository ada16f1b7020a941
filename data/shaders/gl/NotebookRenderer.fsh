#version 150
#include "common.glsl"

// Forward lighting of notebook mode in view space: ambient, one directional light, the primary
// light and up to 16 point lights, each N.L with the shared falloff to its range, then emissive
// and a linear fog over the view distance.

uniform sampler2D g_diffuseMap;
uniform sampler2D g_normalMap;
uniform vec3 g_ambientLight;
uniform vec3 g_dirlightColor;
uniform vec3 g_dirlightDirection;
uniform vec3 g_lightColor;
uniform vec3 g_lightPosition;
uniform float g_invLightRange;
uniform vec3 g_vlightColor[16];
uniform vec4 g_vlightPosition[16];
uniform vec3 g_emissiveColor;
uniform vec3 g_fogColor;
uniform vec2 g_fogRangeParams;

in vec3 v_viewPosition;
in vec3 v_normal;
in vec2 v_texcoord;
#ifdef NORMAL_MAP
in vec3 v_tangent;
in vec3 v_bitangent;
#endif
out vec4 fragColor;

vec3 pointLight(vec3 n, vec3 position, vec3 colour, float falloff)
{
    vec3 toLight = position - v_viewPosition;
    float d = length(toLight);
    float attenuation = lightFalloff(d, falloff);
    return colour * max(dot(n, toLight / max(d, 1e-6)), 0.0) * attenuation;
}

void main()
{
    vec4 diffuse = texture(g_diffuseMap, v_texcoord);
#ifdef ALPHA_TEST
    if (diffuse.a < 0.5)
        discard;
#endif
    vec3 n = normalize(v_normal);
#ifdef NORMAL_MAP
    // x in green, y in alpha.
    vec4 texel = texture(g_normalMap, v_texcoord);
    vec2 xy = vec2(texel.g, texel.a) * 2.0 - 1.0;
    vec3 local = vec3(xy, sqrt(max(1.0 - dot(xy, xy), 0.0)));
    n = normalize(local.x * v_tangent + local.y * v_bitangent + local.z * n);
#endif
    vec3 light = g_ambientLight;
    light += g_dirlightColor * max(dot(n, -g_dirlightDirection), 0.0);
    light += pointLight(n, g_lightPosition, g_lightColor, g_invLightRange);
    for (int i = 0; i < 16; ++i)
        light += pointLight(n, g_vlightPosition[i].xyz, g_vlightColor[i], 0.5 * g_vlightPosition[i].w);
    vec3 colour = diffuse.rgb * light + g_emissiveColor;
    float fog = clamp(length(v_viewPosition) * g_fogRangeParams.x + g_fogRangeParams.y, 0.0, 1.0);
    fragColor = vec4(mix(colour, g_fogColor, fog), diffuse.a);
}
