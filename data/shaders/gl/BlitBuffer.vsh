#version 150

in vec2 position;
out vec2 v_texcoord;

void main()
{
    v_texcoord = position * 0.5 + 0.5;
    gl_Position = vec4(position, 0.0, 1.0);
}
