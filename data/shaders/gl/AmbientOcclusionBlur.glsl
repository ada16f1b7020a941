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
    vec2 uv = gl_FragCoord.xy * g_invScreenSize;
    vec2 centre = texture(g_ssaoBuffer, uv).rg;
    float limit = g_threshold * centre.g;
    float sum = centre.r;
    float weight = 1.0;
    for (int i = 0; i < 4; ++i) {
        vec2 s = texture(g_ssaoBuffer, uv + g_offset[i]).rg;
        if (abs(s.g - centre.g) <= limit) {
            sum += s.r;
            weight += 1.0;
        }
    }
    return vec2(sum / weight, centre.g);
}
