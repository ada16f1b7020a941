//hlsl spotlight_ps ps_3_0 SKINNING NORMAL_MAP
// The light pass: every light is the full-screen quad, added into the light buffer. The quad's
// interpolated position gives the NDC, right in any viewport; the buffers are read at the texel
// under the pixel, (VPOS + 0.5) x g_invScreenSize. Light rgb = N.L x colour x falloff, alpha 0
// (there are no specular variants). Cleared pixels have no normal and get 0.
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
float2 g_spotlightParams;
float g_cascadeStartZ;

sampler2D g_geometryBuffer;
sampler2D g_glossinessBuffer;
float2 g_invScreenSize;
float g_invNear;
float4x4 g_invProjectionMatrix;
float3 g_lightColor;
float3 g_lightColor2;
float3 g_lightColor3;
float3 g_zenith;
float3 g_lightPosition;
float3 g_lightDirection;
float g_invLightRange;
float2 g_spotFalloff;
float4x4 g_shadowProjMatrix;
samplerCUBE g_shadowCubeMap;
sampler2D g_shadowMap;
sampler2D g_rotTex;
float2 g_samples[17];
float2 g_shadowFade;

// The pooled directional map and the rotation texture have fixed sizes.
static const float kShadowMapSize = 1024.0;
static const float kRotationTextureSize = 32.0;

struct QuadOutput
{
    float4 position : POSITION;
    float2 ndc : TEXCOORD0;
};

QuadOutput quad(float2 position, float z)
{
    QuadOutput output;
    output.position = float4(position, z, 1.0);
    output.ndc = position;
    return output;
}

QuadOutput ambientlight_vs(float2 position : POSITION)
{
    return quad(position, 0.0);
}

QuadOutput pointlight_vs(float2 position : POSITION)
{
    return quad(position, 0.0);
}

QuadOutput spotlight_vs(float2 position : POSITION)
{
    return quad(position, 0.0);
}

// At the cascade's start depth (0 for the first), so that the LESSEQUAL depth test keeps the
// pixels at or beyond it.
QuadOutput dirlight_vs(float2 position : POSITION)
{
    return quad(position, g_cascadeStartZ);
}

// Light volumes and the cascade-end quad for the stencil; colour writes are off.
float4 stencil_vs(float3 position : POSITION) : POSITION
{
    return mul(g_viewProjMatrix, float4(position, 1.0));
}

// The unit cone (apex at the origin, base of radius 1 at z = 1) scaled to the spot volume:
// g_spotlightParams = (base radius over length, length).
float4 stencil_spotlight_vs(float3 position : POSITION) : POSITION
{
    float3 p = float3(position.xy * g_spotlightParams.x * g_spotlightParams.y, position.z * g_spotlightParams.y);
    return mul(g_viewProjMatrix, float4(p, 1.0));
}

float4 stencil_ps() : COLOR0
{
    return float4(0.0, 0.0, 0.0, 0.0);
}

// The geometry texel under the pixel: normal and view depth.
float4 geometryAt(float2 pixel)
{
    return tex2D(g_geometryBuffer, (pixel + 0.5) * g_invScreenSize);
}

bool hasNormal(float4 g)
{
    return dot(g.xyz, g.xyz) >= 0.25;
}

// unproject(ndc, 0, 1) lies on the near plane; scaled by depth / near it is the surface.
float3 viewPositionAt(float2 ndc, float depth)
{
    float4 p = mul(g_invProjectionMatrix, float4(ndc, 0.0, 1.0));
    return p.xyz / p.w * g_invNear * depth;
}

// g_spotFalloff = (cos outer half-angle, cos inner half-angle); equal cosines give a step.
float spotFactor(float cosAngle)
{
    float width = g_spotFalloff.y - g_spotFalloff.x;
    if (width <= 1e-6)
        return cosAngle >= g_spotFalloff.x ? 1.0 : 0.0;
    return saturate((cosAngle - g_spotFalloff.x) / width);
}

// Point and spot maps hold (d, d^2) of the normalised distance, possibly blurred: the upper
// Chebyshev bound of the fraction lit at d, a floor under the variance and the light-bleeding
// tail below 0.3 cut off.
float chebyshevVisibility(float2 moments, float d)
{
    d -= 0.004;
    if (d <= moments.x)
        return 1.0;
    float variance = max(moments.y - moments.x * moments.x, 0.00002);
    float delta = d - moments.x;
    float p = variance / (variance + delta * delta);
    return saturate((p - 0.3) / (1.0 - 0.3));
}

float4 ambientlight_ps(float2 ndc : TEXCOORD0, float2 pixel : VPOS) : COLOR0
{
    float4 g = geometryAt(pixel);
    if (!hasNormal(g))
        return float4(0.0, 0.0, 0.0, 0.0);
    // A hemisphere: g_lightColor at the zenith, g_lightColor2 at the horizon, g_lightColor3 at
    // the nadir, linear between.
    float t = dot(normalize(g.xyz), g_zenith);
    float3 colour = t >= 0.0 ? lerp(g_lightColor2, g_lightColor, t) : lerp(g_lightColor2, g_lightColor3, -t);
    return float4(colour, 0.0);
}

