// Forward lighting of notebook mode in view space: ambient, one directional light, the primary
// light and up to 16 point lights, each N.L with the shared falloff to its range, then emissive
// and a linear fog over the eye distance. The device alpha test discards, not this shader.
#include "common.hlsl"

sampler2D g_diffuseMap;
#ifdef NORMAL_MAP
sampler2D g_normalMap;
#endif
float3 g_ambientLight;
float3 g_dirlightColor;
float3 g_dirlightDirection;
float3 g_lightColor;
float3 g_lightPosition;
float g_invLightRange;
float3 g_vlightColor[16];
// View-space position and 1 / (range / 2).
float4 g_vlightPosition[16];
float3 g_emissiveColor;
float3 g_fogColor;
// (1 / (end - start), -start / (end - start)); (0, 0) is no fog.
float2 g_fogRangeParams;

float3 pointLight(float3 n, float3 viewPosition, float3 position, float3 colour, float invRange)
{
    float3 toLight = position - viewPosition;
    float d = length(toLight);
    return colour * max(dot(n, toLight / max(d, 1e-6)), 0.0) * lightFalloff(d, invRange);
}

float4 main(float2 texcoord : TEXCOORD0, float3 viewPosition : TEXCOORD1, float3 normal : TEXCOORD2
#ifdef NORMAL_MAP
            , float3 tangent : TEXCOORD3, float3 bitangent : TEXCOORD4
#endif
            ) : COLOR0
{
    float4 diffuse = tex2D(g_diffuseMap, texcoord);
    float3 n = normalize(normal);
#ifdef NORMAL_MAP
    n = decodeNormalMap(tex2D(g_normalMap, texcoord), tangent, bitangent, n);
#endif
    float3 light = g_ambientLight;
    light += g_dirlightColor * max(dot(n, -g_dirlightDirection), 0.0);
    light += pointLight(n, viewPosition, g_lightPosition, g_lightColor, g_invLightRange);
    for (int i = 0; i < 16; ++i)
        light += pointLight(n, viewPosition, g_vlightPosition[i].xyz, g_vlightColor[i], 0.5 * g_vlightPosition[i].w);
    float3 colour = diffuse.rgb * light + g_emissiveColor;
    float fog = saturate(length(viewPosition) * g_fogRangeParams.x + g_fogRangeParams.y);
    return float4(lerp(colour, g_fogColor, fog), diffuse.a);
}
