//hlsl main_vs vs_3_0 SKINNING NORMAL_MAP
// The video player: three A8 planes (chroma at half size) over the viewport. A8 samples as
// (0, 0, 0, a), so every plane is read from .a. Plane row 0 is the picture's top and the quad's
// top edge (y = +1) reads v = 0.

sampler2D g_texY;
sampler2D g_texU;
sampler2D g_texV;
// (0.5 / viewport width, 0.5 / viewport height): Direct3D 9 puts pixel centres half a pixel
// before texel centres.
float2 g_texcoordOffset;

void main_vs(float2 position : POSITION, out float4 outPosition : POSITION, out float2 texcoord : TEXCOORD0)
{
    outPosition = float4(position, 0.0, 1.0);
    texcoord = float2(position.x * 0.5 + 0.5, 0.5 - position.y * 0.5) + g_texcoordOffset;
}

// BT.601 limited range (Y 16..235, U and V 16..240 about 128) to RGB, clamped; opaque.
float4 main_ps(float2 texcoord : TEXCOORD0) : COLOR0
{
    float y = (tex2D(g_texY, texcoord).a * 255.0 - 16.0) * (255.0 / 219.0);
    float u = tex2D(g_texU, texcoord).a * 255.0 - 128.0;
    float v = tex2D(g_texV, texcoord).a * 255.0 - 128.0;
    float3 rgb = float3(y + 1.596027 * v,
                        y - 0.391762 * u - 0.812968 * v,
                        y + 2.017232 * u);
    return float4(saturate(rgb / 255.0), 1.0);
}
