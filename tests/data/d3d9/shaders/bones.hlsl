// Bone palettes in the three spellings; BONES picks one.
#if BONES == 1
float3x4 g_bones[64];
float3 skin(float4 p, int b) { return mul(g_bones[b], p); }
#elif BONES == 2
column_major float4x3 g_bones[64];
float3 skin(float4 p, int b) { return mul(p, g_bones[b]); }
#else
float4x3 g_bones[64];
float3 skin(float4 p, int b) { return mul(p, g_bones[b]); }
#endif

float4 main(float4 p : POSITION, float4 bones : BLENDINDICES) : POSITION
{
    return float4(skin(p, int(bones.x)), 1);
}
