#version 150

// The full-screen quad of the fog pass, with the view ray through each corner scaled to view
// z = 1: for a perspective projection it is linear across the screen.
in vec2 position;

uniform mat4 g_invProjectionMatrix;

out vec3 v_ray;

void main()
{
    vec4 p = g_invProjectionMatrix * vec4(position, 0.5, 1.0);
    v_ray = p.xyz / p.z;
    gl_Position = vec4(position, 0.0, 1.0);
}
