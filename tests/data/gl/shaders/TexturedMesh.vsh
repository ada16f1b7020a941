#version 150
#include "common.glsl"

uniform mat4 g_modelViewProj;
uniform vec4 g_texcoordScaleOffset;

in vec3 position;
in vec2 texcoord;
#ifdef SKINNING
in vec4 boneIndices;
in vec4 boneWeights;
#endif
out vec2 v_texcoord;

void main()
{
    vec4 p = vec4(position, 1.0);
#ifdef SKINNING
    p = vec4(skinPoint(p, boneIndices, boneWeights), 1.0);
#endif
    v_texcoord = decodeTexcoord(texcoord, g_texcoordScaleOffset);
    gl_Position = g_modelViewProj * p;
}
