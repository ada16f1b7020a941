// Decoding of the packed vertex format, shared by every mesh shader. The vertex declaration
// hands the bytes over as they are (UBYTE4: 0..255), colours and weights as D3DCOLOR and
// UBYTE4N (0..1) and texture coordinates as 16-bit codes.

float4 g_texcoordScaleOffset;

// Direction bytes 0..254 arrive as floats: v = b / 127 - 1.
float3 decodeDirection(float4 bytes)
{
    return bytes.xyz / 127.0 - 1.0;
}

// The tangent's fourth byte, 0 or 254: -1 or +1.
float decodeHandedness(float4 bytes)
{
    return bytes.w / 127.0 - 1.0;
}

// 16-bit codes with the mesh's (and material's) scale in xy and offset in zw.
float2 decodeTexcoord(float2 code)
{
    return code * g_texcoordScaleOffset.xy + g_texcoordScaleOffset.zw;
}

// COLOR0 arrives as 0..1 already.
float4 decodeColor(float4 color)
{
    return color;
}

// BLENDINDICES arrive as 0..255: bone numbers as they are.
float4 decodeBoneIndices(float4 indices)
{
    return indices;
}

// BLENDWEIGHT arrives as 0..1.
float4 decodeBoneWeights(float4 weights)
{
    return weights;
}
