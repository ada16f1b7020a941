/*
 * Turns each drawn emitter of a particle entity into quad draws through the shared render context.
 * The shaders and the vertex layout are built once, in the constructor; a render call then binds
 * shaders, blend factors, constants and samplers per emitter and streams the vertices in batches
 * through the context's dynamic buffer. Inside an emitter the order counts: constants and samplers
 * are looked up in the tables of the bound shaders, so binding comes first, and the constants are
 * committed before the batches draw.
 */
#include "engine/d3d9/ParticleRendererD3D9.h"

#include "engine/d3d9/RenderContextD3D9.h"
#include "engine/d3d9/RenderableShaderD3D9.h"
#include "engine/d3d9/RenderableTextureD3D9.h"
#include "engine/d3d9/RendererDefaultsD3D9.h"
#include "engine/render/ParticleDraw.h"
#include "engine/scene/Camera.h"
#include "engine/scene/ParticleEmitter.h"
#include "engine/scene/ParticleEmitterState.h"
#include "engine/scene/ParticleEntity.h"
#include "engine/scene/Renderer.h"

namespace engine {

namespace {

const char kParticleFile[] = "shaders/d3d9/particle.hlsl";

// A batch is locked in one piece, four vertices per particle, so it has to fit the buffer as a
// whole.
static_assert(kParticleBatch * 4 * kParticleVertexSize <= RenderContextD3D9::kDynamicBufferSize,
              "a particle batch fits the dynamic buffer");
static_assert(kParticleBatch <= RenderContextD3D9::kMaxQuads, "a particle batch fits the quad index buffer");

// The cast is unchecked: the texture must be a Direct3D 9 one. Null stays null.
RenderableTextureD3D9* d3d9Texture(RenderableTexture* texture)
{
    return static_cast<RenderableTextureD3D9*>(texture);
}

} // namespace

ParticleRendererD3D9::ParticleRendererD3D9(RenderContextD3D9* context) : m_context(context)
{
    // Both vertex shaders share the entry point particle_vs; only the HEIGHTMAP define tells them
    // apart.
    d3d::ShaderMacros heightmap;
    heightmap.define("HEIGHTMAP");
    m_vertexShader.reset(new d3d::VertexShader(kParticleFile, "particle_vs", nullptr, d3d::Shader::FromFile));
    m_heightmapVertexShader.reset(
        new d3d::VertexShader(kParticleFile, "particle_vs", &heightmap, d3d::Shader::FromFile));
    m_pixelShader.reset(new d3d::PixelShader(kParticleFile, "particle_ps", nullptr, d3d::Shader::FromFile));

    // The elements hold 3 + 3 + 2 + 4 floats, 48 bytes. drawVertices takes its stride from this
    // declaration while the batches are allocated with kParticleVertexSize, so the two must agree
    // with each other and with ParticleVertex.
    m_declaration.reset(new d3d::VertexDeclaration());
    m_declaration->addElement(0, d3d::VertexElementType::Float3, d3d::VertexElementUsage::Position);
    m_declaration->addElement(0, d3d::VertexElementType::Float3, d3d::VertexElementUsage::Normal);
    m_declaration->addElement(0, d3d::VertexElementType::Float2, d3d::VertexElementUsage::TexCoord);
    m_declaration->addElement(0, d3d::VertexElementType::Float4, d3d::VertexElementUsage::Color);
    m_declaration->create();
}

ParticleRendererD3D9::~ParticleRendererD3D9()
{
    m_pixelShader.reset();
    m_heightmapVertexShader.reset();
    m_vertexShader.reset();
    m_declaration.reset();
}

// Without a camera or an entity nothing is drawn. The blend factors, the cull mode and the
// bindings stay as the last emitter left them.
void ParticleRendererD3D9::render(Camera* camera, ParticleEntity* entity, bool diffuseMapping, bool wireframe)
{
    if (!camera || !entity)
        return;
    drawnEmitters(*entity, *camera, [&](ParticleEmitterState* state, ParticleEmitter* emitter, float opacity,
                                        const core::Mat4x3& localToWorld) {
        m_context->setVertexDeclaration(m_declaration.get());
        // The heightmap variant needs both the emitter's flag and a map on the entity; with either
        // missing the plain vertex shader runs.
        RenderableTextureD3D9* heightmap =
            emitter->m_clampToGroundPlane ? d3d9Texture(entity->getHeightmap()) : nullptr;
        m_context->setVertexShader(heightmap ? m_heightmapVertexShader.get() : m_vertexShader.get());
        // Without the default shader the wireframe falls back to the particle pixel shader.
        d3d::PixelShader* flat = g_defaultShaderD3D9
                                     ? g_defaultShaderD3D9->getPixelShader(RenderableShaderD3D9::kUnlitPixel)
                                     : nullptr;
        m_context->setPixelShader(wireframe && flat ? flat : m_pixelShader.get());

        // Source alpha weighs the particle in both modes. A colour of 0.4 with alpha 0.25 over 0.8
        // gives 0.1 + 0.8 = 0.9 in mode 1 and 0.1 + 0.6 = 0.7 otherwise.
        m_context->setRenderState(d3d9::RenderState::SrcBlend, d3d9::Blend::SrcAlpha);
        m_context->setRenderState(d3d9::RenderState::DestBlend,
                                  emitter->m_blendMode == 1 ? d3d9::Blend::One : d3d9::Blend::InvSrcAlpha);
        m_context->setRenderState(d3d9::RenderState::CullMode, d3d9::Cull::None);

        // An emitter without a texture draws white.
        RenderableTextureD3D9* own = d3d9Texture(emitter->m_texture.get());
        RenderableTextureD3D9* texture = own && diffuseMapping ? own : g_whiteTextureD3D9;
        // The emitter's own texture gives the width even when diffuse mapping is off and white is
        // bound, so the animation values do not change with the switch.
        const int textureWidth = own ? own->getWidth() : (texture ? texture->getWidth() : 0);
        const ParticleUniforms u = computeParticleUniforms(*emitter, textureWidth, entity->m_groundPlaneY);

        // Outside object space the matrix is the identity, so the stored positions count as world
        // positions.
        m_context->setMatrix("g_localToWorld", emitter->m_objectSpace ? core::Mat4(localToWorld) : core::Mat4());
        m_context->setMatrix("g_modelView", core::Mat4(camera->getWorldToLocalMatrix()));
        m_context->setMatrix("g_proj", camera->getProjectionMatrix());
        m_context->setConstant("g_fadeParams", core::Vec3(u.fadeParms[0], u.fadeParms[1], u.fadeParms[2]));
        m_context->setConstant("g_textureAnimParams", core::Vec4(u.textureAnimParms[0], u.textureAnimParms[1],
                                                                 u.textureAnimParms[2], u.textureAnimParms[3]));
        m_context->setConstant("g_gravity", emitter->m_gravity);
        m_context->setConstant("g_airResistance", emitter->m_airResistance);
        // 6.2831855 is two pi, a full turn, for a random start angle; 0 switches it off.
        m_context->setConstant("g_rotationParams",
                               core::Vec2(emitter->m_rotationSpeed, emitter->m_randomInitialRotation ? 6.2831855f : 0.0f));
        m_context->setConstant("g_clampToGroundPlane", u.clampToGroundPlane);
        m_context->setConstant("g_depthBias", emitter->m_depthBias);
        // Twelve floats are four RGB triples, regrouped because setConstantArray gives each Vec3
        // its own register.
        float colours[12];
        particleColourTable(*emitter, colours);
        const core::Vec3 table[4] = {core::Vec3(colours[0], colours[1], colours[2]),
                                     core::Vec3(colours[3], colours[4], colours[5]),
                                     core::Vec3(colours[6], colours[7], colours[8]),
                                     core::Vec3(colours[9], colours[10], colours[11])};
        m_context->setConstantArray("g_colorTable", table, 4);
        m_context->setConstant("g_opacity", opacity);
        // The setters above only fill the shaders' tables; a constant set after this line would
        // miss the draws below.
        m_context->commitConstants();

        d3d::Sampler sampler;
        sampler.texture = texture ? texture->getTexture() : nullptr;
        sampler.filter = d3d::SamplerFilter::Linear_MipLinear;
        sampler.addressMode = d3d::SamplerAddress::Clamp;
        sampler.sRGB = true;
        m_context->setTexture("g_texture", sampler);
        if (heightmap) {
            d3d::Sampler ground;
            ground.texture = heightmap->getTexture();
            ground.filter = d3d::SamplerFilter::Linear;
            ground.addressMode = d3d::SamplerAddress::Clamp;
            m_context->setTexture("g_heightmap", ground);
        }

        // Each batch its own draw; the overlay draws the same particles again, uncounted.
        auto alloc = [&](int quads) {
            // The buffer stays locked until the draw lambda's drawVertices unlocks it, so each
            // allocation is followed by its draw. The result is null when the device is lost.
            return static_cast<ParticleVertex*>(m_context->allocVertices(quads * 4 * kParticleVertexSize));
        };
        // The count is in quads, not vertices.
        auto draw = [&](int quads) { m_context->drawVertices(RenderContextD3D9::kQuadList, quads); };
        drawParticleBatches(*state, !wireframe, alloc, draw);
    });
}

} // namespace engine
