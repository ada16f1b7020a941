//hlsl blur_vs vs_3_0 SKINNING NORMAL_MAP
// Full-screen filters: the tonemapper, FXAA and the box blur of shadow maps. All read their input
// at the texel under the pixel, (VPOS + 0.5) x g_invTexRes, so the tonemapper and FXAA work in
// any viewport of a target laid out like their source, and the blur needs the map's own viewport
// (its target sets it).

sampler2D g_tex;
float2 g_invTexRes;
float g_saturation;
float3 g_samples[7];

float4 fullscreen(float2 position)
{
    return float4(position, 0.0, 1.0);
}

float4 tonemap_vs(float2 position : POSITION) : POSITION
{
    return fullscreen(position);
}

// Saturation about the luminance, clamped to 0..1; no exposure or gamma, as on GL.
float4 tonemap_ps(float2 pixel : VPOS) : COLOR0
{
    float3 c = tex2D(g_tex, (pixel + 0.5) * g_invTexRes).rgb;
    float luma = dot(c, float3(0.2126, 0.7152, 0.0722));
    return float4(saturate(lerp(float3(luma, luma, luma), c, g_saturation)), 1.0);
}

float4 blur_vs(float2 position : POSITION) : POSITION
{
    return fullscreen(position);
}

// One direction of the separable blur: the seven taps (offset x, offset y, weight).
float4 blur_ps(float2 pixel : VPOS) : COLOR0
{
    float2 uv = (pixel + 0.5) * g_invTexRes;
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    for (int i = 0; i < 7; ++i)
        sum += tex2D(g_tex, uv + g_samples[i].xy) * g_samples[i].z;
    return sum;
}

float4 fxaa_vs(float2 position : POSITION) : POSITION
{
    return fullscreen(position);
}

static const float3 kLumaWeights = float3(0.299, 0.587, 0.114);
// Below this local contrast (absolute, or relative to the brightest luma) nothing is blended.
static const float kEdgeThreshold = 0.125;
static const float kEdgeThresholdMin = 0.0625;
static const float kBlendStrength = 0.75;

float3 fxaaTexel(float2 pixel, float2 offset)
{
    return tex2Dlod(g_tex, float4((pixel + offset + 0.5) * g_invTexRes, 0.0, 0.0)).rgb;
}

// A luma-edge filter: where the luma range of the pixel and its four direct neighbours exceeds
// the threshold, the pixel is blended towards the tent mean of its 3 x 3 neighbourhood by
// 0.75 x |mean luma - luma| / range. Flat areas and gentle gradients pass unchanged.
float4 fxaa_ps(float2 pixel : VPOS) : COLOR0
{
    float3 c = fxaaTexel(pixel, float2(0.0, 0.0));
    float3 n = fxaaTexel(pixel, float2(0.0, -1.0));
    float3 s = fxaaTexel(pixel, float2(0.0, 1.0));
    float3 w = fxaaTexel(pixel, float2(-1.0, 0.0));
    float3 e = fxaaTexel(pixel, float2(1.0, 0.0));
    float lc = dot(c, kLumaWeights);
    float ln = dot(n, kLumaWeights);
    float ls = dot(s, kLumaWeights);
    float lw = dot(w, kLumaWeights);
    float le = dot(e, kLumaWeights);
    float lumaMax = max(lc, max(max(ln, ls), max(lw, le)));
    float lumaMin = min(lc, min(min(ln, ls), min(lw, le)));
    float range = lumaMax - lumaMin;
    if (range < max(kEdgeThresholdMin, lumaMax * kEdgeThreshold))
        return float4(c, 1.0);
    float3 corners = fxaaTexel(pixel, float2(-1.0, -1.0)) + fxaaTexel(pixel, float2(1.0, -1.0)) +
                     fxaaTexel(pixel, float2(-1.0, 1.0)) + fxaaTexel(pixel, float2(1.0, 1.0));
    float3 mean = (2.0 * (n + s + w + e) + corners) / 12.0;
    float blend = saturate(abs(dot(mean, kLumaWeights) - lc) / range);
    return float4(lerp(c, mean, kBlendStrength * blend), 1.0);
}
