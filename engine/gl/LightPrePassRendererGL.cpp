/*
 * Draws the scene into offscreen buffers, one method for each pass. The geometry pass clears and
 * fills the surface buffers and the shared depth-stencil buffer, the light pass sums the lights
 * from them, and the material pass draws the meshes a second time with that sum, after which the
 * transparent layers go on top. The passes must run in that order, since later ones read the
 * buffers, the depth and the clip matrix that earlier ones left. Mesh passes share one scheme:
 * choose a program slot for each sub-mesh, collect draw keys, then draw them sorted. Live shadow
 * maps come from pools keyed by size and are overwritten from light to light, so each is used
 * right after it is rendered.
 */
#include "engine/gl/LightPrePassRendererGL.h"

#include "core/src/Array"
#include "core/src/Debug"
#include "core/src/Exception"
#include "core/src/Profiler"
#include "engine/assets/Material.h"
#include "engine/gl/BlurFilterGL.h"
#include "engine/gl/LightRenderersGL.h"
#include "engine/gl/MeshDrawGL.h"
#include "engine/gl/NotebookRendererGL.h"
#include "engine/gl/ParticleRendererGL.h"
#include "engine/gl/PointShadowRendererGL.h"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/RenderableMeshGL.h"
#include "engine/gl/RenderableShaderGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/RendererDefaultsGL.h"
#include "engine/gl/ShadowRendererGL.h"
#include "engine/gl/StaticShadowBakeGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/render/LightDispatch.h"
#include "engine/render/LightMath.h"
#include "engine/render/MaterialChoice.h"
#include "engine/render/ShadowMath.h"
#include "engine/render/TransparentItems.h"
#include "engine/scene/Camera.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/ParticleEntity.h"
#include "engine/scene/RenderQueue.h"
#include "engine/scene/Renderer.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

// The first texture unit of a material's own parameters, past the units each pass binds.
const int kGeometryParameterUnit = 3;
// The material pass takes units 0 to 3 for the material's maps, 4 for the noise texture, 5 for the
// light buffer and 6 for the geometry buffer, so 7 is the first free one. The geometry pass takes
// 0 to 2 in the same way. A new fixed texture in either pass means raising its constant.
const int kMaterialParameterUnit = 7;

// A throw inside the geometry pass must not leave two draw buffers on the shared framebuffer.
class TwoDrawBuffers
{
public:
    // Draw buffers are state of the framebuffer bound at the time, so this must be constructed
    // after setRenderTargets. Attachment 0 is then the geometry texture and attachment 1 the
    // glossiness buffer.
    TwoDrawBuffers()
    {
        const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
        glDrawBuffers(2, buffers);
    }
    // Acts on whatever framebuffer is bound when the scope ends, so the pass must not bind another
    // one while the object lives.
    ~TwoDrawBuffers()
    {
        const GLenum buffer = GL_COLOR_ATTACHMENT0;
        glDrawBuffers(1, &buffer);
    }
    TwoDrawBuffers(const TwoDrawBuffers&) = delete;
    TwoDrawBuffers& operator=(const TwoDrawBuffers&) = delete;
};

// Blend mode 0 means opaque. An alpha-tested material without a blend mode counts as opaque too
// and is drawn in the geometry and material passes, not in the transparent ones.
bool isOpaque(const Material* material)
{
    return (material->m_flags & Material::BlendModeMask) == 0;
}

// A null handle gives a null texture, so callers can pass on an optional texture without testing
// it first.
TextureGL* textureOf(RenderableTextureGL* texture)
{
    return texture ? texture->getTexture() : nullptr;
}

// The pool slot of a size the pools hold; any other size is refused.
int checkedPoolSlot(int size)
{
    // The check comes before the slot is computed, because the slot indexes fixed arrays of
    // kShadowPoolSlots entries.
    if (!isShadowPoolSize(size))
        throw core::Exception("Invalid shadow map size %d", size);
    return shadowPoolSlot(size);
}

