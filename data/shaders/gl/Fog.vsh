#version 150

// The full-screen quad of the fog pass; the fragment stage works from gl_FragCoord.
in vec2 position;

void main()
{
    gl_Position = vec4(position, 0.0, 1.0);
}
