#version 150

// The ambient light: a hemisphere over the world's up axis in view space, g_lightColor at the
// zenith, g_lightColor2 at the horizon, g_lightColor3 at the nadir, linear between.

uniform sampler2D g_geometryBuffer;
uniform vec2 g_invScreenSize;
uniform vec3 g_lightColor;
uniform vec3 g_lightColor2;
uniform vec3 g_lightColor3;
uniform vec3 g_zenith;

in vec2 v_ndc;
out vec4 fragColor;

void main()
{
    vec3 n = texture(g_geometryBuffer, gl_FragCoord.xy * g_invScreenSize).xyz;
    // Cleared pixels have no normal.
    if (dot(n, n) < 0.25) {
        fragColor = vec4(0.0);
        return;
    }
    float t = dot(normalize(n), g_zenith);
    vec3 colour = t >= 0.0 ? mix(g_lightColor2, g_lightColor, t) : mix(g_lightColor2, g_lightColor3, -t);
    fragColor = vec4(colour, 0.0);
}
