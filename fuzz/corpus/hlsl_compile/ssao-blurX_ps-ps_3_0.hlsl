//hlsl blurX_ps ps_3_0 SKINNING NORMAL_MAP
// Screen-space ambient occlusion, the computations of shaders/gl/AmbientOcclusion*: the depth
// copy, the occlusion pass (plain: the first 8 kernel samples, high: all 17) and the two
// depth-aware blurs. Every pass reads its inputs at the texel under the pixel, (VPOS + 0.5) x
// g_invScreenSize (the geometry buffer's size), so any viewport works; lookups inside loops and
// branches take tex2Dlod. Targets may lack channels (R16F, G16R16F): only .r and .g are read.

sampler2D g_geometryBuffer;
sampler2D g_depthBuffer;
sampler2D g_rotTex;
sampler2D g_ssaoBuffer;
float4x4 g_invProjectionMatrix;
float g_invNear;
float2 g_samples[17];
float g_pixRadius;
float2 g_screenToView;
float2 g_invScreenSize;
float g_ssaoIntensity;
float g_threshold;
float2 g_offset[4];

static const float kBias = 0.1;

struct QuadOutput
{
    float4 position : POSITION;
    float2 ndc : TEXCOORD0;
};

float4 fullscreen(float2 position)
{
    return float4(position, 0.0, 1.0);
}

float4 texelAt(sampler2D s, float2 pixel)
{
    return tex2Dlod(s, float4((pixel + 0.5) * g_invScreenSize, 0.0, 0.0));
}

float4 downscale_depth_vs(float2 position : POSITION) : POSITION
{
    return fullscreen(position);
}

// The view depth alone; the geometry buffer holds the far distance where nothing was drawn.
float4 downscale_depth_ps(float2 pixel : VPOS) : COLOR0
{
    return float4(texelAt(g_geometryBuffer, pixel).a, 0.0, 0.0, 1.0);
}

QuadOutput ssao_vs(float2 position : POSITION)
{
    QuadOutput output;
    output.position = fullscreen(position);
    output.ndc = position;
    return output;
}

// Each kernel sample, turned by the pixel's rotation texel and scaled to g_pixRadius pixels,
// picks the depth texel nearest to it; that texel's point is rebuilt in view space, and the
// part of its direction along the pixel's normal beyond kBias occludes, fading out between one
// and two view-space radii. A plane occludes nothing. Direct3D samples pixel i at screen
// coordinate i, where the geometry pass drew texel i's point: offsets count from VPOS, and
// screen y runs down where view y runs up. Output r = visibility, g = view depth.
float4 occlusion(float2 ndc, float2 pixel, int count)
{
    float4 g = texelAt(g_geometryBuffer, pixel);
    float3 normal = g.xyz;
    float depth = g.w;
    if (dot(normal, normal) < 0.25)
        return float4(1.0, depth, 0.0, 1.0);
    float3 n = normalize(normal);
    float4 unprojected = mul(g_invProjectionMatrix, float4(ndc, 0.0, 1.0));
    // The view ray through the pixel at unit depth.
    float3 ray = unprojected.xyz / unprojected.w * g_invNear;
    float3 p = ray * depth;
    // This back end's texels: r = e(c), g = e(-s), b = e(s). The pattern is anchored at the
    // bottom-left pixel, as GL's gl_FragCoord anchors it, so that both turn a pixel alike.
    float2 fromBottom = float2(pixel.x, 1.0 / g_invScreenSize.y - 1.0 - pixel.y);
    float4 rot = tex2Dlod(g_rotTex, float4((fromBottom + 0.5) * 0.25, 0.0, 0.0)) * 2.0 - 1.0;
    float invRadius = 1.0 / (g_pixRadius * g_screenToView.x * depth);

    float occluded = 0.0;
    for (int i = 0; i < count; ++i) {
        float2 k = g_samples[i];
        float2 turned = float2(rot.r * k.x + rot.g * k.y, rot.b * k.x + rot.r * k.y) * g_pixRadius;
        float2 coord = floor(pixel + float2(turned.x, -turned.y) + 0.5);
        float2 offset = coord - pixel;
        float sampleDepth = texelAt(g_depthBuffer, coord).r;
        float3 q = float3(ray.xy + float2(offset.x, -offset.y) * g_screenToView, ray.z) * sampleDepth;
        float3 v = q - p;
        float lengthSquared = max(dot(v, v), 1e-10);
        float invLength = rsqrt(lengthSquared);
        float range = saturate(2.0 - lengthSquared * invLength * invRadius);
        occluded += max(dot(n, v) * invLength - kBias, 0.0) * range;
    }
    occluded /= float(count);
    return float4(saturate(1.0 - occluded * g_ssaoIntensity), depth, 0.0, 1.0);
}

float4 ssao_ps(float2 ndc : TEXCOORD0, float2 pixel : VPOS) : COLOR0
{
    return occlusion(ndc, pixel, 8);
}

float4 ssao_high_ps(float2 ndc : TEXCOORD0, float2 pixel : VPOS) : COLOR0
{
    return occlusion(ndc, pixel, 17);
}

float4 blur_vs(float2 position : POSITION) : POSITION
{
    return fullscreen(position);
}

// The pixel and its four g_offset neighbours (whole texels, clamped at the edges by the
// sampler) of g_ssaoBuffer, skipping neighbours whose depth differs by more than g_threshold x
// the pixel's. Returns (visibility, depth).
float2 blurOcclusion(float2 pixel)
{
    float2 centre = texelAt(g_ssaoBuffer, pixel).rg;
    float limit = g_threshold * centre.g;
    float sum = centre.r;
    float weight = 1.0;
    for (int i = 0; i < 4; ++i) {
        float2 s = texelAt(g_ssaoBuffer, pixel + floor(g_offset[i] / g_invScreenSize + 0.5)).rg;
        if (abs(s.g - centre.g) <= limit) {
            sum += s.r;
            weight += 1.0;
        }
    }
    return float2(sum / weight, centre.g);
}

float4 blurX_ps(float2 pixel : VPOS) : COLOR0
{
    return float4(blurOcclusion(pixel), 0.0, 1.0);
}

// Onto the frame buffer, blended DESTCOLOR x source: the colour times the visibility.
float4 blurY_ps(float2 pixel : VPOS) : COLOR0
{
    float v = blurOcclusion(pixel).r;
    return float4(v, v, v, 1.0);
}
