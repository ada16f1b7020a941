//hlsl main ps_3_0 SKINNING NORMAL_MAP
// The material pass of dissolving entities: the geometry pass's noise test, then
// mesh_material.hlsl.

float2 g_invScreenSize;
float3 g_emissiveColor;
float g_dissolve;
sampler2D g_lightBuffer;
sampler2D g_diffuseMap;
sampler2D g_specularMap;
sampler2D g_emissiveMap;
sampler2D g_dissolveMap;

float4 main(float2 texcoord : TEXCOORD0, float2 pixel : VPOS) : COLOR0
{
    clip(tex2D(g_dissolveMap, texcoord).r - g_dissolve);
    float4 diffuse = tex2D(g_diffuseMap, texcoord);
#ifdef ALPHA_TEST
    clip(diffuse.a - 0.5);
#endif
    float4 light = tex2D(g_lightBuffer, (pixel + 0.5) * g_invScreenSize);
    float3 specular = tex2D(g_specularMap, texcoord).rgb;
    float3 emissive = g_emissiveColor + tex2D(g_emissiveMap, texcoord).rgb;
    return float4(diffuse.rgb * light.rgb + specular * light.a + emissive, diffuse.a);
}
