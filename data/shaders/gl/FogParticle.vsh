#version 150

// Camera-facing quads of side g_particleSize about each particle's position. texcoord holds
// (corner u, corner v, opacity scale, turn in radians); corner v = 0 is the quad's top.
in vec3 position;
in vec4 texcoord;

uniform mat4 g_modelView;
uniform mat4 g_proj;
uniform float g_particleSize;

out vec2 v_texcoord;
out float v_viewDepth;
out float v_opacity;

void main()
{
    vec4 centre = g_modelView * vec4(position, 1.0);
    vec2 corner = (vec2(texcoord.x, 1.0 - texcoord.y) - 0.5) * g_particleSize;
    float c = cos(texcoord.w), s = sin(texcoord.w);
    centre.xy += vec2(c * corner.x - s * corner.y, s * corner.x + c * corner.y);
    v_texcoord = texcoord.xy;
    v_viewDepth = centre.z;
    v_opacity = texcoord.z;
    gl_Position = g_proj * centre;
}
