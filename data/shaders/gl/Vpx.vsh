#version 150

// The full-screen quad over the video's viewport. Plane row 0 is the picture's top and is
// uploaded as stored (t = 0), so the quad's top edge (y = +1) reads t = 0.
in vec2 position;
out vec2 v_texcoord;

void main()
{
    v_texcoord = vec2(position.x * 0.5 + 0.5, 0.5 - position.y * 0.5);
    gl_Position = vec4(position, 0.0, 1.0);
}
