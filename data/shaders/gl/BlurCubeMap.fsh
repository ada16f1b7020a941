#version 150

// The cone blur of a shadow cube face: the 16 directions of g_samples, spread about +Y, turned
// onto the texel's direction g_faceRot (s, t, 1) and averaged.

uniform samplerCube g_tex;
uniform vec3 g_samples[16];
uniform mat3 g_faceRot;

in vec2 v_face;
out vec4 fragColor;

void main()
{
    vec3 n = normalize(g_faceRot * vec3(v_face, 1.0));
    // A frame whose second axis is n: +Y of the samples goes onto n.
    vec3 helper = abs(n.y) < 0.99 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
    vec3 a = normalize(cross(helper, n));
    vec3 b = cross(n, a);
    vec4 sum = vec4(0.0);
    for (int i = 0; i < 16; ++i) {
        vec3 s = g_samples[i];
        sum += texture(g_tex, a * s.x + n * s.y + b * s.z);
    }
    fragColor = sum / 16.0;
}
