#version 150
#include "common.glsl"

// A directional light: N.L against the way the light travels, g_lightDirection.

uniform sampler2D g_geometryBuffer;
uniform sampler2D g_glossinessBuffer;
uniform vec2 g_invScreenSize;
uniform float g_invNear;
uniform mat4 g_invProjectionMatrix;
uniform vec3 g_lightDirection;
uniform vec3 g_lightColor;
#ifdef CAST_SHADOW
// View space to the cascade map's texture space, z the light-space window depth.
uniform mat4 g_shadowProjMatrix;
uniform sampler2D g_shadowMap;
uniform sampler2D g_rotTex;
uniform vec2 g_samples[17];
uniform vec2 g_shadowFade;

// 17 nearest depth compares on a disc of kRadius texels, turned per pixel by the rotation
// texture, faded out towards the maximum shadow distance.
float directionalVisibility(vec3 p)
{
    const float bias = 0.002;
    const float radius = 1.5;
    vec4 s = g_shadowProjMatrix * vec4(p, 1.0);
    float depth = s.z - bias;
    if (depth >= 1.0)
        return 1.0;
    vec4 r = texture(g_rotTex, gl_FragCoord.xy / vec2(textureSize(g_rotTex, 0))) * 2.0 - 1.0;
    mat2 rotation = mat2(r.r, r.g, r.b, r.a);
    vec2 texel = radius / vec2(textureSize(g_shadowMap, 0));
    float lit = 0.0;
    for (int i = 0; i < 17; ++i) {
        vec2 uv = s.xy + rotation * g_samples[i] * texel;
        lit += depth <= texture(g_shadowMap, uv).r ? 1.0 : 0.0;
    }
    float visibility = lit / 17.0;
    return mix(visibility, 1.0, clamp(p.z * g_shadowFade.x + g_shadowFade.y, 0.0, 1.0));
}
#endif

in vec2 v_ndc;
out vec4 fragColor;

void main()
{
    vec2 uv = gl_FragCoord.xy * g_invScreenSize;
    vec4 g = texture(g_geometryBuffer, uv);
    if (dot(g.xyz, g.xyz) < 0.25) {
        fragColor = vec4(0.0);
        return;
    }
    vec3 n = normalize(g.xyz);
    vec3 l = -normalize(g_lightDirection);
    float visibility = 1.0;
#ifdef CAST_SHADOW
    visibility = directionalVisibility(reconstructViewPosition(v_ndc, g.w, g_invProjectionMatrix, g_invNear));
#endif
    vec3 colour = g_lightColor * max(dot(n, l), 0.0) * visibility;
    float specular = 0.0;
#ifdef SPECULAR
    vec3 p = reconstructViewPosition(v_ndc, g.w, g_invProjectionMatrix, g_invNear);
    float glossiness = texture(g_glossinessBuffer, uv).r;
    specular = specularTerm(n, l, normalize(-p), glossiness) * luminance(g_lightColor) * visibility;
#endif
    fragColor = vec4(colour, specular);
}
