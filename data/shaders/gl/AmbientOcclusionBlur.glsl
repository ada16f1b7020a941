// The depth-aware blur of both occlusion blur passes: the pixel and its four g_offset
// neighbours (texture-space offsets) of g_ssaoBuffer (r visibility, g view depth), skipping
// neighbours whose depth differs by more than g_threshold x the pixel's. Returns (visibility,
// depth).

uniform sampler2D g_ssaoBuffer;
uniform float g_threshold;
uniform vec2 g_offset[4];
uniform vec2 g_invScreenSize;

vec2 blurOcclusion()
{
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    ivec2 last = textureSize(g_ssaoBuffer, 0) - 1;
    vec2 centre = texelFetch(g_ssaoBuffer, pixel, 0).rg;
    float limit = g_threshold * centre.g;
    float sum = centre.r;
    float weight = 1.0;
    for (int i = 0; i < 4; ++i) {
        // The offsets are whole texels.
        ivec2 at = clamp(pixel + ivec2(round(g_offset[i] / g_invScreenSize)), ivec2(0), last);
        vec2 s = texelFetch(g_ssaoBuffer, at, 0).rg;
        if (abs(s.g - centre.g) <= limit) {
            sum += s.r;
            weight += 1.0;
        }
    }
    return vec2(sum / weight, centre.g);
}
