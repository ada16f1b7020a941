// Explicit registers are kept, read or not; the others fill the gaps in declaration order.
float4 e1 : register(c1);
float4 free1;
float4 e5 : register(c5);
float4x2 free2;
float4 e9 : register(c9);
float4 e0 : register(c0);
float4 free3;
sampler2D later;
sampler2D fixed3 : register(s3);

float4 main(float2 uv : TEXCOORD0) : COLOR0
{
    return e1 + free1 + e5 + free2[3].xyxy + free3 + tex2D(later, uv) + tex2D(fixed3, uv);
}
