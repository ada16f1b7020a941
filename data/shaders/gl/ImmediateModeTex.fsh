#version 150

uniform sampler2D g_texture;

in vec2 v_texcoord;
in vec4 v_color;
out vec4 fragColor;

void main()
{
    fragColor = texture(g_texture, v_texcoord) * v_color;
}
