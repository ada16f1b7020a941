#version 150

// Fog over the frame buffer by the eye distance of the scene, rebuilt from the prepared view
// depth and the view ray; one of FOG_LINEAR, FOG_LINEAR_LIT, FOG_EXP and FOG_DENSE is
// defined. The output is (colour, amount), blended Translucent.
uniform sampler2D g_depthBuffer;
uniform vec2 g_invScreenSize;
uniform vec3 g_fogColor;
uniform vec2 g_fogParams;
uniform float g_fogDensity;
uniform vec3 g_lightDirection;

in vec3 v_ray;
out vec4 fragColor;

void main()
{
    vec2 uv = gl_FragCoord.xy * g_invScreenSize;
    float depth = texture(g_depthBuffer, uv).r;
    vec3 ray = v_ray;
    float d = length(ray) * depth;
#if defined(FOG_EXP)
    float f = 1.0 - exp(g_fogDensity * d);
#elif defined(FOG_DENSE)
    float x = g_fogDensity * d;
    float f = 1.0 - exp(-x * x);
#else
    float f = d * g_fogParams.x + g_fogParams.y;
#endif
    vec3 colour = g_fogColor;
#ifdef FOG_LINEAR_LIT
    // The light direction's length is the strength of the lit term; (0, 0, 0) gives none.
    colour *= 1.0 + max(0.0, dot(normalize(ray), g_lightDirection));
#endif
    fragColor = vec4(colour, clamp(f, 0.0, 1.0));
}
