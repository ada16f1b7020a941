// Shadow casters in the light's view. The shadow renderers upload their vertex constants as one
// block from register 0, so the registers are fixed here:
//   c0       texture-coordinate scale (xy) and offset (zw) of the mesh
//   c1..c4   world x view x projection of the light
//   c5..c8   (world x view) / light range, c8 = (0, 0, 0, 1); not written for directional lights
//   c9..     three rows per bone; at most 82 bones arrive, the palette reads 64 like the
//            mesh shaders, so the shadow matches the drawn mesh
// Point and spot maps hold r = the distance to the light over its range, directional maps the
// light-space depth; g = r squared.
#define PACKED_CONSTANTS_DECLARED
float4 g_texcoordScaleOffset : register(c0);
float4x4 g_shadowViewProj : register(c1);
float4x4 g_shadowViewOverRange : register(c5);
#ifdef SKINNING
float4 g_skinningMatrices[192] : register(c9);
#endif
sampler2D g_diffuseMap : register(s0);

#include "common.hlsl"

struct ShadowVertexInput
{
    float3 position : POSITION;
    float2 texcoord : TEXCOORD0;
#ifdef SKINNING
    float4 boneIndices : BLENDINDICES;
    float4 boneWeights : BLENDWEIGHT;
#endif
};

float4 casterPosition(ShadowVertexInput input)
{
    float4 p = float4(input.position, 1.0);
#ifdef SKINNING
    p = float4(skinPoint(p, input.boneIndices, input.boneWeights), 1.0);
#endif
    return p;
}

void shadow_vs(ShadowVertexInput input, out float4 position : POSITION, out float2 texcoord : TEXCOORD0,
               out float3 lightPosition : TEXCOORD1)
{
    float4 p = casterPosition(input);
    position = mul(g_shadowViewProj, p);
    texcoord = decodeTexcoord(input.texcoord);
    lightPosition = mul(g_shadowViewOverRange, p).xyz;
}

void shadow_dirlight_vs(ShadowVertexInput input, out float4 position : POSITION, out float2 texcoord : TEXCOORD0,
                        out float depth : TEXCOORD1)
{
    float4 p = casterPosition(input);
    position = mul(g_shadowViewProj, p);
    texcoord = decodeTexcoord(input.texcoord);
    // Direct3D's window depth: z / w, 0 at the near plane.
    depth = position.z / position.w;
}

float4 moments(float r)
{
    return float4(r, r * r, 0.0, 1.0);
}

float4 shadow_ps(float2 texcoord : TEXCOORD0, float3 lightPosition : TEXCOORD1) : COLOR0
{
#ifdef ALPHA_TEST
    clip(tex2D(g_diffuseMap, texcoord).a - 0.5);
#endif
    return moments(saturate(length(lightPosition)));
}

float4 shadow_dirlight_ps(float2 texcoord : TEXCOORD0, float depth : TEXCOORD1) : COLOR0
{
#ifdef ALPHA_TEST
    clip(tex2D(g_diffuseMap, texcoord).a - 0.5);
#endif
    return moments(saturate(depth));
}
