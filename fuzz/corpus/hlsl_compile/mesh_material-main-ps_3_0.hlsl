//hlsl main ps_3_0 SKINNING NORMAL_MAP
// The material pass of lit surfaces: diffuse x light + specular x the light buffer's specular
// term + emissive.

float2 g_invScreenSize;
float3 g_emissiveColor;
sampler2D g_lightBuffer;
sampler2D g_diffuseMap;
sampler2D g_specularMap;
sampler2D g_emissiveMap;

float4 main(float2 texcoord : TEXCOORD0, float2 pixel : VPOS) : COLOR0
{
    float4 diffuse = tex2D(g_diffuseMap, texcoord);
#ifdef ALPHA_TEST
    clip(diffuse.a - 0.5);
#endif
    // Pixel centres sit on integer coordinates; the light buffer's texel i is centred on (i + 0.5) / W.
    float4 light = tex2D(g_lightBuffer, (pixel + 0.5) * g_invScreenSize);
    float3 specular = tex2D(g_specularMap, texcoord).rgb;
    float3 emissive = g_emissiveColor + tex2D(g_emissiveMap, texcoord).rgb;
    return float4(diffuse.rgb * light.rgb + specular * light.a + emissive, diffuse.a);
}
