#version 150

// The unit cone (apex at the origin, base of radius 1 at z = 1) scaled to the spot volume:
// g_spotlightParams = (base radius over length, length).

uniform mat4 g_viewProjMatrix;
uniform vec2 g_spotlightParams;

in vec3 position;

void main()
{
    vec3 p = vec3(position.xy * g_spotlightParams.x * g_spotlightParams.y, position.z * g_spotlightParams.y);
    gl_Position = g_viewProjMatrix * vec4(p, 1.0);
}
