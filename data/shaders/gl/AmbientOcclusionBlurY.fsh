#version 150
#include "AmbientOcclusionBlur.glsl"

// The vertical pass onto the frame buffer, blended Modulative: the colour times the visibility.

out vec4 fragColor;

void main()
{
    fragColor = vec4(vec3(blurOcclusion().r), 1.0);
}
