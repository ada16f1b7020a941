#version 150

// The full-screen quad of the shadow-map blur.

in vec2 position;

void main()
{
    gl_Position = vec4(position, 0.0, 1.0);
}
