#version 150

// The full-screen quad; its NDC reach the fragment stage, right in any viewport.

in vec2 position;
out vec2 v_ndc;

void main()
{
    v_ndc = position;
    gl_Position = vec4(position, 0.0, 1.0);
}
