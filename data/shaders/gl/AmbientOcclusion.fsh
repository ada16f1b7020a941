#version 150
#include "common.glsl"

// Occlusion from the depths around the pixel: each kernel sample, turned by the pixel's entry of
// the 4 x 4 rotation texture and scaled to g_pixRadius pixels, is rebuilt in view space; the
// part of its direction along the pixel's normal, beyond a small bias, occludes, fading out
// between one and two view-space radii. A plane occludes nothing: its samples lie in it.
// Output r = visibility, g = the view depth for the blurs. USE_HIGH_QUALITY takes all 17
// samples, the plain variant the first 8.

uniform sampler2D g_geometryBuffer;
uniform sampler2D g_depthBuffer;
uniform sampler2D g_rotTex;
uniform mat4 g_invProjectionMatrix;
uniform float g_invNear;
uniform vec2 g_samples[17];
uniform float g_pixRadius;
uniform vec2 g_screenToView;
uniform vec2 g_invScreenSize;
uniform float g_ssaoIntensity;

in vec2 v_ndc;
out vec4 fragColor;

#ifdef USE_HIGH_QUALITY
const int kSampleCount = 17;
#else
const int kSampleCount = 8;
#endif
const float kBias = 0.1;

void main()
{
    vec4 g = texture(g_geometryBuffer, gl_FragCoord.xy * g_invScreenSize);
    vec3 normal = g.xyz;
    float depth = g.w;
    if (dot(normal, normal) < 0.25) {
        fragColor = vec4(1.0, depth, 0.0, 1.0);
        return;
    }
    vec3 n = normalize(normal);
    // The view ray through the pixel at unit depth.
    vec3 ray = reconstructViewPosition(v_ndc, 1.0, g_invProjectionMatrix, g_invNear);
    vec3 p = ray * depth;
    // r = e(s), g = e(-s), b = e(c): columns (c, s) and (-s, c).
    vec4 rot = texture(g_rotTex, gl_FragCoord.xy * 0.25) * 2.0 - 1.0;
    mat2 turn = mat2(rot.b, rot.r, rot.g, rot.b) * g_pixRadius;
    float invRadius = 1.0 / (g_pixRadius * g_screenToView.x * depth);

    ivec2 last = textureSize(g_depthBuffer, 0) - 1;
    float occlusion = 0.0;
    for (int i = 0; i < kSampleCount; ++i) {
        // Snapped to a texel centre, so that the rebuilt point is the one the depth belongs to.
        vec2 coord = floor(gl_FragCoord.xy + turn * g_samples[i]);
        vec2 offset = coord + 0.5 - gl_FragCoord.xy;
        float sampleDepth = texelFetch(g_depthBuffer, clamp(ivec2(coord), ivec2(0), last), 0).r;
        vec3 q = vec3(ray.xy + offset * g_screenToView, ray.z) * sampleDepth;
        vec3 v = q - p;
        float lengthSquared = max(dot(v, v), 1e-10);
        float invLength = inversesqrt(lengthSquared);
        float range = clamp(2.0 - lengthSquared * invLength * invRadius, 0.0, 1.0);
        occlusion += max(dot(n, v) * invLength - kBias, 0.0) * range;
    }
    occlusion /= float(kSampleCount);
    fragColor = vec4(clamp(1.0 - occlusion * g_ssaoIntensity, 0.0, 1.0), depth, 0.0, 1.0);
}
