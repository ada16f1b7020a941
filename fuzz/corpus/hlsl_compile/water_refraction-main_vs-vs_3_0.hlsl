//hlsl main_vs vs_3_0 SKINNING NORMAL_MAP
// The refraction buffer of water materials: the frame-buffer texel at the pixel itself where the
// scene's world point, rebuilt from the geometry buffer, lies below the clipping plane
// (a x + b y + c z + d <= 0), (0, 0, 0, 0) above it. No size constant is sent: the quad's NDC
// give the texel, so the viewport covers the whole frame buffer.

sampler2D g_frameBuffer;
sampler2D g_geometryBuffer;
float4x4 g_invProjectionMatrix;
float g_invNear;
float4x4 g_viewToWorldMatrix;
float4 g_clippingPlane;

struct QuadOutput
{
    float4 position : POSITION;
    float2 ndc : TEXCOORD0;
};

QuadOutput main_vs(float2 position : POSITION)
{
    QuadOutput output;
    output.position = float4(position, 0.0, 1.0);
    output.ndc = position;
    return output;
}

float4 main_ps(float2 cornerNdc : TEXCOORD0) : COLOR0
{
    // Pixel centres sit on integer coordinates, where the quad gives the NDC of the pixel's
    // corner: half a pixel on is its middle, the texel centre.
    float2 ndc = cornerNdc + 0.5 * (ddx(cornerNdc) + ddy(cornerNdc));
    float2 uv = ndc * float2(0.5, -0.5) + 0.5;
    float depth = tex2D(g_geometryBuffer, uv).a;
    float4 p = mul(g_invProjectionMatrix, float4(ndc, 0.0, 1.0));
    float3 view = p.xyz / p.w * g_invNear * depth;
    float3 world = mul(g_viewToWorldMatrix, float4(view, 1.0)).xyz;
    float4 texel = tex2D(g_frameBuffer, uv);
    return dot(g_clippingPlane.xyz, world) + g_clippingPlane.w <= 0.0 ? texel : float4(0.0, 0.0, 0.0, 0.0);
}
