#version 150

// Shadow maps (RG16, cleared to 1): r = the distance to the light over its range (with
// SHADOW_DIRLIGHT the light-space depth), g = r squared.

uniform sampler2D g_diffuseMap;
uniform float g_invLightRange;

#ifdef SHADOW_DIRLIGHT
in float v_depth;
#else
in vec3 v_lightPosition;
#endif
in vec2 v_texcoord;
out vec4 fragColor;

void main()
{
#ifdef ALPHA_TEST
    if (texture(g_diffuseMap, v_texcoord).a < 0.5)
        discard;
#endif
#ifdef SHADOW_DIRLIGHT
    float r = clamp(v_depth, 0.0, 1.0);
#else
    float r = clamp(length(v_lightPosition) * g_invLightRange, 0.0, 1.0);
#endif
    fragColor = vec4(r, r * r, 0.0, 1.0);
}
