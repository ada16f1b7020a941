// Every kind of constant, all read: each starts on a register of its own.
float a;
float2 b;
float3 c;
float4 d;
float3x3 m33;
float3x4 m34;
float4x3 m43;
column_major float4x3 m43c;
float4x4 m44;
float2 arr2[3];
float arr1[4];
float3x4 marr[2];
float last;

float4 main(float4 p : POSITION) : POSITION
{
    float4 sum = a + float4(b, 0, 0) + float4(c, 0) + d;
    sum.xyz += mul(m33, p.xyz) + mul(m34, p) + mul(p, m43) + mul(p, m43c) + mul(marr[1], p);
    sum += mul(m44, p) + float4(arr2[2], 0, 0) + arr1[3];
    return sum + last;
}
