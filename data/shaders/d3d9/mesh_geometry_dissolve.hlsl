// The geometry pass of dissolving entities: pixels whose noise lies below g_dissolve vanish,
// the rest is mesh_geometry.hlsl.
#include "common.hlsl"

float g_glossiness;
float g_dissolve;
sampler2D g_diffuseMap;
sampler2D g_normalMap;
sampler2D g_dissolveMap;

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
    clip(tex2D(g_dissolveMap, texcoord).r - g_dissolve);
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
