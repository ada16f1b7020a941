#version 150

// Unlit notebook surfaces (no lighting flag, or a transparent layer): the diffuse map, emissive
// and the linear fog.

uniform sampler2D g_diffuseMap;
uniform vec3 g_emissiveColor;
uniform vec3 g_fogColor;
uniform vec2 g_fogRangeParams;

in vec3 v_viewPosition;
in vec3 v_normal;
in vec2 v_texcoord;
out vec4 fragColor;

void main()
{
    vec4 diffuse = texture(g_diffuseMap, v_texcoord);
#ifdef ALPHA_TEST
    if (diffuse.a < 0.5)
        discard;
#endif
    vec3 colour = diffuse.rgb + g_emissiveColor;
    float fog = clamp(length(v_viewPosition) * g_fogRangeParams.x + g_fogRangeParams.y, 0.0, 1.0);
    fragColor = vec4(mix(colour, g_fogColor, fog), diffuse.a);
}
