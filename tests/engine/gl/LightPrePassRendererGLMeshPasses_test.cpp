// The mesh passes of the light pre-pass: what the geometry buffer holds, the material halves,
// the transparent layers and their order, dissolve, the oblique clip plane, the counters and the
// shadow-caster draw, probed on the float buffers of a 160 x 90 frame.
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/RenderableMeshGL.h"
#include "engine/gl/RenderableShaderGL.h"
#include "engine/gl/RendererDefaultsGL.h"
#include "engine/gl/ShadowCastersGL.h"
#include "engine/gl/ShadowRendererGL.h"
#include "engine/scene/Node.h"
#include "engine/scene/ParticleEmitter.h"
#include "engine/scene/ParticleEntity.h"
#include "engine/scene/ParticleSystem.h"
#include "support/gl/LightPrePassTest.h"
#include "support/gl/RendererTest.h"

#include <cmath>

using core::Vec3;
using engine::LightEntity;
using engine::Material;
using testing_support::Rgba;

namespace {

// Builds small scenes of quads facing the camera, renders a whole frame and probes single texels
// of the geometry buffer and the frame, or the counters in g_renderStats. Probe columns come from
// projecting a world point with the same camera that renders. Overlapping quads have different
// colours, so the colour found tells which was drawn last or which one depth rejected. Some tests
// call SetUp again halfway to start over with a new scene. The shadow-caster tests skip the frame
// and call the caster draw directly on a small target.
const float kTolerance = 2.0f / 255.0f;
const uint16_t kLit = Material::Lighting | Material::DoubleSided;
// The blend mode shares the 16-bit word with the material flags, so the two are combined with a
// bitwise or.
const uint16_t kTranslucent = uint16_t(engine::BlendMode::Translucent) | Material::DoubleSided;

class ScenePassTest : public testing_support::LightPrePassTest
{
protected:
    // An unlit translucent quad of one opaque colour (alpha 1 overwrites what lies behind).
    engine::MeshEntity* colourQuad(const Vec3& position, const core::Color& colour, float h = 3)
    {
        // The Lighting flag is left out, so no light has to be added for the texture's colour to
        // reach the frame unchanged.
        Material* m = newMaterial(kTranslucent);
        m->m_diffuseMap = colourTexture(colour);
        return addQuad(position, h, m);
    }
    void expectRgb(const Rgba& t, float r, float g, float b)
    {
        EXPECT_NEAR(r, t.r, kTolerance);
        EXPECT_NEAR(g, t.g, kTolerance);
        EXPECT_NEAR(b, t.b, kTolerance);
    }
};

TEST_F(ScenePassTest, GeometryBufferHoldsNormalAndDepth)
{
    addQuad(Vec3(-1.5f, 0, 5), 1);
    // Opaque on the left, translucent on the right.
    engine::MeshEntity* pair = addMesh(testing_support::twoSegmentQuad(1), Vec3(1.5f, 0, 5));
    core::Array<core::SharedPtr<Material>> list;
    list.push_back(newMaterial(kLit));
    list.push_back(newMaterial(kTranslucent));
    pair->setMaterials(list);
    render();
    // projectWorldPoint gives x as a fraction of the view, so multiplying by the width gives the
    // texel column.
    const int left = int(camera->projectWorldPoint(Vec3(-1.5f, 0, 5)).x * kWidth);
    Rgba g = geometryTexel(left, 45);
    EXPECT_NEAR(0, g.r, 1e-3);
    EXPECT_NEAR(0, g.g, 1e-3);
    EXPECT_NEAR(-1, g.b, 1e-3);
    EXPECT_NEAR(5, g.a, 0.008);
    Rgba cleared = geometryTexel(2, 2);
    EXPECT_EQ(0, cleared.r);
    EXPECT_EQ(0, cleared.b);
    // Where nothing is drawn the normal is 0 and the depth is the far distance, so an empty texel
    // reads as farthest away and not as depth 0.
    EXPECT_NEAR(camera->getFar(), cleared.a, 0.1f);
    // The mesh is centred on x = 1.5, so x = 1 falls in its left segment and x = 2 in its right
    // one.
    const int opaqueHalf = int(camera->projectWorldPoint(Vec3(1, 0, 5)).x * kWidth);
    const int translucentHalf = int(camera->projectWorldPoint(Vec3(2, 0, 5)).x * kWidth);
    EXPECT_NEAR(-1, geometryTexel(opaqueHalf, 45).b, 1e-3);
    // The normal is still the cleared 0: the translucent segment stays out of the geometry buffer
    // although its mesh also has an opaque one.
    EXPECT_EQ(0, geometryTexel(translucentHalf, 45).b);
    // It is drawn in its layer: white over the black clear.
    EXPECT_NEAR(1, frameTexel(translucentHalf, 45).r, kTolerance);
}

TEST_F(ScenePassTest, MaterialIsDiffuseTimesLightPlusEmissive)
{
    Material* m = newMaterial(kLit);
    m->m_diffuseMap = colourTexture(core::Color(200, 100, 50, 255));
    engine::MeshEntity* quad = addQuad(Vec3(0, 0, 5), 10, m);
    quad->m_emissiveColor = Vec3(0.1f, 0.2f, 0.3f);
    addLight(LightEntity::Directional, Vec3(), Vec3(0.5f, 0.25f, 0.125f));
    render();
    // Red is 200 / 255 * 0.5 + 0.1, about 0.49, green about 0.30 and blue about 0.32. Each channel
    // has its own factors and stays below 1, so neither a swapped channel nor clamping can hide an
    // error.
    expectRgb(frameTexel(80, 45), 200 / 255.0f * 0.5f + 0.1f, 100 / 255.0f * 0.25f + 0.2f, 50 / 255.0f * 0.125f + 0.3f);

    // Diffuse mapping off: the grey fallback.
    renderer().m_diffuseMapping = false;
    render();
    // The lighting and emissive terms stay as before; only the diffuse factor changes, to 64 /
    // 255, so red falls to about 0.23.
    const float grey = 64 / 255.0f;
    expectRgb(frameTexel(80, 45), grey * 0.5f + 0.1f, grey * 0.25f + 0.2f, grey * 0.125f + 0.3f);
}

TEST_F(ScenePassTest, NormalMappingOffUsesTheFlatNormal)
{
    Material* m = newMaterial(kLit);
    // x = 1 in green: the normal turns along the tangent.
    m->m_normalMap = colourTexture(core::Color(0, 255, 0, 128));
    engine::MeshEntity* quad = addMesh(testing_support::facingQuad(10, true), Vec3(0, 0, 5));
    quad->setMaterial(m);
    render();
    // Either sign will do: what counts is that the normal has turned from z into x.
    EXPECT_GT(std::fabs(geometryTexel(80, 45).r), 0.9f);
    renderer().m_normalMapping = false;
    render();
    EXPECT_NEAR(-1, geometryTexel(80, 45).b, 1e-3);
}

TEST_F(ScenePassTest, FirstHalfClearsWithNothingDrawn)
{
    // No mesh is added, so the clear must not depend on the pass having something to draw.
    renderer().m_clearColor = core::Color(255, 128, 0, 255);
    render();
    expectRgb(frameTexel(80, 45), 1, 128 / 255.0f, 0);
}

TEST_F(ScenePassTest, TransparentItemsDrawFarFirstAndBySortOffset)
{
    // The near quad is added first. Drawn in the order of adding, the green one would end on top;
    // red shows that the farther quad was drawn before it.
    colourQuad(Vec3(0, 0, 5), core::Color(255, 0, 0, 255));
    colourQuad(Vec3(0, 0, 6), core::Color(0, 255, 0, 255), 5);
    render();
    expectRgb(frameTexel(80, 45), 1, 0, 0);

    // Equal depths: the larger sort offset draws earlier.
    SetUp();
    // Both lie at depth 5. Red with offset 1 is drawn first, and blue, left at its default offset,
    // covers it.
    colourQuad(Vec3(0, 0, 5), core::Color(255, 0, 0, 255))->setSortOffset(1);
    colourQuad(Vec3(0, 0, 5), core::Color(0, 0, 255, 255));
    render();
    expectRgb(frameTexel(80, 45), 0, 0, 1);
}

TEST_F(ScenePassTest, RenderHackDepthBits)
{
    // Bit 1 writes depth: the near quad, drawn first by its offset, hides the far one.
    engine::MeshEntity* near = colourQuad(Vec3(0, 0, 5), core::Color(255, 0, 0, 255));
    // Turns the usual order round: the quad at depth 5 is drawn before the one at depth 6. Without
    // its depth write the later green quad would cover it.
    near->setSortOffset(10);
    near->setRenderHack(1);
    colourQuad(Vec3(0, 0, 6), core::Color(0, 255, 0, 255), 5);
    render();
    expectRgb(frameTexel(80, 45), 1, 0, 0);

    // Bit 8 ignores the scene's depth: seen through an opaque wall.
    SetUp();
    // The opaque wall at depth 4 lies in front of both translucent quads at depth 6.
    addQuad(Vec3(0, 0, 4), 10);
    colourQuad(Vec3(0, 0, 6), core::Color(0, 0, 255, 255))->setRenderHack(8);
    // The control: the same depth without bit 8. The wall hides it, so blue alone comes through.
    colourQuad(Vec3(0, 0, 6), core::Color(0, 255, 0, 255), 5)->setRenderHack(0);
    render();
    expectRgb(frameTexel(80, 45), 0, 0, 1);
}

TEST_F(ScenePassTest, LayerFourDrawsBetweenTheMaterialHalves)
{
    // Left an occluded surface (first half), right a plain one (second half), both unlit white.
    Material* occluded = newMaterial(Material::AmbientOcclusion | Material::DoubleSided);
    Material* plain = newMaterial(Material::DoubleSided);
    addQuad(Vec3(-2, 0, 8), 2, occluded);
    addQuad(Vec3(2, 0, 8), 2, plain);
    // The red quad is nearer than both surfaces but leaves no depth behind. It therefore covers
    // the left surface, which is already drawn, and is itself covered by the right one, drawn
    // after it.
    colourQuad(Vec3(0, 0, 5), core::Color(255, 0, 0, 255), 3)->setRenderHack(2);
    render();
    // The probes lie at x = -1.5 and 1.5 on the red quad at z = 5. The same view rays reach z = 8
    // at x = 1.5 * 8 / 5 = 2.4 to either side, on the surfaces centred at 2.
    const int left = int(camera->projectWorldPoint(Vec3(-1.5f, 0, 5)).x * kWidth);
    const int right = int(camera->projectWorldPoint(Vec3(1.5f, 0, 5)).x * kWidth);
    expectRgb(frameTexel(left, 45), 1, 0, 0);
    expectRgb(frameTexel(right, 45), 1, 1, 1);
}

TEST_F(ScenePassTest, DissolveReachesTheDissolveSetOnly)
{
    // The material names the notebook set; dissolving takes the dissolve set all the same.
    Material* m = newMaterial(kLit);
    engine::RenderableShaderGL* own = new engine::RenderableShaderGL();
    own->initNotebookRendererShader(nullptr, nullptr, nullptr);
    m->m_shader = own;
    engine::MeshEntity* dissolving = addQuad(Vec3(-2, 0, 5), 1, m);
    dissolving->m_dissolve = 0.25f;
    // A second quad that does not dissolve, so the same frame also uses the ordinary mesh shaders.
    addQuad(Vec3(2, 0, 5), 1);
    addLight(LightEntity::Ambient, Vec3(), Vec3(1, 1, 1));
    render();
    engine::RenderableShaderGL* set = lpp().getDissolveMeshShaders();
    for (int slot : {0, 8}) {
        engine::ProgramGL* program = set->getProgram(slot);
        GLint location = program->findUniform("g_dissolve");
        // An ASSERT, because asking GL for the value at location -1 would be an error.
        ASSERT_GE(location, 0) << slot;
        GLfloat value = 0;
        // A program keeps its uniform values after the draw, so the value sent during the frame
        // can still be read here.
        glGetUniformfv(program->getProgram(), location, &value);
        EXPECT_FLOAT_EQ(0.25f, value) << slot;
    }
    // -1 means that the program has no such uniform: the ordinary set is built without dissolve.
    EXPECT_EQ(-1, lpp().getMeshShaders()->getProgram(0)->findUniform("g_dissolve"));
    EXPECT_EQ(-1, lpp().getMeshShaders()->getProgram(8)->findUniform("g_dissolve"));
    // A set without the light pre-pass slots falls back on the mesh shaders.
    dissolving->m_dissolve = 0;
    render();
    EXPECT_NEAR(-1, geometryTexel(int(camera->projectWorldPoint(Vec3(-2, 0, 5)).x * kWidth), 45).b, 1e-3);
}

TEST_F(ScenePassTest, ClipMaskOneClipsBehindPlaneZero)
{
    // A wall turned about y: its left half nearer than z = 7, its right half beyond.
    addQuad(Vec3(0, 0, 8), 4, nullptr, 0.8f);
    // A point's side is -z + 7: z = 6 gives 1 and is kept, z = 10 gives -3 and is clipped.
    camera->setUserClipPlane(0, core::Plane(Vec3(0, 0, -1), 7));
    const int nearSide = int(camera->projectWorldPoint(Vec3(-1.5f, 0, 6)).x * kWidth);
    const int farSide = int(camera->projectWorldPoint(Vec3(1.5f, 0, 10)).x * kWidth);
    render();
    // With no mask set yet, both columns must show the wall and lie on either side of z = 7;
    // otherwise the checks below would prove nothing.
    ASSERT_LT(geometryTexel(nearSide, 45).a, 7);
    ASSERT_GT(geometryTexel(farSide, 45).a, 7);
    // Both masks contain bit 0, but only the value 1 clips: with 3 the far side is still drawn.
    for (int mask : {1, 3}) {
        SCOPED_TRACE(mask);
        camera->setUserClipPlaneMask(mask);
        render();
        // The wall is turned by 0.8, so its normal has z = -cos 0.8, about -0.70; hence the wide
        // tolerance.
        EXPECT_NEAR(-1, geometryTexel(nearSide, 45).b, 0.5f);
        if (mask == 1)
            EXPECT_EQ(0, geometryTexel(farSide, 45).b);
        else
            EXPECT_LT(geometryTexel(farSide, 45).b, -0.1f);
    }
}

TEST_F(ScenePassTest, CountersOfAKnownScene)
{
    // One material for both quads, so that within a pass the second quad needs no new bind.
    Material* shared = newMaterial(kLit);
    addQuad(Vec3(-2, 0, 5), 1, shared);
    addQuad(Vec3(2, 0, 5), 1, shared);
    colourQuad(Vec3(0, 0, 4), core::Color(255, 0, 0, 255), 0.5f);
    render();
    // Geometry 2 + material 2 + transparent 1 draws; one program and material per pass.
    EXPECT_EQ(5, engine::g_renderStats.drawSegments);
    // Every quad is two triangles, so five draws make ten.
    EXPECT_EQ(10, engine::g_renderStats.renderTriangles);
    EXPECT_EQ(3, engine::g_renderStats.bindShader);
    EXPECT_EQ(3, engine::g_renderStats.bindMaterial);
}

TEST_F(ScenePassTest, MoreThan256SubMeshesKeepTheirOwnKeys)
{
    // 300 segments over one quad: a byte-wide sub-mesh field would run into the entity's.
    engine::Mesh* mesh = testing_support::facingQuad(1);
    // Starts at 1 because the mesh comes with a segment of its own, which makes 300 in all.
    for (int k = 1; k < 300; ++k)
        mesh->addSegment().primitiveCount = 2;
    engine::MeshEntity* entity = addMesh(mesh, Vec3(0, 0, 5));
    entity->setMaterial(newMaterial(kLit));
    render();
    // Geometry and material pass.
    EXPECT_EQ(600, engine::g_renderStats.drawSegments);
    EXPECT_NEAR(-1, geometryTexel(80, 45).b, 1e-3);
}

TEST_F(ScenePassTest, RenderMeshesOffStillClearsAndDrawsParticles)
{
    // Would put a normal of -1 and depth 5 at the centre if meshes were drawn; the checks below
    // expect the cleared values instead.
    addQuad(Vec3(0, 0, 5), 10);
    engine::ParticleEmitter* emitter = new engine::ParticleEmitter();
    emitter->m_spawnBurst = true;
    emitter->m_maxParticles = 1;
    // Each range is closed to a single value and the random rotation is off, so the one particle
    // has a known place and size.
    emitter->m_boxMin = emitter->m_boxMax = Vec3(0, 0, 4);
    emitter->m_lifetime.min = emitter->m_lifetime.max = 100;
    emitter->m_size.min = emitter->m_size.max = 2;
    emitter->m_randomInitialRotation = false;
    emitter->m_color[0] = Vec3(0.3f, 1, 0.4f);
    core::SharedPtr<engine::ParticleSystem> system(new engine::ParticleSystem());
    system->addParticleEmitter(emitter);
    engine::ParticleEntity* particles = new engine::ParticleEntity(system.get());
    scene->addNode()->setRenderEntity(particles);
    particles->update(0, false);
    renderer().m_renderMeshes = false;
    render();
    EXPECT_EQ(0, geometryTexel(80, 45).b);
    EXPECT_NEAR(camera->getFar(), geometryTexel(80, 45).a, 0.1f);
    EXPECT_GT(frameTexel(80, 45).g, 0.5f);
    // The particle draw alone.
    EXPECT_EQ(1, engine::g_renderStats.drawSegments);
}

// Calls the caster draw on its own, so the counter and the distance written belong to one known
// entity and not to a whole frame.
class ShadowCasterTest : public ScenePassTest
{
protected:
    // Draws the casters into a 32 x 32 RG16 target cleared to 1, seen from the origin along +z;
    // returns the red channel at the centre.
    float draw(engine::MeshEntity* entity, bool staticOnly)
    {
        engine::Texture2DGL target(32, 32, 1, GL_RG16, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_RGBA);
        GLuint depth = 0;
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 32, 32);
        renderer().getContext()->setRenderTargets(&target, nullptr, depth, 0);
        glViewport(0, 0, 32, 32);
        glClearColor(1, 1, 1, 1);
        // glClear obeys the depth mask, so writing must be on or the new renderbuffer would keep
        // undefined depths.
        glDepthMask(GL_TRUE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        // Reset right before the draw, so that shadowSegments counts this call alone.
        engine::g_renderStats = engine::RenderStats();
        engine::Camera light(1.0f, 1.0f, 0.1f, 10.0f);
        engine::RenderEntity* casters[1] = {entity};
        // The default Mat4x3 stands for a light at the origin looking along +z. The 0.1f is one
        // over the light's far distance of 10, so a caster at distance 5 is expected to write 5 *
        // 0.1 = 0.5.
        lpp().getShadowRenderer()->getCasterDraws()->draw(casters, 1, core::Mat4x3(), light.getProjectionMatrix() * engine::g_glDepthRangeMatrix,
                                  0.1f, staticOnly, engine::RenderableShaderGL::GroupShadow);
        std::vector<float> texels = testing_support::readFloatTexture(target);
        // A bare GL name with no owner, so it has to be deleted by hand.
        glDeleteRenderbuffers(1, &depth);
        // The read-back has four floats per texel although the target stores two channels; this is
        // the red of texel (16, 16).
        return texels[(16 * 32 + 16) * 4];
    }
};

TEST_F(ShadowCasterTest, WholeMeshOrPerSubMesh)
{
    const uint16_t caster = Material::CastShadow;
    // Two plain casting segments go out as one draw of the whole mesh. An alpha-tested or a line
    // segment makes the draw go segment by segment: one draw where the second material casts no
    // shadow, two where both do. A non-static entity under staticOnly is not drawn, which leaves
    // the cleared 1.
    const struct
    {
        const char* name;
        uint16_t first, second;
        bool lines, staticFlag, staticOnly;
        int segments;
        bool drawn;
    } cases[] = {
        {"all plain", caster, caster, false, false, false, 1, true},
        {"alpha tested", uint16_t(caster | Material::AlphaTest), 0, false, false, false, 1, true},
        {"static only, not static", caster, caster, false, false, true, 0, false},
        {"static only, static", caster, caster, false, true, true, 1, true},
        {"a line segment", caster, caster, true, false, false, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine::Mesh* mesh = testing_support::twoSegmentQuad(2);
        if (c.lines)
            mesh->getSegments()[1].primitive = engine::MeshSegment::Lines;
        // Every case makes a new entity and draw receives only that one, so those of earlier cases
        // do not count.
        engine::MeshEntity* entity = addMesh(mesh, Vec3(1, 0, 5));
        core::Array<core::SharedPtr<Material>> list;
        list.push_back(newMaterial(c.first));
        list.push_back(newMaterial(c.second));
        entity->setMaterials(list);
        entity->setFlag(engine::MeshEntity::StaticShadow, c.staticFlag);
        float r = draw(entity, c.staticOnly);
        EXPECT_EQ(c.segments, engine::g_renderStats.shadowSegments);
        // The left half covers the centre: |(-0.x, 0, 5)| / 10.
        if (c.drawn)
            EXPECT_NEAR(0.5f, r, 0.01f);
        else
            EXPECT_EQ(1.0f, r);
    }
}

} // namespace
