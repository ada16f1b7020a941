#version 150
#include "common.glsl"

// The refraction buffer: the frame-buffer texel at the pixel itself where the scene's world
// point lies below the clipping plane (a x + b y + c z + d <= 0), (0, 0, 0, 0) above it.

uniform sampler2D g_frameBuffer;
uniform sampler2D g_geometryBuffer;
uniform mat4 g_invProjectionMatrix;
uniform float g_invNear;
uniform mat4 g_viewToWorldMatrix;
uniform vec4 g_clippingPlane;
uniform vec2 g_invScreenSize;

in vec2 v_ndc;
out vec4 fragColor;

void main()
{
    vec2 uv = gl_FragCoord.xy * g_invScreenSize;
    float depth = texture(g_geometryBuffer, uv).a;
    vec3 view = reconstructViewPosition(v_ndc, depth, g_invProjectionMatrix, g_invNear);
    vec3 world = (g_viewToWorldMatrix * vec4(view, 1.0)).xyz;
    if (dot(g_clippingPlane.xyz, world) + g_clippingPlane.w <= 0.0)
        fragColor = texture(g_frameBuffer, uv);
    else
        fragColor = vec4(0.0);
}
