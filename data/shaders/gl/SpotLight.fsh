#version 150
#include "common.glsl"

// A spot light: the point light's terms inside the cone of g_spotFalloff around
// g_lightDirection.

uniform sampler2D g_geometryBuffer;
uniform sampler2D g_glossinessBuffer;
uniform vec2 g_invScreenSize;
uniform float g_invNear;
uniform mat4 g_invProjectionMatrix;
uniform vec3 g_lightPosition;
uniform vec3 g_lightDirection;
uniform vec3 g_lightColor;
uniform vec2 g_spotFalloff;
uniform float g_invLightRange;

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
    vec3 p = reconstructViewPosition(v_ndc, g.w, g_invProjectionMatrix, g_invNear);
    vec3 toLight = g_lightPosition - p;
    float d = length(toLight);
    vec3 l = toLight / max(d, 1e-6);
    float falloff = lightFalloff(d, g_invLightRange) * spotFactor(dot(-l, normalize(g_lightDirection)), g_spotFalloff);
    vec3 colour = g_lightColor * max(dot(n, l), 0.0) * falloff;
    float specular = 0.0;
#ifdef SPECULAR
    float glossiness = texture(g_glossinessBuffer, uv).r;
    specular = specularTerm(n, l, normalize(-p), glossiness) * luminance(g_lightColor) * falloff;
#endif
    fragColor = vec4(colour, specular);
}
