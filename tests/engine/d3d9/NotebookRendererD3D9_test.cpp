// The notebook path of RendererD3D9, probed on the pixels of a 160 x 90 frame: the fog clear,
// the grey fallback, the normal-map rule, the device alpha test, the device clip planes and the
// golden scene; and the notebook shaders against their contract. What both back ends' notebook
// paths share is in tests/cross/NotebookRenderer_test.cpp.
#include "engine/d3d9/NotebookRendererD3D9.h"
#include "engine/d3d9/RendererD3D9.h"
#include "engine/scene/FogFilter.h"
#include "engine/scene/Node.h"
#include "engine/scene/ParticleRandom.h"
#include "engine/scene/Renderer.h"
#include "support/d3d9renderer/RendererD3D9Test.h"
#include "support/d3d9renderer/ShaderContract.h"
#include "support/render/NotebookScene.h"

#include <algorithm>
#include <cmath>

using core::Vec3;
using engine::LightEntity;
using engine::Material;
using testing_support::channel;

namespace {

using testing_support::ShaderContractRow;
using testing_support::meetsShaderContract;

std::vector<std::string> with(std::vector<std::string> names, std::initializer_list<const char*> more)
{
    names.insert(names.end(), more.begin(), more.end());
    return names;
}

TEST(NotebookShaderContract, EveryVariantHoldsTheNamesItsRendererWrites)
{
    // The notebook stage reads normals through g_viewMatrix, so g_normalMatrix is not among them.
    const std::vector<std::string> vertex = {"g_viewProjMatrix", "g_viewMatrix", "g_texcoordScaleOffset"};
    // g_specularMap, g_glossiness and g_invScreenSize are written where present; the notebook
    // lighting reads none of them, as on GL.
    const std::vector<std::string> lit = {"g_vlightColor",    "g_vlightPosition",   "g_lightColor",   "g_lightPosition",
                                          "g_invLightRange",  "g_ambientLight",     "g_dirlightColor", "g_dirlightDirection",
                                          "g_fogColor",       "g_fogRangeParams",   "g_emissiveColor", "g_diffuseMap"};
    const ShaderContractRow rows[] = {
        {"mesh_notebook.hlsl", "main", "vs_3_0", {}, vertex},
        {"mesh_notebook.hlsl", "main", "vs_3_0", {"SKINNING"}, with(vertex, {"g_skinningMatrices"})},
        {"mesh_notebook.hlsl", "main", "vs_3_0", {"NORMAL_MAP"}, vertex},
        {"mesh_notebook.hlsl", "main", "vs_3_0", {"NORMAL_MAP", "SKINNING"}, with(vertex, {"g_skinningMatrices"})},
        {"mesh_notebook_material.hlsl", "main", "ps_3_0", {}, lit},
        {"mesh_notebook_material.hlsl", "main", "ps_3_0", {"NORMAL_MAP"}, with(lit, {"g_normalMap"})},
        {"mesh_notebook_material_unlit.hlsl", "main", "ps_3_0", {},
         {"g_fogColor", "g_fogRangeParams", "g_emissiveColor", "g_diffuseMap"}},
    };
    for (const ShaderContractRow& row : rows)
        EXPECT_TRUE(meetsShaderContract(row));
    // The check itself: the plain material variant has no normal map.
    EXPECT_FALSE(meetsShaderContract({"mesh_notebook_material.hlsl", "main", "ps_3_0", {}, {"g_normalMap"}}));
}

class NotebookD3D9Test : public testing_support::RendererD3D9Test
{
protected:
    // A double-sided material over a texture of the given texels (no mipmaps).
    Material* texturedMaterial(uint16_t flags, const std::vector<core::Color>& texels)
    {
        core::Image image(int(texels.size()), 1);
        for (int x = 0; x < int(texels.size()); ++x)
            image.setPixel(x, 0, texels[x]);
        Material* material = newMaterial(flags | Material::DoubleSided);
        material->m_diffuseMap = newTexture(image);
        return material;
    }
    Material* whiteMaterial(uint16_t flags) { return newMaterial(flags | Material::DoubleSided); }
    // A lost device and its reset, as a script that tests isReadyToRender sees them.
    void resetDevice()
    {
        control()->loseDevice();
        EXPECT_FALSE(renderer->isReadyToRender());
        control()->allowReset();
        EXPECT_TRUE(renderer->isReadyToRender());
    }

    engine::FogFilter& fog() { return *renderer->getFogFilter(); }
    engine::NotebookRendererD3D9& notebook() { return *renderer->getNotebookRenderer(); }
};

TEST_F(NotebookD3D9Test, OpaquePassClearsToTheRootOfTheFogColourWithAlphaZero)
{
    const struct
    {
        float fog;
        int byte;
    } rows[] = {{0.25f, 127}, {2.0f, 255}, {0.0f, 0}, {-1.0f, 0}};
    // A render buffer keeps the alpha.
    core::SharedPtr<engine::RenderableTexture> target(renderer->createRenderBuffer(kWidth, kHeight, 0));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fog);
        fog().m_fogColor = Vec3(row.fog, row.fog, 0.0f);
        core::Image image = frame(target.get());
        EXPECT_EQ(row.byte, channel(image, 10, 10, 0));
        EXPECT_EQ(row.byte, channel(image, 150, 80, 1));
        EXPECT_EQ(0, channel(image, 80, 45, 2));
        EXPECT_EQ(0, channel(image, 80, 45, 3));
    }
}

