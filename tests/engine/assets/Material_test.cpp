/*
 * Checks Material's defaults, its named shader parameters, its sharing of textures and shaders,
 * and its place in the global list engine::g_materials. Creating a material enters it in the list
 * and destroying it takes it out; the list does not keep it alive, so tests hold materials in
 * handles or unique_ptrs. The central rule is that a material's stored list index equals its
 * position, which listIsConsistent() verifies after table cases and during long runs of creation
 * and destruction. Sharing is checked by counting references to the textures and shaders that the
 * recording renderer creates.
 */
#include "engine/assets/Material.h"
#include "support/Messages.h"
#include "support/ReferenceCounts.h"
#include "support/engine/RecordingRenderer.h"
#include "support/engine/RegistryGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using engine::Material;
using engine::ShaderParameter;
using testing_support::messageOf;
using testing_support::referenceCount;

namespace {

using Handle = core::SharedPtr<Material>;

class MaterialTest : public ::testing::Test
{
protected:
    // Declared before the renderer, so it is destroyed after it.
    testing_support::RegistryGuard guard;
    testing_support::RecordingRenderer renderer;

    // The returned handle is the first owner, so a count of 1 later means that no material holds
    // the texture any more.
    core::SharedPtr<engine::RenderableTexture> newTexture()
    {
        return core::SharedPtr<engine::RenderableTexture>(renderer.createRenderableTexture());
    }
};

::testing::AssertionResult listIsConsistent()
{
    // Stops at the first mismatch and reports both numbers. An empty list passes.
    for (int i = 0; i < engine::g_materials.size(); ++i) {
        int index = engine::g_materials[i]->getListIndex();
        if (index != i)
            return ::testing::AssertionFailure() << "list[" << i << "] holds index " << index;
    }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST_F(MaterialTest, Behaviour)
{
    struct Case
    {
        const char* name;
        std::function<void()> run;
    };
    // Each case releases its materials when its function returns, so the list check in the loop
    // below sees the state after their destruction.
    const Case cases[] = {
        {"defaults",
         [] {
             Handle m(new Material("stone"));
             EXPECT_TRUE(m->m_name == "stone");
             EXPECT_EQ(0x0E00, m->m_flags);
             EXPECT_EQ(0, m->m_textureAddressMode);
             EXPECT_EQ(1.0f, m->m_texcoordScaleOffset.x);
             EXPECT_EQ(1.0f, m->m_texcoordScaleOffset.y);
             EXPECT_EQ(0.0f, m->m_texcoordScaleOffset.z);
             EXPECT_EQ(0.0f, m->m_texcoordScaleOffset.w);
             EXPECT_EQ(20.0f, m->m_glossiness);
             EXPECT_EQ(0.0f, m->m_depthBias);
             EXPECT_EQ(0, m->m_numParameters);
             EXPECT_FALSE(m->m_diffuseMap || m->m_specularMap || m->m_normalMap || m->m_emissiveMap || m->m_shader);
             // Unused slots carry defaults as well. Filter 3 and address 0 are what a parameter
             // starts with when only its other setting is given.
             for (const ShaderParameter& p : m->m_parameters) {
                 EXPECT_TRUE(p.name.isEmpty() && p.type == 0 && !p.texture && p.filter == 3 && p.address == 0);
             }
         }},
        {"null names count as empty",
         [] {
             Handle m(new Material(nullptr));
             EXPECT_TRUE(m->m_name == "");
             EXPECT_EQ(m.get(), Material::findMaterialByName(nullptr));
             m->setParam(nullptr, 2.0f);
             // Comparing addresses shows that the empty name leads to the slot made through the
             // null name and not to a second one.
             EXPECT_EQ(&m->m_parameters[0], &m->findOrAddParameter(""));
         }},
        {"getMaterialByName finds, then recreates after destruction",
         [] {
             Handle first(Material::getMaterialByName("default"));
             EXPECT_EQ(first.get(), Material::getMaterialByName("default"));
             // Taken while the material is alive. Destroying and recreating it must bring the list
             // back to the same size, so a stale entry would make it one longer.
             int size = engine::g_materials.size();
             first.reset();
             EXPECT_EQ(nullptr, Material::findMaterialByName("default"));
             Handle fresh(Material::getMaterialByName("default"));
             EXPECT_EQ(size, engine::g_materials.size());
             EXPECT_TRUE(fresh->m_name == "default");
         }},
        {"a float after a Vec3 keeps the other values",
         [] {
             Handle m(new Material("m"));
             m->setParam("tint", core::Vec3(1, 2, 3));
             // Changes the type to Float and overwrites value[0] alone; 2 and 3 from the vector
             // stay behind in the other places.
             m->setParam("tint", 0.5f);
             ASSERT_EQ(1, m->m_numParameters);
             const ShaderParameter& p = m->m_parameters[0];
             EXPECT_EQ(ShaderParameter::Float, p.type);
             EXPECT_EQ(0.5f, p.value[0]);
             EXPECT_EQ(2.0f, p.value[1]);
             EXPECT_EQ(3.0f, p.value[2]);
             m->setParam("uv", core::Vec2(7, 8));
             m->setParam("fade", core::Vec4(1, 2, 3, 4));
             EXPECT_EQ(ShaderParameter::Float2, m->m_parameters[1].type);
             EXPECT_EQ(ShaderParameter::Float4, m->m_parameters[2].type);
             EXPECT_EQ(4.0f, m->m_parameters[2].value[3]);
         }},
        {"setTextureFilter adds a texture-less parameter",
         [] {
             Handle m(new Material("m"));
             m->setTextureFilter("detail", 5);
             m->setTextureAddress("clamped", 1);
             ASSERT_EQ(2, m->m_numParameters);
             EXPECT_EQ(ShaderParameter::Texture, m->m_parameters[0].type);
             EXPECT_FALSE(m->m_parameters[0].texture);
             EXPECT_EQ(5, m->m_parameters[0].filter);
             EXPECT_EQ(0, m->m_parameters[0].address);
             EXPECT_EQ(3, m->m_parameters[1].filter);
             EXPECT_EQ(1, m->m_parameters[1].address);
         }},
        {"32 parameters, then the limit",
         [] {
             Handle m(new Material("m"));
             for (int i = 0; i < Material::kMaxParameters; ++i)
                 m->setParam(("p" + std::to_string(i)).c_str(), float(i));
             // The names p0 to p31 fill the slots, so a 33rd is refused by both setters. The
             // refusal must come before anything is written, which the loop over the names
             // confirms.
             EXPECT_EQ("Too many shader parameters", messageOf([&] { m->setParam("p32", 1.0f); }));
             EXPECT_EQ("Too many shader parameters", messageOf([&] { m->setTexture("p33", nullptr); }));
             EXPECT_EQ(32, m->m_numParameters);
             for (const ShaderParameter& p : m->m_parameters)
                 EXPECT_FALSE(p.name == "p32" || p.name == "p33");
             // A full table still accepts a known name, since the lookup comes before the need for
             // a free slot.
             m->setParam("p7", core::Vec2(9, 9));
             EXPECT_EQ(ShaderParameter::Float2, m->m_parameters[7].type);
             EXPECT_EQ(32, m->m_numParameters);
         }},
        {"the first of two same-named materials is found",
         [] {
             Handle a(new Material("twin"));
             Handle b(new Material("twin"));
             // The search goes by list order and is case-sensitive. Once the first twin is
             // destroyed, the second is found under the same name.
             EXPECT_EQ(a.get(), Material::findMaterialByName("twin"));
             a.reset();
             EXPECT_EQ(b.get(), Material::findMaterialByName("twin"));
             EXPECT_EQ(nullptr, Material::findMaterialByName("Twin"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
        EXPECT_TRUE(listIsConsistent());
    }
}

TEST_F(MaterialTest, TexturesAreSharedHandles)
{
    core::SharedPtr<engine::RenderableTexture> diffuse = newTexture();
    core::SharedPtr<engine::RenderableTexture> detail = newTexture();
    // A raw pointer on purpose: setTexture makes the parameter its only owner, so replacing it
    // must destroy the texture. After that the pointer serves as an address to look up and must
    // not be dereferenced.
    engine::RenderableTexture* replaced = renderer.createRenderableTexture();
    {
        Handle m(new Material("m"));
        m->m_diffuseMap = diffuse;
        m->setTexture("detail", replaced);
        m->setTexture("detail", detail.get());
        EXPECT_FALSE(testing_support::hasReferenceCell(replaced)) << "the replaced texture was released";
        m->setParam("detail", 2.0f);
        EXPECT_EQ(detail.get(), m->m_parameters[0].texture.get()) << "a float keeps the texture";
        // One reference is the local handle's and one the parameter's. Setting a float changed the
        // type but released nothing.
        EXPECT_EQ(2, referenceCount(detail.get()));
        // A null texture drops the reference and turns the type back from Float to Texture.
        m->setTexture("detail", nullptr);
        EXPECT_EQ(ShaderParameter::Texture, m->m_parameters[0].type);
        EXPECT_EQ(1, referenceCount(detail.get()));
        // Set again so that the material still holds both textures when the scope ends; the counts
        // of 1 below then show that its destruction releases them.
        m->setTexture("detail", detail.get());
    }
    EXPECT_EQ(1, referenceCount(diffuse.get()));
    EXPECT_EQ(1, referenceCount(detail.get()));
}

TEST_F(MaterialTest, ACopySharesTexturesButNotParameters)
{
    core::SharedPtr<engine::RenderableTexture> texture = newTexture();
    core::SharedPtr<engine::RenderableShader> shader(renderer.createRenderableShader());
    Handle source(new Material("rock"));
    source->m_normalMap = texture;
    source->m_shader = shader;
    source->setTexture("detail", texture.get());
    source->setParam("tint", core::Vec3(1, 2, 3));
    // These values differ from the defaults checked above, so a field that the copy constructor
    // forgot would show.
    source->m_flags = 0x0103;
    source->m_textureAddressMode = 1;
    source->m_texcoordScaleOffset = core::Vec4(2, 3, 4, 5);
    source->m_glossiness = 7;
    source->m_depthBias = 0.25f;

    Handle copy(new Material(*source));
    // The local handle, two uses in the source and two in the copy make 5. The shader has one use
    // in each material, hence 3.
    EXPECT_EQ(5, referenceCount(texture.get())) << "the copy shares the map and the parameter's texture";
    EXPECT_EQ(3, referenceCount(shader.get()));
    EXPECT_TRUE(copy->m_name == "rock");
    // The copy gets a list position of its own behind the source, which is why a search for "rock"
    // still returns the source.
    EXPECT_EQ(source->getListIndex() + 1, copy->getListIndex());
    EXPECT_EQ(0x0103, copy->m_flags);
    EXPECT_EQ(1, copy->m_textureAddressMode);
    EXPECT_EQ(5.0f, copy->m_texcoordScaleOffset.w);
    EXPECT_EQ(7.0f, copy->m_glossiness);
    EXPECT_EQ(0.25f, copy->m_depthBias);
    ASSERT_EQ(2, copy->m_numParameters);
    EXPECT_EQ(texture.get(), copy->m_parameters[0].texture.get());

    // Turns the copy's Float3 into a Float and then adds a parameter; the source must keep its
    // type, its value and its count of two.
    copy->setParam("tint", 9.0f);
    copy->setParam("extra", 1.0f);
    EXPECT_EQ(ShaderParameter::Float3, source->m_parameters[1].type);
    EXPECT_EQ(1.0f, source->m_parameters[1].value[0]);
    EXPECT_EQ(2, source->m_numParameters);
    EXPECT_EQ(source.get(), Material::findMaterialByName("rock"));
    copy.reset();
    EXPECT_EQ(3, referenceCount(texture.get()));
}

// The list position stays right through any order of creation and destruction, also past the
// 65536 materials that 16 bits can number.
TEST_F(MaterialTest, ListIndicesSurviveAnyOrderOfDestruction)
{
    // A fixed seed repeats the same sequence of numbers, so a failing step can be reached again.
    std::mt19937 random(12345);
    std::vector<std::unique_ptr<Material>> live;
    for (int step = 0; step < 2000; ++step) {
        // Creates in about two of three steps, so the list grows while materials vanish from
        // random places in it. An empty list forces a creation, because the modulo below needs a
        // size above zero.
        if (live.empty() || random() % 3 != 0) {
            live.emplace_back(new Material("m"));
        } else {
            size_t victim = random() % live.size();
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(victim));
        }
        ASSERT_TRUE(listIsConsistent()) << "after step " << step;
    }
    live.clear();

    // Above 65536, so an index kept in 16 bits would wrap: position 65536 would be stored as 0 and
    // the check would fail.
    const int many = 70000;
    for (int i = 0; i < many; ++i)
        live.emplace_back(new Material("m"));
    std::shuffle(live.begin(), live.end(), random);
    while (!live.empty()) {
        live.pop_back();
        // A check walks the whole list, so it runs at multiples of 5000 instead of after each
        // removal. Zero is such a multiple, so the end is covered too.
        if (live.size() % 5000 == 0) {
            ASSERT_TRUE(listIsConsistent()) << live.size() << " left";
        }
    }
}
