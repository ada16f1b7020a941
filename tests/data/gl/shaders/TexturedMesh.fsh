#version 150

uniform sampler2D g_diffuseMap;

in vec2 v_texcoord;
out vec4 fragColor;

void main()
{
    fragColor = texture(g_diffuseMap, v_texcoord);
}
