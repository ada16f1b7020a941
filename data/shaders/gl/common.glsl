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
