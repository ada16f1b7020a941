// Material from Lua: the list, defaults, flags and enumerations, maps and shader, shader
// parameters.
#include "support/engine/BindingTest.h"

namespace {

using engine::Material;
using testing_support::BindingTest;

// Gives the tests direct access to the C++ object behind a Lua global, so they can compare raw
// fields with what the script methods report, and store values that the setters would refuse.
class MaterialBindingTest : public BindingTest
{
protected:
    // Looks the global up again on each call, so a test must run the script that assigns it first.
    // The default suits scripts that store their material in m.
    Material* material(const char* global = "m") { return globalObject<Material>(global); }
};

TEST_F(MaterialBindingTest, ANewMaterialHasTheDefaults)
{
    ASSERT_EQ(run("m = Material.create('fresh')"), "");
    // 0x0E00 is 0x200, 0x400 and 0x800 together: lighting, ambient occlusion and shadow casting
    // are on, double-sided and alpha test are off. The low byte is 0, which the enumerations case
    // below reads as Opaque.
    EXPECT_EQ(material()->m_flags, 0x0E00);
    // The cases share one Lua state, so m stays usable throughout. getMaterialByName creates a
    // missing material with the defaults, hence glossiness 20, and the find after it in the same
    // return list then succeeds. findMaterialByName creates nothing and gives nil for an unknown
    // name.
    expectCases({
        {"name", "return m:getName(), m.Name", "fresh, fresh"},
        {"switches", "return m:getDoubleSided(), m:getLighting(), m:getAmbientOcclusion(), m:getCastShadow(), "
                     "m:getAlphaTest()",
         "false, true, true, true, false"},
        {"enumerations", "return m:getBlendMode(), m.TextureAddressMode", "Opaque, Wrap"},
        {"numbers", "local v = m:getTexcoordScaleOffset() return v[1], v[2], v[3], v[4], m.Glossiness, m:getDepthBias()",
         "1, 1, 0, 0, 20, 0"},
        {"no maps", "return m:getDiffuseMap(), m.SpecularMap, m:getNormalMap(), m:getEmissiveMap(), m.Shader",
         "nil, nil, nil, nil, nil"},
        {"created by name", "return Material.getMaterialByName('made here'):getGlossiness(), "
                            "Material.findMaterialByName('made here') ~= nil",
         "20, true"},
        {"found is the same proxy", "return Material.findMaterialByName('fresh') == m", "true"},
        {"not found", "return Material.findMaterialByName('nope')", "nil"},
    });
}

// Each switch sets and clears its own bit of the flag word and no other.
TEST_F(MaterialBindingTest, EachSwitchIsItsBit)
{
    // The name is the part that the setter and the getter share, so one row yields both method
    // names, such as setLighting and getLighting.
    struct Row
    {
        const char* name;
        uint16_t bit;
    };
    // All five bits lie above the low byte, which holds the blend mode, so a switch must leave
    // that byte alone.
    const Row rows[] = {{"DoubleSided", 0x100}, {"Lighting", 0x200}, {"AmbientOcclusion", 0x400},
                        {"CastShadow", 0x800}, {"AlphaTest", 0x1000}};
    ASSERT_EQ(run("m = Material.create('bits')"), "");
    for (const Row& row : rows) {
        // All rows run through the same assertion lines, so a failure needs the row's name to show
        // which switch broke.
        SCOPED_TRACE(row.name);
        std::string name = row.name;
        // Starts with the switch off and a blend mode of 3 in the low byte. Turning DoubleSided on
        // must give exactly 0x0103; a setter that rebuilt the word would lose the 3.
        material()->m_flags = 0x0003;
        ASSERT_EQ(run("m:set" + name + "(true)"), "");
        EXPECT_EQ(material()->m_flags, 0x0003 | row.bit);
        EXPECT_EQ(evaluate("return m:get" + name + "()"), "true");
        // The opposite start, with all sixteen bits set, shows a setter that clears too much.
        // Turning DoubleSided off must leave 0xFEFF.
        material()->m_flags = 0xFFFF;
        ASSERT_EQ(run("m:set" + name + "(false)"), "");
        // The complement is taken on a promoted int and has high bits set; the 0xFFFF operand
        // removes them, so the comparison is between plain 16-bit values.
        EXPECT_EQ(material()->m_flags, 0xFFFF & ~row.bit);
        EXPECT_EQ(evaluate("return m:get" + name + "()"), "false");
        // Lua treats 1 as true in a condition, but the setters take real booleans and refuse a
        // number. The text is searched for because the message also carries other words around it.
        EXPECT_NE(evaluate("m:set" + name + "(1)").find("boolean expected, got number"), std::string::npos);
    }
}

TEST_F(MaterialBindingTest, EnumerationsAndTheBlendModeByte)
{
    ASSERT_EQ(run("m = Material.create('enums') m:setBlendMode('Translucent')"), "");
    // Translucent is 3 in the low byte, added to the default switches 0x0E00.
    EXPECT_EQ(material()->m_flags, 0x0E03);
    // The order matters: the accepted values from the second and third cases must survive the two
    // refused assignments, and the raw fields are checked after the table.
    expectCases({
        {"lighting stays", "return m:getLighting(), m.BlendMode", "true, Translucent"},
        {"as a property", "m.BlendMode = 'PremultipliedAlpha' return m:getBlendMode()", "PremultipliedAlpha"},
        {"address mode", "m:setTextureAddressMode('ClampU_WrapV_ClampW') return m.TextureAddressMode",
         "ClampU_WrapV_ClampW"},
        {"case matters", "m:setBlendMode('opaque')", "error: invalid enum"},
        {"unknown address mode", "m.TextureAddressMode = 'Mirror'", "error: invalid enum"},
    });
    // PremultipliedAlpha is 6, and the switches are still 0x0E00. Had the refused 'opaque' been
    // written as some fallback value, the low byte would differ.
    EXPECT_EQ(material()->m_flags, 0x0E06);
    EXPECT_EQ(material()->m_textureAddressMode, 5);

    // 9 and 17 have no name in the bindings. The scripts could not store them, so they are written
    // directly, and the getters must answer with a placeholder and not fail.
    material()->m_flags = 0x0E09;
    material()->m_textureAddressMode = 17;
    EXPECT_EQ(evaluate("return m:getBlendMode(), m:getTextureAddressMode()"), "???, ???");
}

TEST_F(MaterialBindingTest, CloneCreateAndLookUpByName)
{
    // Names need not be unique. Lookup and clone take the first material created with the name, so
    // the clone of 'twin' has glossiness 5 and not 9, while create makes a new one regardless. A
    // clone is a separate material that refers to the same textures. In the names case the second
    // result is an empty string, so the expected text ends right after the separator.
    expectCases({
        {"clone copies the first of the name", R"(
            local a = Material.create('twin') a:setGlossiness(5)
            local b = Material.create('twin') b:setGlossiness(9)
            local c = Material.clone('twin')
            return c:getName(), c:getGlossiness(), c ~= a, Material.findMaterialByName('twin') == a)",
         "twin, 5, true, true"},
        {"clone shares the maps", R"(
            local t = testTexture()
            local a = Material.create('mapped') a:setDiffuseMap(t)
            return Material.clone('mapped'):getDiffuseMap() == t)",
         "true"},
        {"clone of a missing name", "Material.clone('nope')", "error: material not found 'nope'"},
        {"create ignores the list", "local a = Material.create('dup') local b = Material.create('dup') "
                                    "return a ~= b, Material.findMaterialByName('dup') == a",
         "true, true"},
        {"names", "local a = Material.create('n') a.Name = 'renamed' return a:getName(), Material.create(''):getName()",
         "renamed, "},
        {"numbers", "local a = Material.create('x') a.Glossiness = 3.5 a:setDepthBias(-2) "
                    "a:setTexcoordScaleOffset(2, 3, 0.5, 0.25) local v = a:getTexcoordScaleOffset() "
                    "return a:getGlossiness(), a.DepthBias, v[1], v[2], v[3], v[4]",
         "3.5, -2, 2, 3, 0.5, 0.25"},
        {"scale and offset as a vec", "local a = Material.create('x') a:setTexcoordScaleOffset(vec(4, 5, 6, 7)) "
                                      "return a:getTexcoordScaleOffset()[4]",
         "7"},
    });
}

