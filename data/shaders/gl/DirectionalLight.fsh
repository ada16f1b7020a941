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
    vec3 colour = g_lightColor * max(dot(n, l), 0.0);
    float specular = 0.0;
#ifdef SPECULAR
    vec3 p = reconstructViewPosition(v_ndc, g.w, g_invProjectionMatrix, g_invNear);
    float glossiness = texture(g_glossinessBuffer, uv).r;
    specular = specularTerm(n, l, normalize(-p), glossiness) * luminance(g_lightColor);
#endif
    fragColor = vec4(colour, specular);
}
