#version 150

// A light drawn as the full-screen quad; its NDC goes to the fragment stage, which is right in
// any viewport where gl_FragCoord is not.

// The quad's NDC depth: the cascade's start, so that the depth test keeps the pixels at or
// beyond it.
uniform float g_cascadeStartZ;

in vec2 position;
out vec2 v_ndc;

void main()
{
    v_ndc = position;
    gl_Position = vec4(position, g_cascadeStartZ, 1.0);
}
