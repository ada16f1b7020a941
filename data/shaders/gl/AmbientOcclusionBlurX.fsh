#version 150
#include "AmbientOcclusionBlur.glsl"

// The horizontal pass into the blur texture: (visibility, depth).

out vec4 fragColor;

void main()
{
    fragColor = vec4(blurOcclusion(), 0.0, 1.0);
}
