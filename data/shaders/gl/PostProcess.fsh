#version 150

// The default 2D material: the texture that drawRect hands over, as it is.

uniform sampler2D g_sourceTex;

in vec2 v_texcoord;
out vec4 fragColor;

void main()
{
    fragColor = texture(g_sourceTex, v_texcoord);
}
