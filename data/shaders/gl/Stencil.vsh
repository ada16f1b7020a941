#version 150

// Light volumes (and the cascade-end quad) for the stencil: colour writes are off.

uniform mat4 g_viewProjMatrix;

in vec3 position;

void main()
{
    gl_Position = g_viewProjMatrix * vec4(position, 1.0);
}
