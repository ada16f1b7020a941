//hlsl particle_ps ps_3_0 SKINNING NORMAL_MAP
// One corner of a particle quad, and its colour. The record keeps its spawn state; the
// position at its age follows constant gravity g and linear air resistance k:
//   p(t) = p0 + g t / k + (v - g / k) (1 - e^(-k t)) / k,
// and for small k t the series v t + (g - k v) t^2 / 2 - k g t^3 / 6, with the limit
// v t + g t^2 / 2 at k = 0. The corner then spreads around the position in view space, turned
// by the rotation.

float4x4 g_localToWorld;
float4x4 g_modelView;
float4x4 g_proj;
// (1 / fade-in, 1 / fade-out, fade-out); a zero factor is no fade.
float3 g_fadeParams;
// (frame rate, frame count, frames per row, frame size / texture width).
float4 g_textureAnimParams;
float3 g_gravity;
float g_airResistance;
float2 g_rotationParams;
// The lowest world y a particle reaches.
float g_clampToGroundPlane;
float g_depthBias;
float3 g_colorTable[4];
float g_opacity;
#ifdef HEIGHTMAP
// Ground height in the red channel over world (x, z) in 0..1 of the map.
sampler2D g_heightmap;
#endif

sampler2D g_texture;

struct ParticleVertex
{
    float3 position : POSITION;
    float3 velocity : NORMAL;
    float2 corner : TEXCOORD0;
    // Age, size, random value, lifetime.
    float4 parms : COLOR0;
};

struct ParticleVaryings
{
    float4 position : POSITION;
    float2 texcoord : TEXCOORD0;
    float4 color : COLOR0;
};

float3 displacement(float3 v, float3 g, float k, float t)
{
    float kt = k * t;
    if (abs(kt) < 1e-3)
        return v * t + (g - k * v) * (0.5 * t * t) - (k * g) * (t * t * t / 6.0);
    float e = exp(-kt);
    return g * (t / k) + (v - g / k) * ((1.0 - e) / k);
}

// GLSL's mod for a positive divisor: fmod rounds towards zero.
float floorMod(float x, float y)
{
    return x - y * floor(x / y);
}

ParticleVaryings particle_vs(ParticleVertex input)
{
    float age = input.parms.x;
    float size = input.parms.y;
    float random = input.parms.z;
    float lifetime = input.parms.w;

    float3 p = input.position + displacement(input.velocity, g_gravity, g_airResistance, age);
    float4 world = mul(g_localToWorld, float4(p, 1.0));
    float ground = g_clampToGroundPlane;
#ifdef HEIGHTMAP
    ground += tex2Dlod(g_heightmap, float4(world.xz, 0.0, 0.0)).r;
#endif
    world.y = max(world.y, ground);

    float4 view = mul(g_modelView, world);
    float angle = g_rotationParams.x * age + g_rotationParams.y * random;
    float2 corner = (input.corner - 0.5) * size;
    float c = cos(angle);
    float s = sin(angle);
    view.xy += float2(c * corner.x - s * corner.y, s * corner.x + c * corner.y);
    view.z -= g_depthBias;

    ParticleVaryings output;
    output.position = mul(g_proj, view);

    float alpha = g_opacity;
    if (g_fadeParams.x > 0.0)
        alpha *= saturate(age * g_fadeParams.x);
    if (g_fadeParams.y > 0.0)
        alpha *= saturate((lifetime - age) * g_fadeParams.y);

    float u = saturate(age / max(lifetime, 1e-6)) * 3.0;
    float key = min(floor(u), 2.0);
    float3 colour = lerp(g_colorTable[(int)key], g_colorTable[(int)key + 1], u - key);
    output.color = float4(colour, alpha);

    float frame = floorMod(floor(age * g_textureAnimParams.x), g_textureAnimParams.y);
    float column = floorMod(frame, g_textureAnimParams.z);
    float row = floor(frame / g_textureAnimParams.z);
    output.texcoord = (input.corner + float2(column, row)) * g_textureAnimParams.w;
    return output;
}

float4 particle_ps(float2 texcoord : TEXCOORD0, float4 color : COLOR0) : COLOR0
{
    return tex2D(g_texture, texcoord) * color;
}
