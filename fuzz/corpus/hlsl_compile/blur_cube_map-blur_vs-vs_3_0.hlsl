//hlsl blur_vs vs_3_0 SKINNING NORMAL_MAP
// The cone blur of a shadow cube face, the twin of shaders/gl/BlurCubeMap.*: each texel averages
// the source cube along the 16 directions of g_samples, which lie about +Y and are turned onto
// the texel's own direction. The face coordinate comes from VPOS, so the quad's interpolants do
// not matter: (s, t) of the texel centre in -1..1, t growing down the rows as v does, and
// g_faceRot (s, t, 1) is the cube direction of that texel on the face being written.

samplerCUBE g_tex;
float3 g_samples[16];
float g_faceSize;
float3x3 g_faceRot;

float4 blur_vs(float2 position : POSITION) : POSITION
{
    return float4(position, 0.0, 1.0);
}

float4 blur_ps(float2 pixel : VPOS) : COLOR0
{
    float2 face = (pixel + 0.5) * (2.0 / g_faceSize) - 1.0;
    float3 n = normalize(mul(g_faceRot, float3(face, 1.0)));
    // A frame whose second axis is n: +Y of the samples goes onto n.
    float3 helper = float3(0.0, 1.0, 0.0);
    if (abs(n.y) >= 0.99)
        helper = float3(1.0, 0.0, 0.0);
    float3 a = normalize(cross(helper, n));
    float3 b = cross(n, a);
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    for (int i = 0; i < 16; ++i) {
        float3 s = g_samples[i];
        sum += texCUBE(g_tex, a * s.x + n * s.y + b * s.z);
    }
    return sum / 16.0;
}
