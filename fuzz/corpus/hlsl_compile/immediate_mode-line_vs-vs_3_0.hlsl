//hlsl line_vs vs_3_0 SKINNING NORMAL_MAP
// Immediate mode's antialiased shapes: wide lines drawn as quads around their segments, and
// filled rounded rectangles. Both shade each pixel by its distance to the shape in pixels of the
// target, so the edges blend over about one pixel.
//
// Pixel space is the front end's (y down). Under the matrices these shaders get, the sample
// point of pixel i lies at pixel-space coordinate i.

float4x4 g_viewProjMatrix;
float4x4 g_viewMatrix;
float g_lineWidth;

float2 g_rectPos;
float2 g_rectSize;
float g_rectRadius;
float4 g_color;

// Each corner of a line's quad carries both endpoints; the pixel shader measures against the
// segment in pixel space (after the front end's transform).
void line_vs(float2 position : POSITION, float2 p0 : TEXCOORD0, float2 p1 : TEXCOORD1, float4 color : COLOR0,
             out float4 outPosition : POSITION, out float2 outPixel : TEXCOORD0,
             out float4 outSegment : TEXCOORD1, out float4 outColor : COLOR0)
{
    outPosition = mul(g_viewProjMatrix, float4(position, 0.0, 1.0));
    outPixel = mul(g_viewMatrix, float4(position, 0.0, 1.0)).xy;
    outSegment = float4(mul(g_viewMatrix, float4(p0, 0.0, 1.0)).xy, mul(g_viewMatrix, float4(p1, 0.0, 1.0)).xy);
    outColor = color;
}

// Coverage falls from 1 to 0 across the pixel that straddles half the width from the segment
// (round caps at the endpoints).
float4 line_ps(float2 pixel : TEXCOORD0, float4 segment : TEXCOORD1, float4 color : COLOR0) : COLOR0
{
    float2 a = segment.xy;
    float2 ab = segment.zw - a;
    float t = saturate(dot(pixel - a, ab) / max(dot(ab, ab), 1e-6));
    float d = length(pixel - (a + t * ab));
    float coverage = saturate(g_lineWidth * 0.5 + 0.5 - d);
    return float4(color.rgb, color.a * coverage);
}

// The batch layout's position; the other elements are not read.
void rounded_rect_vs(float3 position : POSITION, out float4 outPosition : POSITION, out float2 outPixel : TEXCOORD0)
{
    outPosition = mul(g_viewProjMatrix, float4(position.xy, 0.0, 1.0));
    outPixel = position.xy;
}

// g_rectPos and g_rectSize give the rectangle inside the corner circles: the shape is every
// point within g_rectRadius of it. A pixel covers [i, i + 1] as for filled shapes, so it is
// measured at its middle, and a radius of 0 fills the same pixels as a filled rectangle.
float4 rounded_rect_ps(float2 pixel : TEXCOORD0) : COLOR0
{
    float2 halfSize = g_rectSize * 0.5;
    float2 q = abs(pixel + 0.5 - (g_rectPos + halfSize)) - halfSize;
    float d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - g_rectRadius;
    float coverage = saturate(0.5 - d);
    return float4(g_color.rgb, g_color.a * coverage);
}