// A pool's texture, made and logged on first use.
template <class T, class Make>
T* pooled(core::ScopedPtr<T>& slotTexture, const char* what, int size, int slot, Make make)
{
    // The slot is filled after make has returned. If make throws, the slot stays empty and the
    // next request tries again.
    if (!slotTexture) {
        debugPrint("alloc %s %d (%d)\n", what, size, slot);
        slotTexture.reset(make());
    }
    return slotTexture.get();
}

} // namespace

// The viewport starts as the whole screen and the target height as the screen height, so the
// passes can run before setViewport or setTargetHeight is called. Sizes below 1 are raised to 1
// here as well as in createRenderTargets, since the viewport is taken from them.
LightPrePassRendererGL::LightPrePassRendererGL(RenderContextGL* context, int width, int height)
    : m_context(context), m_screenWidth(std::max(width, 1)), m_screenHeight(std::max(height, 1)),
      m_viewport{0, 0, m_screenWidth, m_screenHeight}, m_targetHeight(m_screenHeight),
      m_shadowSizeLimit(kMaxShadowPoolSize)
{
    m_particleRenderer.reset(new ParticleRendererGL(context));
    m_blurFilter.reset(new BlurFilterGL(context));

    m_meshShaders.reset(new RenderableShaderGL());
    // Null names leave the choice of those shader files to the set itself. The dissolve set below
    // replaces two of the five, the geometry and the material fragment shader.
    m_meshShaders->initLightPrePassRendererShader(nullptr, nullptr, nullptr, nullptr, nullptr);
    m_dissolveMeshShaders.reset(new RenderableShaderGL());
    m_dissolveMeshShaders->initLightPrePassRendererShader(nullptr, "shaders/gl/MeshGeometryDissolve.fsh",
                                                          "shaders/gl/MeshMaterialDissolve.fsh", nullptr, nullptr);

    m_ambientLight.reset(new AmbientLightRendererGL(context));
    m_pointLight.reset(new PointLightRendererGL(context));
    m_spotLight.reset(new SpotLightRendererGL(context));
    m_directionalLight.reset(new DirectionalLightRendererGL(context));
    createRenderTargets(m_screenWidth, m_screenHeight);
    // Must follow the creation of the mesh shaders, whose pointer it is given, and must precede
    // the point shadow renderer, which is given this one.
    m_shadows.reset(new ShadowRendererGL(context, m_meshShaders.get()));
    GLint limits[3] = {0, 0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limits[0]);
    glGetIntegerv(GL_MAX_CUBE_MAP_TEXTURE_SIZE, &limits[1]);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &limits[2]);
    // A shadow size needs a 2D or cube texture and a depth renderbuffer of the same size, so the
    // smallest of the three limits counts. With limits of 16384, 8192 and 16384 the result is
    // 8192.
    m_shadowSizeLimit = std::min(std::min(limits[0], limits[1]), limits[2]);
    // The 1024 map, its depth buffer and the cube maps of 16 to 256 up front.
    allocShadowMap(1024);
    allocShadowDepthBuffer(1024);
    for (int size = 16; size <= 256; size *= 2)
        allocShadowCubeMap(size);
    m_pointShadows.reset(new PointShadowRendererGL(context, m_shadows.get()));
}

// The point shadow renderer goes before the shadow renderer it uses, and both go before the mesh
// shaders, which are destroyed with the remaining members after this body.
LightPrePassRendererGL::~LightPrePassRendererGL()
{
    m_depthStencilBuffer.reset();
    m_pointShadows.reset();
    m_shadows.reset();
    releasePools();
}

// The light pass sends each light's requested size through here first, because the alloc methods
// throw on a size that the pools don't hold instead of rounding it.
int LightPrePassRendererGL::shadowPoolSizeOf(int shadowMapSize) const
{
    return shadowPoolSize(shadowMapSize, m_shadowSizeLimit);
}

// The pool keeps ownership of both textures, and callers get plain pointers that stay valid until
// the renderer is destroyed. The contents are another matter: the next light of the same size
// overwrites them. Both textures have two 16-bit channels and are created together, even for
// callers that use just the first.
ShadowMapPair LightPrePassRendererGL::allocShadowMap(int size)
{
    const int slot = checkedPoolSlot(size);
    auto make = [size] {
        return new Texture2DGL(size, size, 1, GL_RG16, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_RGBA);
    };
    Texture2DGL* map = pooled(m_shadowMaps[slot], "shadow map", size, slot, make);
    Texture2DGL* temp = pooled(m_tempShadowMaps[slot], "temp shadow map", size, slot, make);
    return ShadowMapPair{map, temp};
}

