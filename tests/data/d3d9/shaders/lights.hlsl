// A light file's constants: 38 registers, of which the stencil pass reads 4.
float4x4 g_worldViewProj;
float4x4 g_viewMatrix;
float4x4 g_invProjection;
float4 g_lightColor;
float4 g_lightPosition;
float4 g_spotDirection;
float2 g_spotFalloff;
float g_invLightRange;
float4x4 g_shadowMatrices[5];
float2 g_invScreenSize;

float4 stencil_vs(float4 p : POSITION) : POSITION
{
    return mul(g_worldViewProj, p);
}

float4 point_vs(float4 p : POSITION, out float4 color : COLOR0) : POSITION
{
    float4 s = 0;
    for (int i = 0; i < 5; ++i)
        s += mul(g_shadowMatrices[i], p);
    color = g_lightColor + g_lightPosition + g_spotDirection + float4(g_spotFalloff, g_invLightRange, 0) +
            float4(g_invScreenSize, 0, 0) + s;
    return mul(g_worldViewProj, mul(g_viewMatrix, mul(g_invProjection, p)));
}
