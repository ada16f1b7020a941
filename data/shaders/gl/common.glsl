// Decoding of the packed vertex format and skinning, shared by every mesh shader.

// Direction bytes 0..254 arrive as floats: v = b / 127 - 1.
vec3 decodeDirection(vec4 bytes)
{
    return bytes.xyz / 127.0 - 1.0;
}

// The tangent's fourth byte: -1 or +1.
float decodeHandedness(vec4 bytes)
{
    return bytes.w / 127.0 - 1.0;
}

// 16-bit codes with the mesh's (and material's) scale in xy and offset in zw.
vec2 decodeTexcoord(vec2 code, vec4 scaleOffset)
{
    return code * scaleOffset.xy + scaleOffset.zw;
}

// Colour and weight bytes 0..255.
vec4 decodeUnit(vec4 bytes)
{
    return bytes / 255.0;
}

#ifdef SKINNING
// Three rows per bone: bone b's rows are 3b, 3b + 1 and 3b + 2, translation in w.
uniform vec4 g_skinningMatrices[192];

vec3 skinPoint(vec4 p, vec4 boneIndices, vec4 boneWeights)
{
    vec4 w = boneWeights / 255.0;
    vec3 result = vec3(0.0);
    for (int k = 0; k < 4; ++k) {
        int b = int(boneIndices[k]) * 3;
        result += w[k] * vec3(dot(g_skinningMatrices[b], p), dot(g_skinningMatrices[b + 1], p),
                              dot(g_skinningMatrices[b + 2], p));
    }
    return result;
}

vec3 skinDirection(vec3 d, vec4 boneIndices, vec4 boneWeights)
{
    return skinPoint(vec4(d, 0.0), boneIndices, boneWeights);
}
#endif

// Every mesh pass computes clip positions through this one function (with invariant
// gl_Position), so that the later passes meet the geometry pass's depth exactly.
vec4 meshClipPosition(mat4 proj, vec4 viewPosition)
{
    return proj * viewPosition;
}

// Light falloff over the distance: 1 at the light, 0 with zero slope at the range.
float lightFalloff(float distance, float invRange)
{
    float x = clamp(distance * invRange, 0.0, 1.0);
    float f = 1.0 - x * x;
    return f * f;
}

// Blinn-Phong with the glossiness as exponent; nothing on the side facing away from the light.
float specularTerm(vec3 n, vec3 toLight, vec3 toEye, float glossiness)
{
    if (dot(n, toLight) <= 0.0)
        return 0.0;
    vec3 h = normalize(toLight + toEye);
    return pow(max(dot(n, h), 0.0), max(glossiness, 1.0));
}

float luminance(vec3 c)
{
    return dot(c, vec3(0.2126, 0.7152, 0.0722));
}

// The spot cone: g_spotFalloff is (cos outer half-angle, cos inner half-angle); equal cosines
// give a step.
float spotFactor(float cosAngle, vec2 falloff)
{
    float width = falloff.y - falloff.x;
    if (width <= 1e-6)
        return cosAngle >= falloff.x ? 1.0 : 0.0;
    return clamp((cosAngle - falloff.x) / width, 0.0, 1.0);
}

// The view-space position of a light pixel from its NDC (the full-screen quad's interpolated
// position, right in any viewport) and its geometry-buffer depth.
vec3 reconstructViewPosition(vec2 ndc, float depth, mat4 invProjection, float invNear)
{
    vec4 p = invProjection * vec4(ndc, 0.0, 1.0);
    return p.xyz / p.w * invNear * depth;
}
