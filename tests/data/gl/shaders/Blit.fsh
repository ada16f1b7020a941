#version 150

// A script-style blit material: reads "sourceTex".

uniform sampler2D sourceTex;

in vec2 v_targetTexcoord;
out vec4 fragColor;

void main()
{
    fragColor = texture(sourceTex, v_targetTexcoord);
}
