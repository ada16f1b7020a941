// The geometry pass: the unit view-space normal and the view depth into the geometry buffer,
// the glossiness into the second target.
#include "common.hlsl"

float g_glossiness;
sampler2D g_diffuseMap;
sampler2D g_normalMap;

struct GeometryOutput
{
    float4 normalDepth : COLOR0;
    float4 glossiness : COLOR1;
};

GeometryOutput main(float2 texcoord : TEXCOORD0, float3 viewPosition : TEXCOORD1, float3 normal : TEXCOORD2
#ifdef NORMAL_MAP
                    , float3 tangent : TEXCOORD3, float3 bitangent : TEXCOORD4
#endif
                    )
{
#ifdef ALPHA_TEST
    clip(tex2D(g_diffuseMap, texcoord).a - 0.5);
#endif
    float3 n = normalize(normal);
#ifdef NORMAL_MAP
    n = decodeNormalMap(tex2D(g_normalMap, texcoord), tangent, bitangent, n);
#endif
    GeometryOutput output;
    output.normalDepth = float4(n, viewPosition.z);
    output.glossiness = float4(g_glossiness, 0.0, 0.0, 1.0);
    return output;
}
