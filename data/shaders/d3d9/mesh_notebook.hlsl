// The notebook renderer's mesh stage: clip position, and the view-space position, normal (and
// tangent frame) that the forward lighting of the notebook pixel shaders reads.
#include "common.hlsl"

float4x4 g_viewProjMatrix;
// Object to view space.
float4x4 g_viewMatrix;

// The upper 3x3 of the object-to-view matrix, as the GL stage's mat3(g_modelView).
float3 toView(float3 d)
{
    return mul((float3x3)g_viewMatrix, d);
}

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
    output.position = mul(g_viewProjMatrix, p);
    output.viewPosition = mul(g_viewMatrix, p).xyz;
    output.normal = toView(n);
#ifdef NORMAL_MAP
    output.tangent = toView(t);
    output.bitangent = cross(output.normal, output.tangent) * decodeHandedness(input.tangent);
#endif
    output.texcoord = decodeTexcoord(input.texcoord);
    return output;
}