TEST_F(MaterialBindingTest, MapsAndShaderRoundTrip)
{
    // Four different textures are used so that a mix-up between slots would show. Setters, getters
    // and properties are mixed to prove that they reach the same slot. In the last case t is
    // already disposed, so the getter has to return a different proxy for the texture that the
    // material still holds.
    expectCases({
        {"each map", R"(
            local m = Material.create('maps')
            local d, s, n, e = testTexture(), testTexture(), testTexture(), testTexture()
            m:setDiffuseMap(d) m.SpecularMap = s m:setNormalMap(n) m:setEmissiveMap(e)
            return m.DiffuseMap == d, m:getSpecularMap() == s, m.NormalMap == n, m:getEmissiveMap() == e)",
         "true, true, true, true"},
        {"shader", "local m = Material.create('sh') local s = testShader() m.Shader = s return m:getShader() == s", "true"},
        {"nil clears", "local m = Material.create('c') m:setDiffuseMap(testTexture()) m:setDiffuseMap(nil) "
                       "return m:getDiffuseMap()",
         "nil"},
        // The material holds its own count: the texture outlives the script's proxy.
        {"the map outlives its proxy", R"(
            local m = Material.create('held')
            local t = testTexture(8, 4) m:setDiffuseMap(t) t:dispose() collectgarbage()
            return m:getDiffuseMap() ~= nil, m:getDiffuseMap() ~= t)",
         "true, true"},
    });
}

