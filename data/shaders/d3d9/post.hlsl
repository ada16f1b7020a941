// Full-screen filters: the tonemapper and the box blur of shadow maps. Both read their input at
// the texel under the pixel, (VPOS + 0.5) x g_invTexRes, so the tonemapper works in any viewport
// of a target laid out like its source, and the blur needs the map's own viewport (its target
// sets it).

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
