#version 150

uniform sampler2D g_diffuseMap;
uniform vec4 g_color;

in vec2 v_texcoord;
out vec4 fragColor;

void main()
{
    fragColor = texture(g_diffuseMap, v_texcoord) * g_color;
}
