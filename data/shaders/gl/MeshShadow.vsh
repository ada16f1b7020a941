#version 150
#include "common.glsl"

// Shadow casters in the light's view: the light-view position for the distance, or with
// SHADOW_DIRLIGHT the light-space window depth.

uniform mat4 g_proj;
uniform mat4 g_modelView;
uniform vec4 g_texcoordScaleOffset;

in vec3 position;
in vec2 texcoord;
#ifdef SKINNING
in vec4 boneIndices;
in vec4 boneWeights;
#endif

#ifdef SHADOW_DIRLIGHT
out float v_depth;
#else
out vec3 v_lightPosition;
#endif
out vec2 v_texcoord;

void main()
{
    vec4 p = vec4(position, 1.0);
#ifdef SKINNING
    p = vec4(skinPoint(p, boneIndices, boneWeights), 1.0);
#endif
    vec4 lightPosition = g_modelView * p;
    vec4 clip = g_proj * lightPosition;
#ifdef SHADOW_DIRLIGHT
    v_depth = clip.z / clip.w * 0.5 + 0.5;
#else
    v_lightPosition = lightPosition.xyz;
#endif
    v_texcoord = decodeTexcoord(texcoord, g_texcoordScaleOffset);
    gl_Position = clip;
}
