#version 150
#include "common.glsl"

// The frame buffer onto the output: saturation about the luminance, clamped to 0..1. The
// notebook path writes linear colour too, so there is no exposure or gamma.

uniform sampler2D g_sourceTex;
uniform vec2 g_invScreenSize;
uniform float g_saturation;

out vec4 fragColor;

void main()
{
    vec3 c = texture(g_sourceTex, gl_FragCoord.xy * g_invScreenSize).rgb;
    fragColor = vec4(clamp(mix(vec3(luminance(c)), c, g_saturation), 0.0, 1.0), 1.0);
}
