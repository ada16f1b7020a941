#version 150

// One corner of a particle quad. The record keeps its spawn state; the position at its age
// follows constant gravity g and linear air resistance k:
//   p(t) = p0 + g t / k + (v - g / k) (1 - e^(-k t)) / k,
// and for small k t the series v t + (g - k v) t^2 / 2 + ..., with the limit v t + g t^2 / 2
// at k = 0. The corner then spreads around the position in view space, turned by the rotation.

uniform mat4 g_localToWorld;
uniform mat4 g_modelView;
uniform mat4 g_proj;
uniform vec3 g_fadeParms;
uniform vec4 g_textureAnimParms;
uniform vec3 g_gravity;
uniform float g_airResistance;
uniform vec2 g_rotationParams;
uniform float g_clampToGroundPlane;
uniform float g_depthBias;
uniform vec3 g_colorTable[4];
uniform float g_opacity;
#ifdef HEIGHTMAP
// Ground height in the red channel over world (x, z) in 0..1 of the map.
uniform sampler2D g_heightmap;
#endif

in vec3 position;
in vec3 velocity;
in vec2 texcoord;
in vec4 particleParms;

out vec2 v_texcoord;
out vec4 v_color;

vec3 displacement(vec3 v, vec3 g, float k, float t)
{
    float kt = k * t;
    if (abs(kt) < 1e-3)
        return v * t + (g - k * v) * (0.5 * t * t) - (k * g) * (t * t * t / 6.0);
    float e = exp(-kt);
    return g * (t / k) + (v - g / k) * ((1.0 - e) / k);
}

void main()
{
    float age = particleParms.x;
    float size = particleParms.y;
    float random = particleParms.z;
    float lifetime = particleParms.w;

    vec3 p = position + displacement(velocity, g_gravity, g_airResistance, age);
    vec4 world = g_localToWorld * vec4(p, 1.0);
    float ground = g_clampToGroundPlane;
#ifdef HEIGHTMAP
    ground += textureLod(g_heightmap, world.xz, 0.0).r;
#endif
    world.y = max(world.y, ground);

    vec4 view = g_modelView * world;
    float angle = g_rotationParams.x * age + g_rotationParams.y * random;
    vec2 corner = (texcoord - 0.5) * size;
    float c = cos(angle);
    float s = sin(angle);
    view.xy += vec2(c * corner.x - s * corner.y, s * corner.x + c * corner.y);
    view.z -= g_depthBias;
    gl_Position = g_proj * view;

    // Fades: a zero factor is no fade.
    float alpha = g_opacity;
    if (g_fadeParms.x > 0.0)
        alpha *= clamp(age * g_fadeParms.x, 0.0, 1.0);
    if (g_fadeParms.y > 0.0)
        alpha *= clamp((lifetime - age) * g_fadeParms.y, 0.0, 1.0);

    float u = clamp(age / max(lifetime, 1e-6), 0.0, 1.0) * 3.0;
    int key = int(min(floor(u), 2.0));
    vec3 colour = mix(g_colorTable[key], g_colorTable[key + 1], u - float(key));
    v_color = vec4(colour, alpha);

    float frame = mod(floor(age * g_textureAnimParms.x), g_textureAnimParms.y);
    float column = mod(frame, g_textureAnimParms.z);
    float row = floor(frame / g_textureAnimParms.z);
    v_texcoord = (texcoord + vec2(column, row)) * g_textureAnimParms.w;
}
