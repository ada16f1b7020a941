//hlsl fog_particle_vs vs_3_0 SKINNING NORMAL_MAP
// The fog particles: camera-facing quads of side g_particleSize about each particle's position,
// showing the texture times g_particleColor and fading out over one particle size as they near
// the scene depth, nothing behind it. Blended SRCALPHA / ONE. The device's depth test against the
// scene's depth surface removes them behind the scene as well.

float4x4 g_modelView;
float4x4 g_proj;
float g_particleSize;
float2 g_invScreenSize;
float3 g_particleColor;
sampler2D g_depthBuffer;
sampler2D g_texture;

struct FogParticleVaryings
{
    float4 position : POSITION;
    float2 texcoord : TEXCOORD0;
    float viewDepth : TEXCOORD1;
    float opacity : TEXCOORD2;
};

// texcoord holds (corner u, corner v, opacity scale, turn in radians); corner v = 0 is the
// quad's top.
FogParticleVaryings fog_particle_vs(float3 position : POSITION, float4 texcoord : TEXCOORD0)
{
    float4 centre = mul(g_modelView, float4(position, 1.0));
    float2 corner = (float2(texcoord.x, 1.0 - texcoord.y) - 0.5) * g_particleSize;
    float c = cos(texcoord.w);
    float s = sin(texcoord.w);
    centre.xy += float2(c * corner.x - s * corner.y, s * corner.x + c * corner.y);

    FogParticleVaryings output;
    output.position = mul(g_proj, centre);
    output.texcoord = texcoord.xy;
    output.viewDepth = centre.z;
    output.opacity = texcoord.z;
    return output;
}

float4 fog_particle_ps(float2 texcoord : TEXCOORD0, float viewDepth : TEXCOORD1, float opacity : TEXCOORD2,
                       float2 pixel : VPOS) : COLOR0
{
    float scene = tex2D(g_depthBuffer, (pixel + 0.5) * g_invScreenSize).r;
    float gap = scene - viewDepth;
    clip(gap > 0.0 ? 1.0 : -1.0);
    float fade = saturate(gap / g_particleSize);
    float4 texel = tex2D(g_texture, texcoord);
    return float4(texel.rgb * g_particleColor, texel.a * opacity * fade);
}
