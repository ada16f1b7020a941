#version 150

// The geometry pass of dissolving entities: pixels whose noise lies below g_dissolve vanish.

uniform sampler2D g_diffuseMap;
uniform sampler2D g_normalMap;
uniform sampler2D g_dissolveMap;
uniform float g_dissolve;
uniform float g_glossiness;

in vec3 v_viewPosition;
in vec3 v_normal;
in vec2 v_texcoord;
#ifdef NORMAL_MAP
in vec3 v_tangent;
in vec3 v_bitangent;
#endif
out vec4 fragColor;
out vec4 fragColor2;

void main()
{
    if (texture(g_dissolveMap, v_texcoord).r < g_dissolve)
        discard;
#ifdef ALPHA_TEST
    if (texture(g_diffuseMap, v_texcoord).a < 0.5)
        discard;
#endif
    vec3 n = normalize(v_normal);
#ifdef NORMAL_MAP
    vec4 texel = texture(g_normalMap, v_texcoord);
    vec2 xy = vec2(texel.g, texel.a) * 2.0 - 1.0;
    vec3 local = vec3(xy, sqrt(max(1.0 - dot(xy, xy), 0.0)));
    n = normalize(local.x * v_tangent + local.y * v_bitangent + local.z * n);
#endif
    fragColor = vec4(n, v_viewPosition.z);
    fragColor2 = vec4(g_glossiness, 0.0, 0.0, 1.0);
}
