#version 150

// Unlit surfaces and the transparent layers: diffuse + emissive.

uniform sampler2D g_diffuseMap;
uniform sampler2D g_emissiveMap;
uniform vec3 g_emissiveColor;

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
    vec3 emissive = g_emissiveColor + texture(g_emissiveMap, v_texcoord).rgb;
    fragColor = vec4(diffuse.rgb + emissive, diffuse.a);
}