// Works like allocShadowMap, with the same ownership and the same reuse, for cube maps that have a
// single mip level.
ShadowCubePair LightPrePassRendererGL::allocShadowCubeMap(int size)
{
    const int slot = checkedPoolSlot(size);
    auto make = [size] { return new TextureCubeGL(size, 1, GL_RG16); };
    TextureCubeGL* cube = pooled(m_shadowCubeMaps[slot], "shadow cube map", size, slot, make);
    TextureCubeGL* temp = pooled(m_tempShadowCubeMaps[slot], "temp shadow cube map", size, slot, make);
    return ShadowCubePair{cube, temp};
}

// Returns a bare GL name that the pool still owns, so callers must not delete it. One buffer
// serves 2D maps and cube faces of the same size alike, which works because each map is finished
// before the next one starts.
GLuint LightPrePassRendererGL::allocShadowDepthBuffer(int size)
{
    const int slot = checkedPoolSlot(size);
    RenderbufferGL& buffer = m_shadowDepthBuffers[slot];
    if (!buffer) {
        debugPrint("alloc shadow depth buffer %d (%d)\n", size, slot);
        buffer.reset(newDepthStencilBuffer(size, size));
    }
    return buffer.get();
}

void LightPrePassRendererGL::releasePools()
{
    for (int slot = 0; slot < kShadowPoolSlots; ++slot) {
        m_shadowMaps[slot].reset();
        m_tempShadowMaps[slot].reset();
        m_shadowCubeMaps[slot].reset();
        m_tempShadowCubeMaps[slot].reset();
        m_shadowDepthBuffers[slot].reset();
    }
}

// Can be called again to resize. It changes the screen size but not the viewport or the target
// height, so a caller that resizes sets those as well. Texture pointers fetched from the getters
// earlier are stale afterwards, because the old light, glossiness and frame buffers are deleted
// here.
void LightPrePassRendererGL::createRenderTargets(int width, int height)
{
    // A size of zero, as from a minimised window, becomes 1. This also keeps the division by the
    // screen size in renderMeshes finite.
    width = std::max(width, 1);
    height = std::max(height, 1);
    // The new targets are all made before any old one goes: a throw part-way leaves the old
    // ones in place and deletes what it made.
    RenderbufferGL depthStencil;
    depthStencil.reset(newDepthStencilBuffer(width, height));
    // Captures by reference, so it sees the sizes after the clamp. All four colour targets share
    // the half-float format and nearest filtering, which suits reading them pixel for pixel.
    auto target = [&] {
        return new Texture2DGL(width, height, 1, GL_RGBA16F, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_RGBA);
    };
    core::ScopedPtr<Texture2DGL> geometry(target());
    core::ScopedPtr<Texture2DGL> glossiness(target());
    core::ScopedPtr<Texture2DGL> light(target());
    core::ScopedPtr<Texture2DGL> frame(target());
    checkGLError("createRenderTargets");

    // A script holding the old handle keeps its own texture.
    core::SharedPtr<RenderableTextureGL> geometryBuffer(new RenderableTextureGL(geometry.get()));
    // The new handle owns the texture by now, so the scoped pointer must let go of it. Releasing
    // it earlier would leak the texture if creating the handle threw.
    geometry.release();
    m_geometryBuffer = geometryBuffer;
    // After the swap the local variable holds the old buffer and deletes it when the function
    // returns.
    m_depthStencilBuffer.swap(depthStencil);
    m_glossinessBuffer.reset(glossiness.release());
    m_lightBuffer.reset(light.release());
    m_frameBuffer.reset(frame.release());
    m_screenWidth = width;
    m_screenHeight = height;
}

// The cast holds because createRenderTargets wraps a Texture2DGL in this handle.
Texture2DGL* LightPrePassRendererGL::getGeometryTexture() const
{
    return static_cast<Texture2DGL*>(m_geometryBuffer->getTexture());
}

