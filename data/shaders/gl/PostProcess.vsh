#version 150

// The stage of every post-process program (Graphics.drawRect, Graphics.blit and script
// materials): the full-screen quad placed by g_transform. Its outputs are a contract for the
// fragment stages of scripts:
//   v_texcoord        (0, 0) at the top-left corner of the drawn rectangle, (1, 1) at the
//                     bottom-right: image textures, which are stored top row first;
//   v_targetTexcoord  (0, 0) at the bottom-left: textures that GL rendered into (render
//                     buffers), which are stored bottom row first.

uniform mat4 g_transform;

in vec2 position;
out vec2 v_texcoord;
out vec2 v_targetTexcoord;

void main()
{
    v_targetTexcoord = position * 0.5 + 0.5;
    v_texcoord = vec2(v_targetTexcoord.x, 1.0 - v_targetTexcoord.y);
    gl_Position = g_transform * vec4(position, 0.0, 1.0);
}
