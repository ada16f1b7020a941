//hlsl main vs_3_0 SKINNING NORMAL_MAP
// The notebook renderer's mesh stage: clip position, and the view-space position, normal (and
// tangent frame) that the forward lighting of the notebook pixel shaders reads.
// Decoding of the packed vertex format, skinning, the light terms and the stage structures
// shared by every mesh shader. The vertex declaration hands the bytes over as they are (UBYTE4:
// 0..255), colours and weights as D3DCOLOR and UBYTE4N (0..1) and texture coordinates as 16-bit
// codes.
//
// A file that needs these constants on fixed registers declares them itself before the include
// and defines PACKED_CONSTANTS_DECLARED (mesh_shadow.hlsl does).

#ifndef PACKED_CONSTANTS_DECLARED
float4 g_texcoordScaleOffset;
#ifdef SKINNING
// Three rows per bone: bone b's rows are 3b, 3b + 1 and 3b + 2, translation in w (64 bones).
float4 g_skinningMatrices[192];
#endif
#endif

static const int kMaxBone = 63;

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

#ifdef SKINNING
// The weighted sum of the four bones' transforms of p (w 1 for points, 0 for directions); a
// bone number past the palette reads its last bone.
float3 skinPoint(float4 p, float4 indices, float4 weights)
{
    float3 result = float3(0.0, 0.0, 0.0);
    for (int k = 0; k < 4; ++k) {
        int b = min(int(indices[k]), kMaxBone) * 3;
        result += weights[k] * float3(dot(g_skinningMatrices[b], p), dot(g_skinningMatrices[b + 1], p),
                                      dot(g_skinningMatrices[b + 2], p));
    }
    return result;
}

float3 skinDirection(float3 d, float4 indices, float4 weights)
{
    return skinPoint(float4(d, 0.0), indices, weights);
}
#endif

// Light falloff over the distance: 1 at the light, 0 with zero slope at the range.
float lightFalloff(float distance, float invRange)
{
    float x = saturate(distance * invRange);
    float f = 1.0 - x * x;
    return f * f;
}

// Blinn-Phong with the glossiness as exponent; nothing on the side facing away from the light.
float specularTerm(float3 n, float3 toLight, float3 toEye, float glossiness)
{
    if (dot(n, toLight) <= 0.0)
        return 0.0;
    float3 h = normalize(toLight + toEye);
    return pow(max(dot(n, h), 0.0), max(glossiness, 1.0));
}

// A normal-map texel: x in green, y in alpha, z rebuilt; then into the surface's frame.
float3 decodeNormalMap(float4 texel, float3 tangent, float3 bitangent, float3 normal)
{
    float2 xy = float2(texel.g, texel.a) * 2.0 - 1.0;
    float3 local = float3(xy, sqrt(max(1.0 - dot(xy, xy), 0.0)));
    return normalize(local.x * tangent + local.y * bitangent + local.z * normal);
}

// The packed mesh vertex as the mesh declaration delivers it; a variant reads only the elements
// its macros name.
struct MeshVertexInput
{
    float3 position : POSITION;
    float4 normal : NORMAL;
    float2 texcoord : TEXCOORD0;
#ifdef NORMAL_MAP
    float4 tangent : TANGENT;
#endif
#ifdef SKINNING
    float4 boneIndices : BLENDINDICES;
    float4 boneWeights : BLENDWEIGHT;
#endif
};

// What every mesh vertex stage writes. TEXCOORD0 is the texture coordinate in every vertex
// stage of the renderer, so any of them pairs with the unlit pixel stage (the wireframe
// overlays); view-space position and normal follow, then the view-space tangent frame.
struct MeshVertexOutput
{
    float4 position : POSITION;
    float2 texcoord : TEXCOORD0;
    float3 viewPosition : TEXCOORD1;
    float3 normal : TEXCOORD2;
#ifdef NORMAL_MAP
    float3 tangent : TEXCOORD3;
    float3 bitangent : TEXCOORD4;
#endif
};


float4x4 g_viewProjMatrix;
// Object to view space.
float4x4 g_viewMatrix;

// The upper 3x3 of the object-to-view matrix, as the GL stage's mat3(g_modelView).
float3 toView(float3 d)
{
    return mul((float3x3)g_viewMatrix, d);
}

MeshVertexOutput main(MeshVertexInput input)
{
    float4 p = float4(input.position, 1.0);
    float3 n = decodeDirection(input.normal);
#ifdef NORMAL_MAP
    float3 t = decodeDirection(input.tangent);
#endif
#ifdef SKINNING
    p = float4(skinPoint(p, input.boneIndices, input.boneWeights), 1.0);
    n = skinDirection(n, input.boneIndices, input.boneWeights);
#ifdef NORMAL_MAP
    t = skinDirection(t, input.boneIndices, input.boneWeights);
#endif
#endif
    MeshVertexOutput output;
    output.position = mul(g_viewProjMatrix, p);
    output.viewPosition = mul(g_viewMatrix, p).xyz;
    output.normal = toView(n);
#ifdef NORMAL_MAP
    output.tangent = toView(t);
    output.bitangent = cross(output.normal, output.tangent) * decodeHandedness(input.tangent);
#endif
    output.texcoord = decodeTexcoord(input.texcoord);
    return output;
}
