//hlsl fog_linear_ps ps_3_0 SKINNING NORMAL_MAP
// The fog pass: fog over the frame buffer by the eye distance of the scene, rebuilt from the
// prepared view depth and the view ray, as the GL fog program computes it. One pixel shader per
// fog mode; the output (colour, amount) is blended SRCALPHA / INVSRCALPHA.

float4x4 g_invProjectionMatrix;
sampler2D g_depthBuffer;
float2 g_invScreenSize;
float3 g_fogColor;
// (1 / (end - start), -start / (end - start)); (0, 0) is no fog.
float2 g_fogRangeParams;
// The density negated.
float g_fogDensity;
// View space, not normalised: its length is the strength of the lit term.
float3 g_lightDirection;

struct FogVaryings
{
    float4 position : POSITION;
    float3 ray : TEXCOORD0;
};

// The view ray through each corner of the full-screen quad, scaled to view z = 1: for a
// perspective projection it is linear across the screen.
FogVaryings fog_vs(float2 position : POSITION)
{
    FogVaryings output;
    output.position = float4(position, 0.0, 1.0);
    float4 p = mul(g_invProjectionMatrix, float4(position, 0.0, 1.0));
    output.ray = p.xyz / p.z;
    return output;
}

// Pixel centres sit on integer coordinates, where the quad's interpolation gives the ray through
// the pixel's corner: half a pixel on in x and y is the ray through its middle, as on GL.
float3 pixelRay(float3 ray)
{
    return ray + 0.5 * (ddx(ray) + ddy(ray));
}

// The eye distance of the scene under the pixel: the ray's length times the view depth.
float eyeDistance(float2 pixel, float3 ray)
{
    float depth = tex2D(g_depthBuffer, (pixel + 0.5) * g_invScreenSize).r;
    return length(ray) * depth;
}

float linearFog(float d)
{
    return d * g_fogRangeParams.x + g_fogRangeParams.y;
}

float4 fog_linear_ps(float3 ray : TEXCOORD0, float2 pixel : VPOS) : COLOR0
{
    float3 r = pixelRay(ray);
    return float4(g_fogColor, saturate(linearFog(eyeDistance(pixel, r))));
}

// Linear fog brightened by the light along the view ray; the default (0, 0, 0) adds nothing.
float4 fog_linear_lit_ps(float3 ray : TEXCOORD0, float2 pixel : VPOS) : COLOR0
{
    float3 r = pixelRay(ray);
    float3 colour = g_fogColor * (1.0 + max(0.0, dot(normalize(r), g_lightDirection)));
    return float4(colour, saturate(linearFog(eyeDistance(pixel, r))));
}

float4 fog_exp_ps(float3 ray : TEXCOORD0, float2 pixel : VPOS) : COLOR0
{
    float d = eyeDistance(pixel, pixelRay(ray));
    return float4(g_fogColor, saturate(1.0 - exp(g_fogDensity * d)));
}

float4 fog_dense_ps(float3 ray : TEXCOORD0, float2 pixel : VPOS) : COLOR0
{
    float x = g_fogDensity * eyeDistance(pixel, pixelRay(ray));
    return float4(g_fogColor, saturate(1.0 - exp(-x * x)));
}
