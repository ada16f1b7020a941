#version 150

uniform mat4 g_modelViewProj;

in vec3 position;
in vec4 color;
out vec4 v_color;

void main()
{
    v_color = color / 255.0;
    gl_Position = g_modelViewProj * vec4(position, 1.0);
}
