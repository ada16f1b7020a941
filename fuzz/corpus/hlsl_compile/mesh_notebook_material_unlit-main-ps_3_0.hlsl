//hlsl main ps_3_0 SKINNING NORMAL_MAP
// Unlit notebook surfaces (no lighting flag, or a transparent layer): the diffuse map, emissive
// and the linear fog over the eye distance.

sampler2D g_diffuseMap;
float3 g_emissiveColor;
float3 g_fogColor;
// (1 / (end - start), -start / (end - start)); (0, 0) is no fog.
float2 g_fogRangeParams;

float4 main(float2 texcoord : TEXCOORD0, float3 viewPosition : TEXCOORD1) : COLOR0
{
    float4 diffuse = tex2D(g_diffuseMap, texcoord);
    float3 colour = diffuse.rgb + g_emissiveColor;
    float fog = saturate(length(viewPosition) * g_fogRangeParams.x + g_fogRangeParams.y);
    return float4(lerp(colour, g_fogColor, fog), diffuse.a);
}
