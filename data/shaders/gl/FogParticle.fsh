#version 150

// The particle texture times the particle colour, fading out as the quad nears the scene depth
// (over one particle size) and nothing where the scene is in front. Blended AdditiveSrcAlpha.
uniform sampler2D g_depthBuffer;
uniform sampler2D g_texture;
uniform vec2 g_invScreenSize;
uniform vec3 g_particleColor;
uniform float g_particleSize;

in vec2 v_texcoord;
in float v_viewDepth;
in float v_opacity;
out vec4 fragColor;

void main()
{
    float scene = texture(g_depthBuffer, gl_FragCoord.xy * g_invScreenSize).r;
    float gap = scene - v_viewDepth;
    if (gap <= 0.0)
        discard;
    float fade = clamp(gap / g_particleSize, 0.0, 1.0);
    vec4 texel = texture(g_texture, v_texcoord);
    fragColor = vec4(texel.rgb * g_particleColor, texel.a * v_opacity * fade);
}
