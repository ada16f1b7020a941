#version 150

// One face of the cube blur: the quad's position is the face coordinate (s, t) in -1..1.

in vec2 position;
out vec2 v_face;

void main()
{
    v_face = position;
    gl_Position = vec4(position, 0.0, 1.0);
}
