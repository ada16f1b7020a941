#version 150

// A light drawn as the full-screen quad; its NDC goes to the fragment stage, which is right in
// any viewport where gl_FragCoord is not.

in vec2 position;
out vec2 v_ndc;

void main()
{
    v_ndc = position;
    gl_Position = vec4(position, 0.0, 1.0);
}
