//hlsl main ps_3_0 SKINNING NORMAL_MAP
// Unlit surfaces and the transparent layers: diffuse + emissive. The plain variant is also the
// wireframe overlays' pixel stage, so it reads nothing but TEXCOORD0.

float3 g_emissiveColor;
sampler2D g_diffuseMap;
sampler2D g_emissiveMap;

float4 main(float2 texcoord : TEXCOORD0) : COLOR0
{
    float4 diffuse = tex2D(g_diffuseMap, texcoord);
#ifdef ALPHA_TEST
    clip(diffuse.a - 0.5);
#endif
    float3 emissive = g_emissiveColor + tex2D(g_emissiveMap, texcoord).rgb;
    return float4(diffuse.rgb + emissive, diffuse.a);
}
