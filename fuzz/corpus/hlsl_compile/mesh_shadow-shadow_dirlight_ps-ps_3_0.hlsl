//hlsl shadow_dirlight_ps ps_3_0 SKINNING NORMAL_MAP
// Shadow casters in the light's view. The shadow renderers upload their vertex constants as one
// block from register 0, so the registers are fixed here:
//   c0       texture-coordinate scale (xy) and offset (zw) of the mesh
//   c1..c4   world x view x projection of the light
//   c5..c8   (world x view) / light range, c8 = (0, 0, 0, 1); not written for directional lights
//   c9..     three rows per bone; at most 82 bones arrive, the palette reads 64 like the
//            mesh shaders, so the shadow matches the drawn mesh
// Point and spot maps hold r = the distance to the light over its range, directional maps the
// light-space depth; g = r squared.
#define PACKED_CONSTANTS_DECLARED
float4 g_texcoordScaleOffset : register(c0);
float4x4 g_shadowViewProj : register(c1);
float4x4 g_shadowViewOverRange : register(c5);
#ifdef SKINNING
float4 g_skinningMatrices[192] : register(c9);
#endif
sampler2D g_diffuseMap : register(s0);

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


struct ShadowVertexInput
{
    float3 position : POSITION;
    float2 texcoord : TEXCOORD0;
#ifdef SKINNING
    float4 boneIndices : BLENDINDICES;
    float4 boneWeights : BLENDWEIGHT;
#endif
};

float4 casterPosition(ShadowVertexInput input)
{
    float4 p = float4(input.position, 1.0);
#ifdef SKINNING
    p = float4(skinPoint(p, input.boneIndices, input.boneWeights), 1.0);
#endif
    return p;
}

void shadow_vs(ShadowVertexInput input, out float4 position : POSITION, out float2 texcoord : TEXCOORD0,
               out float3 lightPosition : TEXCOORD1)
{
    float4 p = casterPosition(input);
    position = mul(g_shadowViewProj, p);
    texcoord = decodeTexcoord(input.texcoord);
    lightPosition = mul(g_shadowViewOverRange, p).xyz;
}

void shadow_dirlight_vs(ShadowVertexInput input, out float4 position : POSITION, out float2 texcoord : TEXCOORD0,
                        out float depth : TEXCOORD1)
{
    float4 p = casterPosition(input);
    position = mul(g_shadowViewProj, p);
    texcoord = decodeTexcoord(input.texcoord);
    // Direct3D's window depth: z / w, 0 at the near plane.
    depth = position.z / position.w;
}

float4 moments(float r)
{
    return float4(r, r * r, 0.0, 1.0);
}

float4 shadow_ps(float2 texcoord : TEXCOORD0, float3 lightPosition : TEXCOORD1) : COLOR0
{
#ifdef ALPHA_TEST
    clip(tex2D(g_diffuseMap, texcoord).a - 0.5);
#endif
    return moments(saturate(length(lightPosition)));
}

float4 shadow_dirlight_ps(float2 texcoord : TEXCOORD0, float depth : TEXCOORD1) : COLOR0
{
#ifdef ALPHA_TEST
    clip(tex2D(g_diffuseMap, texcoord).a - 0.5);
#endif
    return moments(saturate(depth));
}