// Only stores the rectangle. Each pass applies it after binding its targets, so a change takes
// effect from the next applyViewport on.
void LightPrePassRendererGL::setViewport(int x, int y, int width, int height)
{
    m_viewport[0] = x;
    m_viewport[1] = y;
    m_viewport[2] = width;
    m_viewport[3] = height;
}

// Turns the stored rectangle, whose y counts down from the top, into GL's, whose y counts up from
// the bottom. With a target height of 600, y 100 and height 200, the GL origin is 600 - 100 - 200
// = 300. It has to be called again after each shadow map, since rendering one leaves the map's own
// viewport set.
void LightPrePassRendererGL::applyViewport()
{
    // The buffers have the window's size; a smaller target's picture is their bottom rows, which
    // the tonemapper copies pixel for pixel.
    glViewport(m_viewport[0], m_targetHeight - m_viewport[1] - m_viewport[3], m_viewport[2], m_viewport[3]);
    checkGLError("glViewport");
}

// The depth range conversion follows the camera's projection, and the oblique clip matrix comes
// last. The geometry and mesh passes both take their matrix from here, because the depths of a
// surface drawn twice must agree for the depth test to pass. The clip matrix is the one that
// _RenderGeometryPass computed, so that pass must have run for the same camera.
core::Mat4 LightPrePassRendererGL::projection(Camera* camera) const
{
    core::Mat4 p = camera->getProjectionMatrix() * g_glDepthRangeMatrix;
    if (camera->getUserClipPlaneMask() == 1)
        p = p * m_clipMatrix;
    return p;
}

namespace {

// A set without the slot (a post-process or notebook-only set) falls back on the mesh shaders.
ProgramGL* programOf(RenderableShaderGL* set, RenderableShaderGL* meshShaders, int slot)
{
    ProgramGL* program = set->getProgram(slot);
    return program ? program : meshShaders->getProgram(slot);
}

// The sorted draws of every sub-mesh that slotOf(mesh, material, skinning) gives a program
// slot; a negative slot leaves the sub-mesh out of the pass.
template <class SlotOf>
void collectDrawKeys(core::Array<MeshDrawKey>& keys, RenderEntity* const* entities, int count,
                     RenderableShaderGL* meshShaders, RenderableShaderGL* dissolveShaders, SlotOf slotOf)
{
    collectMeshDrawKeys(keys, entities, count, g_defaultMaterialGL, [&](MeshEntity* entity) {
        RenderableMeshGL* mesh = static_cast<RenderableMeshGL*>(entity->getMesh());
        const float dissolve = entity->computeDissolve();
        const bool skinning = entity->m_skinning && mesh->isSkinned();
        // The outer function runs once for each entity and works out its dissolve and skinning,
        // the inner one for each sub-mesh. The inner one copies the mesh, dissolve and skinning,
        // since those locals are gone by the time it is called.
        return [&, mesh, dissolve, skinning](int, Material* material) {
            const int slot = slotOf(mesh, material, skinning);
            if (slot < 0)
                return kNoDrawProgram;
            RenderableShaderGL* set =
                static_cast<RenderableShaderGL*>(shaderSetOf(material, dissolve, meshShaders, dissolveShaders));
            // The cast gives both returns the same type, which the deduced return type of the
            // lambda requires.
            return int(programOf(set, meshShaders, slot)->getRegistryIndex());
        };
    });
}

} // namespace

