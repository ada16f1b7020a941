#version 150

// The geometry buffer's view depth alone, for the occlusion samples and the fog pass; where
// nothing was drawn the buffer holds the far distance.

uniform sampler2D g_geometryBuffer;
uniform vec2 g_invScreenSize;

out vec4 fragColor;

void main()
{
    fragColor = vec4(texture(g_geometryBuffer, gl_FragCoord.xy * g_invScreenSize).a, 0.0, 0.0, 1.0);
}
