// The light pre-pass mesh stage: clip position, texture coordinate, view-space position, normal
// (and tangent frame) for the geometry, material and unlit pixel stages.
#include "common.hlsl"

// World x view x projection, world x view and the normalised rotation of world x view.
float4x4 g_viewProjMatrix;
float4x4 g_viewMatrix;
float3x3 g_normalMatrix;

MeshVertexOutput main(MeshVertexInput input)
{
    float4 p = float4(input.position, 1.0);
    float3 n = decodeDirection(input.normal);
#ifdef NORMAL_MAP
    float3 t = decodeDirection(input.tangent);
#endif
#ifdef SKINNING
    p = float4(skinPoint(p, input.boneIndices, input.boneWeights), 1.0);
    n = skinDirection(n, input.boneIndices, input.boneWeights);
#ifdef NORMAL_MAP
    t = skinDirection(t, input.boneIndices, input.boneWeights);
#endif
#endif
    MeshVertexOutput output;
    // Every pass of a mesh goes through this same product, so the material pass's EQUAL depth
    // test meets the geometry pass's depth exactly.
    output.position = mul(g_viewProjMatrix, p);
    output.texcoord = decodeTexcoord(input.texcoord);
    output.viewPosition = mul(g_viewMatrix, p).xyz;
    output.normal = mul(g_normalMatrix, n);
#ifdef NORMAL_MAP
    output.tangent = mul(g_normalMatrix, t);
    output.bitangent = cross(output.normal, output.tangent) * decodeHandedness(input.tangent);
#endif
    return output;
}