TEST_F(NotebookD3D9Test, EqualFogEndsMeanNoFog)
{
    fog().m_fogColor = Vec3(0, 1, 0);
    addQuad(Vec3(0, 0, 5), 10, whiteMaterial(0));
    const struct
    {
        float start, end;
        int red;
    } rows[] = {{0, 0.001f, 0}, {3, 3, 255}, {7, 7, 255}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.start);
        fog().m_fogRange = core::Vec2(row.start, row.end);
        EXPECT_EQ(row.red, channel(frame(), 80, 45, 0));
    }
}

TEST_F(NotebookD3D9Test, GreyFallbackIsSampledAsSRGBWithDiffuseMappingOff)
{
    addQuad(Vec3(0, 0, 5), 10, whiteMaterial(0));
    renderer->m_diffuseMapping = false;
    // The fallback texel is 128; the diffuse sampler decodes sRGB.
    const double linear = std::pow((128.0 / 255.0 + 0.055) / 1.055, 2.4);
    core::Image image = frame();
    EXPECT_NEAR(linear * 255, channel(image, 80, 45, 0), 2);
    EXPECT_NEAR(linear * 255, channel(image, 80, 45, 2), 2);
}

TEST_F(NotebookD3D9Test, NormalMapsNeedTangentsTheSwitchAndAMaterialMap)
{
    // The light falls straight onto the quad; the map turns the normal into the tangent, which
    // leaves it dark.
    core::Image image(1, 1);
    image.setPixel(0, 0, core::Color(0, 255, 0, 128));
    core::SharedPtr<engine::RenderableTexture> map(renderer->createRenderableTexture());
    map->createFromImage(image, false);
    const struct
    {
        bool tangents, materialMap, normalMapping;
        int red;
    } rows[] = {{true, true, true, 0}, {true, false, true, 255}, {false, true, true, 255}, {true, true, false, 255}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.tangents << row.materialMap << row.normalMapping);
        scene.reset(engine::Scene::createSimpleScene());
        addLight(LightEntity::Directional, Vec3(), Vec3(1, 1, 1));
        std::unique_ptr<engine::Mesh> mesh(testing_support::facingQuad(10, row.tangents));
        engine::RenderableMesh* renderable = renderer->createRenderableMesh();
        renderable->init(mesh.get(), false);
        engine::MeshEntity* entity = new engine::MeshEntity(renderable);
        Material* material = whiteMaterial(Material::Lighting);
        material->m_normalMap = row.materialMap ? map.get() : nullptr;
        entity->setMaterial(material);
        engine::Node* node = scene->addNode();
        node->setPosition(Vec3(0, 0, 5));
        node->setRenderEntity(entity);
        renderer->m_normalMapping = row.normalMapping;
        EXPECT_NEAR(row.red, channel(frame(), 80, 45, 0), 3);
    }
}

TEST_F(NotebookD3D9Test, AlphaTestDiscardsOnlyInTheOpaquePass)
{
    // Left half alpha 129, right half 127, wide enough that the probes filter one alpha; the
    // clear is black.
    std::vector<core::Color> texels(8, core::Color(255, 255, 255, 129));
    std::fill(texels.begin() + 4, texels.end(), core::Color(255, 255, 255, 127));
    engine::MeshEntity* quad = addQuad(Vec3(0, 0, 5), 10, texturedMaterial(Material::AlphaTest, texels));
    auto probe = [&](int left, int right) {
        core::Image image = frame();
        EXPECT_NEAR(left, channel(image, 40, 45, 0), 1);
        EXPECT_NEAR(right, channel(image, 120, 45, 0), 1);
    };
    probe(255, 0);
    {
        SCOPED_TRACE("after a device reset");
        resetDevice();
        probe(255, 0);
    }
    SCOPED_TRACE("translucent");
    quad->getMaterials()[0]->m_flags |= uint16_t(engine::BlendMode::Translucent);
    probe(129, 127);
}

TEST_F(NotebookD3D9Test, ClipMasksClipTheirPlanes)
{
    fog().m_fogColor = Vec3(0, 0, 1);
    addQuad(Vec3(0, 0, 5), 10, whiteMaterial(0));
    // Kept where the plane is not negative: x >= 0 for plane 0, y >= 0 for plane 1.
    camera->setUserClipPlane(0, core::Plane(Vec3(1, 0, 0), 0));
    camera->setUserClipPlane(1, core::Plane(Vec3(0, 1, 0), 0));
    const struct
    {
        int mask;
        int topLeft, topRight, bottomRight;
    } rows[] = {{0, 255, 255, 255}, {1, 0, 255, 255}, {3, 0, 255, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mask);
        camera->setUserClipPlaneMask(row.mask);
        core::Image image = frame();
        EXPECT_EQ(row.topLeft, channel(image, 40, 20, 0));
        EXPECT_EQ(row.topRight, channel(image, 120, 20, 0));
        EXPECT_EQ(row.bottomRight, channel(image, 120, 70, 0));
    }
}

TEST_F(NotebookD3D9Test, GoldenScene)
{
    // The same particles whichever case runs first.
    engine::resetParticleRandom();
    testing_support::NotebookScene golden;
    golden.build(*renderer, kWidth, kHeight);
    // The clear of the GL golden, (20, 20, 30); without a fog range the colour fogs nothing.
    fog().m_fogColor = Vec3(0.006463f, 0.006463f, 0.014306f);
    renderer->beginRender();
    renderer->renderScene(golden.scene.get(), golden.camera.get(), nullptr, -1);
    core::Image image = readBackBuffer();
    renderer->endRender();
    EXPECT_TRUE(testing_support::matchesGolden(image, "d3d9_notebook_scene"));
}

} // namespace
