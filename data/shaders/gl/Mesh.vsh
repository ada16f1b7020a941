#version 150
#include "common.glsl"

// The light pre-pass mesh stage: view-space position, normal (and tangent frame) and texture
// coordinates for the geometry, material and unlit fragment stages.

uniform mat4 g_proj;
uniform mat4 g_modelView;
uniform vec4 g_texcoordScaleOffset;

in vec3 position;
in vec4 normal;
in vec2 texcoord;
#ifdef NORMAL_MAP
in vec4 tangent;
#endif
#ifdef SKINNING
in vec4 boneIndices;
in vec4 boneWeights;
#endif

out vec3 v_viewPosition;
out vec3 v_normal;
out vec2 v_texcoord;
#ifdef NORMAL_MAP
out vec3 v_tangent;
out vec3 v_bitangent;
#endif

invariant gl_Position;

void main()
{
    vec4 p = vec4(position, 1.0);
    vec3 n = decodeDirection(normal);
#ifdef NORMAL_MAP
    vec3 t = decodeDirection(tangent);
#endif
#ifdef SKINNING
    p = vec4(skinPoint(p, boneIndices, boneWeights), 1.0);
    n = skinDirection(n, boneIndices, boneWeights);
#ifdef NORMAL_MAP
    t = skinDirection(t, boneIndices, boneWeights);
#endif
#endif
    vec4 viewPosition = g_modelView * p;
    v_viewPosition = viewPosition.xyz;
    v_normal = mat3(g_modelView) * n;
#ifdef NORMAL_MAP
    v_tangent = mat3(g_modelView) * t;
    v_bitangent = cross(v_normal, v_tangent) * decodeHandedness(tangent);
#endif
    v_texcoord = decodeTexcoord(texcoord, g_texcoordScaleOffset);
    gl_Position = meshClipPosition(g_proj, viewPosition);
}