void LightPrePassRendererGL::_RenderGeometryPass(Camera* camera, RenderQueue& queue)
{
    core::ProfilerScope profile("_RenderGeometryPass");
    m_context->setRenderTargets(getGeometryTexture(), m_glossinessBuffer.get(), m_depthStencilBuffer.get(),
                                m_depthStencilBuffer.get());
    applyViewport();
    // Must come before the call to projection below, which multiplies this matrix in under the
    // same mask test.
    if (camera->getUserClipPlaneMask() == 1)
        m_clipMatrix = computeObliqueClipMatrix(camera);

    TwoDrawBuffers drawBuffers;
    glEnable(GL_DEPTH_TEST);
    // glClear obeys the depth mask, and the material and transparent passes turn it off. Without
    // this line the depth clear below would have no effect from the second frame on.
    glDepthMask(GL_TRUE);
    m_context->setBlendMode(0);
    glDepthFunc(GL_LEQUAL);
    // The alpha of the clear is the far distance, so pixels that no mesh covers hold a zero normal
    // and the greatest depth. With two draw buffers active, the glossiness buffer is cleared to
    // the same values.
    glClearColor(0, 0, 0, camera->getFar());
    glClearDepth(1.0);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    const core::Mat4 proj = projection(camera);

    RenderEntity* const* entities = queue.getMeshes().data();
    const int count = queue.getMeshes().size();
    // With mesh rendering switched off the count is 0, so the key list comes out empty, yet the
    // targets have still been cleared for the later passes.
    collectDrawKeys(m_geometryKeys, entities, m_renderMeshes ? count : 0, m_meshShaders.get(),
                    m_dissolveMeshShaders.get(), [this](RenderableMeshGL* mesh, Material* material, bool skinning) {
                        if (!isOpaque(material))
                            return -1;
                        const bool tangents = mesh->getAttributeOffset(RenderableMeshGL::A_Tangent) >= 0;
                        // The normal-mapped variant needs a tangent attribute in the mesh, the
                        // global switch and a map in the material. If one is lacking, the plain
                        // variant is used.
                        const bool normalMap = tangents && m_normalMapping && material->m_normalMap.get();
                        const bool alphaTest = material->m_flags & Material::AlphaTest;
                        // The variants are laid out as three bits above the start of the group: 1
                        // for skinning, 2 for normal mapping, 4 for alpha test. A skinned,
                        // alpha-tested mesh without a normal map gets the group's start plus 5.
                        return RenderableShaderGL::GroupGeometry + (skinning ? 1 : 0) + (normalMap ? 2 : 0) +
                               (alphaTest ? 4 : 0);
                    });

    const SortedDrawUploads uploads{false, true};
    drawSortedMeshes(
        m_context, m_geometryKeys, entities, camera->getWorldToLocalMatrix(), uploads,
        [&](ProgramGL* program, float dissolve) {
            glUniformMatrix4fv(program->getUniformLocation(U_Proj), 1, GL_FALSE, proj.m);
            // Unit 2 lies between the two material maps and the material's own parameters. The
            // noise texture is needed just for entities that are partly dissolved.
            if (dissolve > 0)
                m_context->bindTexture(textureOf(g_noiseTextureGL), 2, program->getUniformLocation(U_DissolveMap),
                                       kKeepSamplerState, kKeepSamplerState);
        },
        [&](ProgramGL* program, const Material* material) {
            MaterialMapUnits units;
            units.diffuse = 0;
            units.normal = 1;
            units.diffuseMapping = m_diffuseMapping;
            units.normalMapping = m_normalMapping;
            bindMaterialMaps(m_context, program, material, units);
            m_context->setMaterialParameters(material, kGeometryParameterUnit);
        });
}

