#version 150

// BT.601 limited range (Y 16..235, U and V 16..240 about 128) to RGB, clamped. Texel centres
// meet pixel centres in GL, so the half-pixel offset of Direct3D 9 is not applied.
uniform sampler2D g_texY;
uniform sampler2D g_texU;
uniform sampler2D g_texV;
uniform vec2 g_texcoordOffset;

in vec2 v_texcoord;
out vec4 fragColor;

void main()
{
    float y = (texture(g_texY, v_texcoord).r * 255.0 - 16.0) * (255.0 / 219.0);
    float u = texture(g_texU, v_texcoord).r * 255.0 - 128.0;
    float v = texture(g_texV, v_texcoord).r * 255.0 - 128.0;
    vec3 rgb = vec3(y + 1.596027 * v,
                    y - 0.391762 * u - 0.812968 * v,
                    y + 2.017232 * u);
    fragColor = vec4(clamp(rgb / 255.0, 0.0, 1.0), 1.0);
}
