#version 150

// One direction of the separable box blur: the seven taps (offset x, offset y, weight) of
// g_samples around the pixel's texel centre.

uniform sampler2D g_tex;
uniform vec2 g_invTexRes;
uniform vec3 g_samples[7];

out vec4 fragColor;

void main()
{
    vec2 uv = gl_FragCoord.xy * g_invTexRes;
    vec4 sum = vec4(0.0);
    for (int i = 0; i < 7; ++i)
        sum += texture(g_tex, uv + g_samples[i].xy) * g_samples[i].z;
    fragColor = sum;
}