// The half with ambient occlusion must be drawn first, because it is the one that clears the frame
// buffer. Run second, it would wipe out the other half.
void LightPrePassRendererGL::_RenderMaterialPass(Camera* camera, RenderQueue& queue, int half)
{
    core::ProfilerScope profile("_RenderMaterialPass");
    m_context->setRenderTargets(m_frameBuffer.get(), nullptr, m_depthStencilBuffer.get(), m_depthStencilBuffer.get());
    applyViewport();
    glEnable(GL_DEPTH_TEST);
    // The depth buffer already holds the opaque surfaces from the geometry pass. Testing without
    // writing draws the visible ones and keeps that depth intact for the transparent layers.
    glDepthMask(GL_FALSE);
    if (half == MeshPassOccluded) {
        // The clear colour is kept in steps of 0 to 255 and GL wants 0 to 1, so 51 becomes 0.2.
        glClearColor(m_clearColor[0] / 255.0f, m_clearColor[1] / 255.0f, m_clearColor[2] / 255.0f,
                     m_clearColor[3] / 255.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    renderMeshes(camera, queue.getMeshes().data(), queue.getMeshes().size(), half);
}

// Draws into whatever target, depth state and viewport the caller has set up. The pass type
// decides which sub-meshes take part, and the others get slot -1 and no draw key.
void LightPrePassRendererGL::renderMeshes(Camera* camera, RenderEntity* const* entities, int count, int passType)
{
    const core::Mat4 proj = projection(camera);
    collectDrawKeys(m_meshKeys, entities, m_renderMeshes ? count : 0, m_meshShaders.get(), m_dissolveMeshShaders.get(),
                    [passType](RenderableMeshGL*, Material* material, bool skinning) {
                        const bool opaque = isOpaque(material);
                        // Translucent sub-meshes use the unlit group whatever their lighting flag
                        // says, and have no alpha test variant.
                        if (passType == MeshPassTranslucent)
                            return opaque ? -1 : RenderableShaderGL::GroupMaterialUnlit + (skinning ? 1 : 0);
                        const bool occluded = material->m_flags & Material::AmbientOcclusion;
                        // Compares the material's flag with the half being drawn, so each opaque
                        // sub-mesh falls into exactly one half: flagged ones into the occluded
                        // half, the rest into the other.
                        if (!opaque || occluded != (passType == MeshPassOccluded))
                            return -1;
                        const bool lit = material->m_flags & Material::Lighting;
                        const bool alphaTest = material->m_flags & Material::AlphaTest;
                        // Uses the same bit layout as the geometry pass but without the normal map
                        // bit. A lit, skinned, alpha-tested sub-mesh gets the start of the lit
                        // group plus 5.
                        return (lit ? RenderableShaderGL::GroupMaterialLit : RenderableShaderGL::GroupMaterialUnlit) +
                               (skinning ? 1 : 0) + (alphaTest ? 4 : 0);
                    });

    const SortedDrawUploads uploads{true, true};
    drawSortedMeshes(
        m_context, m_meshKeys, entities, camera->getWorldToLocalMatrix(), uploads,
        [&](ProgramGL* program, float) {
            glUniformMatrix4fv(program->getUniformLocation(U_Proj), 1, GL_FALSE, proj.m);
            // The scale comes from the screen size and not from the viewport, since the light and
            // geometry buffers are screen-sized. In a 1280 pixel wide buffer one pixel is a step
            // of 1/1280.
            glUniform2f(program->getUniformLocation(U_InvScreenSize), 1.0f / float(m_screenWidth),
                        1.0f / float(m_screenHeight));
            m_context->bindTexture(textureOf(g_noiseTextureGL), 4, program->getUniformLocation(U_DissolveMap),
                                   kKeepSamplerState, kKeepSamplerState);
            m_context->bindTexture(m_lightBuffer.get(), 5, program->getUniformLocation(U_LightBuffer),
                                   kKeepSamplerState, kKeepSamplerState);
            m_context->bindTexture(getGeometryTexture(), 6, program->getUniformLocation(U_GeometryBuffer),
                                   kKeepSamplerState, kKeepSamplerState);
        },
        [&](ProgramGL* program, const Material* material) {
            // Set for each material because translucent ones differ in their blend mode. For
            // opaque ones the masked value is 0.
            m_context->setBlendMode(material->m_flags & Material::BlendModeMask);
            MaterialMapUnits units;
            units.diffuse = 0;
            units.specular = 1;
            units.normal = 2;
            units.emissive = 3;
            units.diffuseMapping = units.specularMapping = m_diffuseMapping;
            units.normalMapping = m_normalMapping;
            bindMaterialMaps(m_context, program, material, units);
            m_context->setMaterialParameters(material, kMaterialParameterUnit);
        });
}

// Draws one layer per call over the finished opaque picture. Depth is tested against the opaque
// surfaces but normally not written, so that transparent surfaces don't hide each other.
void LightPrePassRendererGL::_RenderTransparentPass(Camera* camera, RenderQueue& queue, int layer)
{
    core::ProfilerScope profile("_RenderTransparentPass");
    m_context->setRenderTargets(m_frameBuffer.get(), nullptr, m_depthStencilBuffer.get(), m_depthStencilBuffer.get());
    applyViewport();
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);

    gatherTransparentItems(camera, queue, layer, transparentLayerOf, kTransparentParticleLayer, g_defaultMaterialGL,
                           m_transparentItems);

    for (int i = 0; i < m_transparentItems.size(); ++i) {
        RenderEntity* entity = m_transparentItems[i].entity;
        if (entity->getEntityType() == RenderEntity::TypeParticles) {
            m_particleRenderer->render(camera, static_cast<ParticleEntity*>(entity), m_diffuseMapping, m_clipMatrix);
            continue;
        }
        const int hack = entity->getRenderHack();
        if (hack & RenderEntity::HackDepthWrite)
            glDepthMask(GL_TRUE);
        if (hack & RenderEntity::HackNoDepthTest)
            glDisable(GL_DEPTH_TEST);
        // Entities are drawn one at a time, as an array of one. Passing several to renderMeshes
        // would sort their sub-meshes by draw key and lose the gathered order.
        RenderEntity* one = entity;
        renderMeshes(camera, &one, 1, MeshPassTranslucent);
        // The state that a hack changed is put back at once, so the next item again starts with
        // the depth test on and depth writes off.
        if (hack & RenderEntity::HackDepthWrite)
            glDepthMask(GL_FALSE);
        if (hack & RenderEntity::HackNoDepthTest)
            glEnable(GL_DEPTH_TEST);
    }
}

void LightPrePassRendererGL::_RenderLightPass(Camera* camera, RenderQueue& queue)
{
    core::ProfilerScope profile("_RenderLightPass");
    m_context->setRenderTargets(m_lightBuffer.get(), nullptr, m_depthStencilBuffer.get(), m_depthStencilBuffer.get());
    applyViewport();
    glClearColor(0, 0, 0, 0);
    // The lights are added to one another, so the buffer has to start at zero. The depth and
    // stencil contents stay as the geometry pass left them.
    glClear(GL_COLOR_BUFFER_BIT);

    // The light draws of this pass, shadowed ones with their maps rendered first.
    struct Lights
    {
        // As a class local to a member function, this one may call the renderer's private light
        // methods. It holds a reference and lives just for the dispatch below.
        LightPrePassRendererGL& lpp;
        Camera* camera;

        void ambient(LightEntity* light)
        {
            lpp.m_ambientLight->render(camera, light, lpp.getGeometryTexture(), lpp.m_glossinessBuffer.get());
        }
        void directional(LightEntity* light, const ShadowChoice& c) { lpp.renderDirectionalLight(camera, light, c); }
        void point(LightEntity* light, const ShadowChoice& c) { lpp.renderPointLight(camera, light, c.shadow); }
        void spot(LightEntity* light, const ShadowChoice& c) { lpp.renderSpotLight(camera, light, c.shadow); }
        bool hasBakedMap(LightEntity* light)
        {
            // The kind must match what renderPointLight and renderSpotLight look up later: a cube
            // map for a point light, a 2D map for others.
            const GLenum kind = light->getLightType() == LightEntity::Point ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
            return staticShadowMapOf(light, kind) != nullptr;
        }
    };
    dispatchLights(queue, *camera, m_renderShadows, Lights{*this, camera});
}

// A live shadow is drawn as four cascades, each lighting its own depth range, and their sum is the
// whole light. Cascade 2, for example, covers splits[2] to splits[3], so splits must hold five
// values.
void LightPrePassRendererGL::renderDirectionalLight(Camera* camera, LightEntity* light, const ShadowChoice& choice)
{
    const float* splits = choice.splits;
    // Baked maps are not used for directional lights, so any choice but a live one draws the light
    // once, with no map and a cascade count of 0.
    if (choice.shadow != LightShadow::Live) {
        m_directionalLight->render(camera, light, getGeometryTexture(), m_glossinessBuffer.get(), nullptr, core::Mat4(),
                                   0, 0, 0, 0);
        return;
    }
    const int size = shadowPoolSizeOf(light->m_shadowMapSize);
    core::Mat4 shadowMatrix;
    for (int i = 0; i < 4; ++i) {
        // Each turn gets the same pool entries back, so a cascade overwrites the map of the one
        // before. That is why every cascade is drawn into the light buffer before the next is
        // rendered.
        const ShadowMapPair maps = allocShadowMap(size);
        const GLuint depth = allocShadowDepthBuffer(size);
        m_shadows->_RenderDirectionalLightShadowMap(light, camera, maps.map, shadowMatrix, splits[i], splits[i + 1], depth);
        // Rendering the shadow map has bound other targets and another viewport, so both are set
        // again before the light is drawn.
        m_context->setRenderTargets(m_lightBuffer.get(), nullptr, m_depthStencilBuffer.get(),
                                    m_depthStencilBuffer.get());
        applyViewport();
        m_directionalLight->render(camera, light, getGeometryTexture(), m_glossinessBuffer.get(), maps.map,
                                   shadowMatrix, i, 4, splits[i], splits[i + 1]);
    }
}

void LightPrePassRendererGL::renderPointLight(Camera* camera, LightEntity* light, LightShadow shadow)
{
    if (shadow != LightShadow::Live) {
        // An unshadowed light ends up with a null map, and so does a baked one whose map is not
        // found.
        TextureGL* baked = shadow == LightShadow::Baked ? staticShadowMapOf(light, GL_TEXTURE_CUBE_MAP) : nullptr;
        m_pointLight->render(camera, light, getGeometryTexture(), m_glossinessBuffer.get(), baked, m_viewport[0],
                             m_viewport[1], m_viewport[2], m_viewport[3], m_targetHeight);
        return;
    }
    const int size = shadowPoolSizeOf(light->m_shadowMapSize);
    const ShadowCubePair cubes = allocShadowCubeMap(size);
    const GLuint depth = allocShadowDepthBuffer(size);
    // Rendering and blurring get the same face mask, so faces left out of it cost nothing and keep
    // whatever an earlier light of this size put there.
    const int mask = light->m_visibleCubeFaces;
    // With blurring, the faces are rendered into the temporary cube and the blur writes its result
    // to the final one. Without it they go straight into the final one. Either way cubes.cube is
    // the map to light with.
    if (m_shadowQuality > 0) {
        m_pointShadows->_RenderPointLightShadowMap(light, camera, cubes.temporary, depth, false, mask);
        m_pointShadows->blurCubeMap(cubes.temporary, cubes.cube, kLiveCubeBlurAngle, mask);
    } else {
        m_pointShadows->_RenderPointLightShadowMap(light, camera, cubes.cube, depth, false, mask);
    }
    m_context->setRenderTargets(m_lightBuffer.get(), nullptr, m_depthStencilBuffer.get(), m_depthStencilBuffer.get());
    applyViewport();
    m_pointLight->render(camera, light, getGeometryTexture(), m_glossinessBuffer.get(), cubes.cube, m_viewport[0],
                         m_viewport[1], m_viewport[2], m_viewport[3], m_targetHeight);
}

void LightPrePassRendererGL::renderSpotLight(Camera* camera, LightEntity* light, LightShadow shadow)
{
    if (shadow != LightShadow::Live) {
        TextureGL* baked = shadow == LightShadow::Baked ? staticShadowMapOf(light, GL_TEXTURE_2D) : nullptr;
        m_spotLight->render(camera, light, getGeometryTexture(), m_glossinessBuffer.get(), baked, m_viewport[0],
                            m_viewport[1], m_viewport[2], m_viewport[3], m_targetHeight);
        return;
    }
    const int size = shadowPoolSizeOf(light->m_shadowMapSize);
    const ShadowMapPair maps = allocShadowMap(size);
    const GLuint depth = allocShadowDepthBuffer(size);
    // Unlike the point light's, this map is rendered into its final texture, and the blur then
    // works on it with the temporary as scratch space. The light below therefore reads maps.map
    // whether or not the blur ran.
    m_shadows->_RenderSpotLightShadowMap(light, camera, maps.map, depth, false);
    // In the shadow pass's viewport, the map's.
    if (m_shadowQuality > 0)
        m_blurFilter->apply(maps.map, maps.temporary);
    m_context->setRenderTargets(m_lightBuffer.get(), nullptr, m_depthStencilBuffer.get(), m_depthStencilBuffer.get());
    applyViewport();
    m_spotLight->render(camera, light, getGeometryTexture(), m_glossinessBuffer.get(), maps.map, m_viewport[0],
                        m_viewport[1], m_viewport[2], m_viewport[3], m_targetHeight);
}

} // namespace engine