TEST_F(MaterialBindingTest, ShaderParameters)
{
    ASSERT_EQ(run("m = Material.create('params')"), "");
    // The order of the cases fixes the slots checked below: f, v2, v4, tex, none. A refused call
    // adds no slot, so 'p' does not appear. Calls written with a dot keep the material as argument
    // 1 in the messages; with a colon Lua leaves self out of the count.
    expectCases({
        {"a number ignores the rest", "m:setParam('f', 2.5, 'ignored', {})", ""},
        {"two components of a vec", "m:setParam('v2', vec(1, 2, 3, 4), 2)", ""},
        {"four components", "m:setParam('v4', vec(5, 6, 7, 8), 4)", ""},
        {"dimension 5", "Material.setParam(m, 'p', vec(1, 2, 3, 4), 5)", "error: bad argument #4 to 'setParam' (invalid dimension)"},
        {"dimension 0", "Material.setParam(m, 'p', vec(1, 2, 3, 4), 0)", "error: invalid dimension"},
        {"a texture", "m:setTexture('tex', testTexture())", ""},
        {"a texture cleared", "m:setTexture('none', testTexture()) m:setTexture('none', nil)", ""},
        {"not a texture", "Material.setTexture(m, 'p', 7)",
         "error: bad argument #3 to 'setTexture' (RenderableTexture or RenderBuffer expected, got number)"},
        {"filter and address", "m:setTextureFilter('tex', 'Anisotropic') m:setTextureAddress('tex', 'Clamp')", ""},
        {"unknown filter", "m:setTextureFilter('tex', 'Bilinear')", "error: invalid enum"},
    });
    Material* m = material();
    // Stops the test if the count is wrong, before the slots are indexed.
    ASSERT_EQ(m->m_numParameters, 5);
    const engine::ShaderParameter* p = m->m_parameters;
    EXPECT_EQ(p[0].type, engine::ShaderParameter::Float);
    EXPECT_EQ(p[0].value[0], 2.5f);
    EXPECT_EQ(p[1].type, engine::ShaderParameter::Float2);
    EXPECT_EQ(p[1].value[0], 1.0f);
    EXPECT_EQ(p[1].value[1], 2.0f);
    // The vec held 3 here, but with dimension 2 the component is not copied and the slot keeps
    // zero.
    EXPECT_EQ(p[1].value[2], 0.0f);
    EXPECT_EQ(p[2].type, engine::ShaderParameter::Float4);
    EXPECT_EQ(p[2].value[3], 8.0f);
    EXPECT_EQ(p[3].type, engine::ShaderParameter::Texture);
    EXPECT_NE(p[3].texture.get(), nullptr);
    // Filter and address went into the slot that setTexture had made for the same name, not into
    // new ones.
    EXPECT_EQ(p[3].filter, 5);
    EXPECT_EQ(p[3].address, 1);
    // Setting nil drops the texture but keeps the slot and its type, which is why 'none' still
    // counts among the five.
    EXPECT_EQ(p[4].type, engine::ShaderParameter::Texture);
    EXPECT_EQ(p[4].texture.get(), nullptr);

    // 32 parameters in use: a 33rd name is the material's error, from every parameter method.
    EXPECT_EQ(run("for i = 6, 32 do m:setParam('p' .. i, i) end"), "");
    // The loop added p6 to p32, 27 names on top of the first 5, which makes 32. Even a nil texture
    // needs a slot and is refused, while p32 exists already and can still be changed.
    expectCases({
        {"33rd number", "m:setParam('p33', 1)", "error: Too many shader parameters"},
        {"33rd texture", "m:setTexture('p33', nil)", "error: Too many shader parameters"},
        {"33rd filter", "m:setTextureFilter('p33', 'Linear')", "error: Too many shader parameters"},
        {"33rd address", "m:setTextureAddress('p33', 'Wrap')", "error: Too many shader parameters"},
        {"an existing one still", "m:setParam('p32', 1)", ""},
    });
}

// Converting a number argument to text allocates, and a finaliser may dispose the material then;
// the setter finds it disposed instead of writing into freed memory (sanitizer build).
TEST_F(MaterialBindingTest, AFinaliserDisposesTheMaterialWhileItsTextIsConverted)
{
    // The argument i + 0.5 is a number, so setName has to make its text, and it differs on each
    // pass, so the string is not one Lua already has. The finaliser shares the local current with
    // the loop and can dispose the material at that moment. The call may then succeed or report a
    // disposed object; another error fails the assert.
    std::string hits = evaluate(R"(
        local current
        return hostile(Material.setName, function() if current then current:dispose() end end, function()
            for i = 1, 1000 do
                -- A different amount of garbage each time, so the collector's steps do not fall
                -- into step with the loop and miss the conversion every time.
                local pad = {}
                for j = 1, i % 7 do pad[j] = {j} end
                current = Material.create('h')
                local ok, e = pcall(current.setName, current, i + 0.5)
                assert(ok or e:find('object disposed'), e)
            end
        end))");
    // evaluate returns text, so an error would arrive here as words. Digits other than a plain 0
    // mean that the script finished and the situation really came up.
    EXPECT_TRUE(hits != "0" && hits.find_first_not_of("0123456789") == std::string::npos) << hits;
}

} // namespace