// N.L x colour x falloff (x the spot cone) of a light at g_lightPosition; visibility scales it.
float4 positionalLight(float3 n, float3 p, bool spot, float visibility)
{
    float3 toLight = g_lightPosition - p;
    float d = length(toLight);
    float3 l = toLight / max(d, 1e-6);
    float falloff = lightFalloff(d, g_invLightRange) * visibility;
    if (spot)
        falloff *= spotFactor(dot(-l, normalize(g_lightDirection)));
    return float4(g_lightColor * max(dot(n, l), 0.0) * falloff, 0.0);
}

float4 pointlight_ps(float2 ndc : TEXCOORD0, float2 pixel : VPOS) : COLOR0
{
    float4 g = geometryAt(pixel);
    if (!hasNormal(g))
        return float4(0.0, 0.0, 0.0, 0.0);
    return positionalLight(normalize(g.xyz), viewPositionAt(ndc, g.w), false, 1.0);
}

// g_shadowProjMatrix takes the view position to the light-relative world vector over the
// range: the cube direction, whose length is the normalised distance.
float4 pointlight_shadow_ps(float2 ndc : TEXCOORD0, float2 pixel : VPOS) : COLOR0
{
    float4 g = geometryAt(pixel);
    if (!hasNormal(g))
        return float4(0.0, 0.0, 0.0, 0.0);
    float3 p = viewPositionAt(ndc, g.w);
    float3 lookup = mul(g_shadowProjMatrix, float4(p, 1.0)).xyz;
    float visibility = chebyshevVisibility(texCUBE(g_shadowCubeMap, lookup).rg, length(lookup));
    return positionalLight(normalize(g.xyz), p, false, visibility);
}

float4 spotlight_ps(float2 ndc : TEXCOORD0, float2 pixel : VPOS) : COLOR0
{
    float4 g = geometryAt(pixel);
    if (!hasNormal(g))
        return float4(0.0, 0.0, 0.0, 0.0);
    return positionalLight(normalize(g.xyz), viewPositionAt(ndc, g.w), true, 1.0);
}

// g_shadowProjMatrix takes the view position to the map's texture space (divide by w).
float4 spotlight_shadow_ps(float2 ndc : TEXCOORD0, float2 pixel : VPOS) : COLOR0
{
    float4 g = geometryAt(pixel);
    if (!hasNormal(g))
        return float4(0.0, 0.0, 0.0, 0.0);
    float3 p = viewPositionAt(ndc, g.w);
    float4 s = mul(g_shadowProjMatrix, float4(p, 1.0));
    float visibility = 1.0;
    if (s.w > 0.0)
        visibility = chebyshevVisibility(tex2D(g_shadowMap, s.xy / s.w).rg, length(g_lightPosition - p) * g_invLightRange);
    return positionalLight(normalize(g.xyz), p, true, visibility);
}

float4 directionalLight(float3 n, float visibility)
{
    float3 l = -normalize(g_lightDirection);
    return float4(g_lightColor * max(dot(n, l), 0.0) * visibility, 0.0);
}

float4 dirlight_ps(float2 ndc : TEXCOORD0, float2 pixel : VPOS) : COLOR0
{
    float4 g = geometryAt(pixel);
    if (!hasNormal(g))
        return float4(0.0, 0.0, 0.0, 0.0);
    return directionalLight(normalize(g.xyz), 1.0);
}

// 17 nearest depth compares on a disc of 1.5 texels, turned per pixel by the rotation texture,
// faded out towards the maximum shadow distance; a receiver at depth 1 or beyond is lit.
float4 dirlight_shadow_ps(float2 ndc : TEXCOORD0, float2 pixel : VPOS) : COLOR0
{
    float4 g = geometryAt(pixel);
    if (!hasNormal(g))
        return float4(0.0, 0.0, 0.0, 0.0);
    float3 p = viewPositionAt(ndc, g.w);
    float4 s = mul(g_shadowProjMatrix, float4(p, 1.0));
    float depth = s.z - 0.002;
    float visibility = 1.0;
    if (depth < 1.0) {
        float4 r = tex2D(g_rotTex, (pixel + 0.5) / kRotationTextureSize) * 2.0 - 1.0;
        float2x2 rotation = float2x2(r.r, r.b, r.g, r.a);
        float texel = 1.5 / kShadowMapSize;
        float lit = 0.0;
        for (int i = 0; i < 17; ++i) {
            float2 uv = s.xy + mul(rotation, g_samples[i]) * texel;
            lit += depth <= tex2D(g_shadowMap, uv).r ? 1.0 : 0.0;
        }
        visibility = lerp(lit / 17.0, 1.0, saturate(p.z * g_shadowFade.x + g_shadowFade.y));
    }
    return directionalLight(normalize(g.xyz), visibility);
}
