#version 150

// The material pass of dissolving entities: the geometry pass's noise test, then the lit
// material.

uniform sampler2D g_diffuseMap;
uniform sampler2D g_specularMap;
uniform sampler2D g_emissiveMap;
uniform sampler2D g_lightBuffer;
uniform sampler2D g_dissolveMap;
uniform float g_dissolve;
uniform vec2 g_invScreenSize;
uniform vec3 g_emissiveColor;

in vec3 v_viewPosition;
in vec3 v_normal;
in vec2 v_texcoord;
out vec4 fragColor;

void main()
{
    if (texture(g_dissolveMap, v_texcoord).r < g_dissolve)
        discard;
    vec4 diffuse = texture(g_diffuseMap, v_texcoord);
#ifdef ALPHA_TEST
    if (diffuse.a < 0.5)
        discard;
#endif
    vec4 light = texture(g_lightBuffer, gl_FragCoord.xy * g_invScreenSize);
    vec3 specular = texture(g_specularMap, v_texcoord).rgb;
    vec3 emissive = g_emissiveColor + texture(g_emissiveMap, v_texcoord).rgb;
    fragColor = vec4(diffuse.rgb * light.rgb + specular * light.a + emissive, diffuse.a);
}
