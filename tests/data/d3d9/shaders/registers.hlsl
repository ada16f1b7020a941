// A float4x4 at c4 and a float at c10: the shadow needs 11 registers.
float4x4 g_worldMatrix : register(c4);
float g_dissolve : register(c10);

float4 main(float4 p : POSITION) : POSITION
{
    return mul(g_worldMatrix, p) * g_dissolve;
}
