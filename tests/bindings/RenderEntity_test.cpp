// The render entities from Lua: every field against the engine object it must reach, bounds,
// meshes and materials, the baked shadow map through the recording renderer, and entities that
// outlive their nodes.
#include "engine/assets/Material.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/OccluderEntity.h"
#include "support/LuaCaseHelpers.h"
#include "support/Strings.h"
#include "support/engine/BindingTest.h"
#include "support/engine/RecordingRenderer.h"
#include "support/engine/TestEntity.h"

#include <functional>
#include <string>

namespace {

using engine::LightEntity;
using engine::MeshEntity;
using engine::OccluderEntity;
using engine::RenderEntity;
using testing_support::BindingTest;
using testing_support::RecordingRenderer;

// box(b): a box's centre and half size, rounded.
const char* const kBox = R"(
function box(b) return r(b.pos) .. " / " .. r(b.hsize) end
)";

// The fixture ties Lua and C++ together through globals: a chunk stores an entity in the global e,
// and the test then reads the same object natively through entity(). A chunk that declares e as a
// local leaves the native side with nothing to look at.
class RenderEntityBindingTest : public BindingTest
{
protected:
    // Loads the Lua helpers that the expected strings depend on. A failed ASSERT here ends the
    // set-up, and GoogleTest then skips the test body.
    void SetUp() override
    {
        // The base set-up comes first because run needs the state it prepares.
        BindingTest::SetUp();
        // The rounding chunk supplies r, which box calls. Expected values are therefore rounded
        // text and not exact floats.
        ASSERT_EQ(run(testing_support::kRoundLua), "");
        ASSERT_EQ(run(kBox), "");
    }

    // EngineSystems.create with the recording renderer behind the OpenGL factory.
    void createRenderer()
    {
        // The result is kept in a global so that a garbage collection in a later chunk cannot take
        // the engine away. run gives back an empty string on success and the error text otherwise.
        ASSERT_EQ(run("engineSystems = EngineSystems.create({renderEngine = 'opengl'})"), "");
        // An ASSERT in a helper returns from the helper alone, so the calling test goes on after a
        // failure here.
        ASSERT_NE(recording(), nullptr);
    }

    // The cast is unchecked, so the current renderer must be the recording one. A null renderer
    // stays null through the cast, which the check in createRenderer relies on.
    static RecordingRenderer* recording() { return static_cast<RecordingRenderer*>(engine::g_currentRenderer); }

    // Looks e up anew on each call, so after a chunk has replaced e the result is the new entity
    // and not the earlier one.
    RenderEntity* entity() { return globalObject<RenderEntity>("e"); }
};

// The overloads give native values the same spelling as the Lua side, so both can be compared as
// strings. An int argument would be ambiguous between float and bool, which is why the rows cast
// masks and sizes to float first.
std::string text(float value)
{
    return testing_support::number(value);
}

// Spells a flag as Lua's tostring does.
std::string text(bool value)
{
    return value ? "true" : "false";
}

// Joins the components with single spaces, the form r gives a vector, such as 0.5 0.25 1.
std::string text(const core::Vec3& v)
{
    return text(v.x) + " " + text(v.y) + " " + text(v.z);
}

// One get/set pair: the class's default, a value set and read back, and the native field it must
// land in. Booleans are strict.
struct FieldRow
{
    // A Lua expression that makes a fresh entity. It is evaluated once for the setter and again
    // for the property form.
    const char* create;
    // The bare name, from which the loop builds get and set calls as well as the property access.
    const char* field;
    // The text the getter must give before anything is set. The values true and false also mark
    // the row as boolean, which changes how its values are printed and adds the strict type check.
    const char* defaultValue;
    // Lua source pasted in as the setter's argument, not the expected text: vec(0.5, 0.25, 1)
    // reads back as 0.5 0.25 1.
    const char* value;
    // Reads the engine object directly, past the binding's getter, and returns the value as text.
    std::function<std::string(RenderEntity*)> native;
    // True where the field can also be used as e.Name. Rows with false are tested through their
    // get and set methods alone.
    bool property;
};

// Adapts a reader of one entity class to the common signature of the rows. The downcast is
// unchecked, so the row's create expression must make a T. Callers name T explicitly because it
// cannot be deduced from a lambda.
template <typename T>
std::function<std::string(RenderEntity*)> read(std::function<std::string(T*)> f)
{
    return [f](RenderEntity* e) { return f(static_cast<T*>(e)); };
}

// Runs each row through the same steps: check the default, set, read back through Lua, compare
// with the native field, then repeat the write as a property where the row allows it. Cases that
// do not fit this pattern follow the loop.
TEST_F(RenderEntityBindingTest, EveryFieldReachesItsEngineField)
{
    const char* mesh = "MeshEntity.create()";
    const char* light = "LightEntity.create('point')";
    const char* occluder = "OccluderEntity.create()";
    // The bit's state, when the whole word is what it must be.
    auto flags = [](int word, int bit) {
        // The whole word is compared before the bit, so a setter that disturbs another flag yields
        // text such as flags 5, which can match neither true nor false. For the CastShadow row the
        // word must be 0, and the bit test then gives false.
        return read<MeshEntity>([word, bit](MeshEntity* m) {
            return m->getFlags() == word ? text((m->getFlags() & bit) != 0) : "flags " + std::to_string(m->getFlags());
        });
    };
    // One row per script field. A new field needs a reader that bypasses the Lua getter, or the
    // row would compare the binding with itself.
    const FieldRow rows[] = {
        {occluder, "DrawBoundBox", "false", "true", [](RenderEntity* e) { return text(e->getDrawBoundBox()); }, true},
        {occluder, "Hidden", "false", "true", [](RenderEntity* e) { return text(e->getHidden()); }, true},
        {mesh, "SortOffset", "0", "2.5", [](RenderEntity* e) { return text(e->getSortOffset()); }, true},
        {light, "PassMask", "-1", "6", [](RenderEntity* e) { return text(static_cast<float>(e->getPassMask())); }, true},
        {mesh, "RenderHack", "0", "9", [](RenderEntity* e) { return text(static_cast<float>(e->getRenderHack())); }, false},
        // The flag rows start from the cast-shadow default and set exactly their own bit.
        {mesh, "StaticShadow", "false", "true", flags(MeshEntity::CastShadow | MeshEntity::StaticShadow, MeshEntity::StaticShadow), true},
        {mesh, "DrawNormals", "false", "true", flags(MeshEntity::CastShadow | MeshEntity::DrawNormals, MeshEntity::DrawNormals), true},
        {mesh, "DrawTangents", "false", "true", flags(MeshEntity::CastShadow | MeshEntity::DrawTangents, MeshEntity::DrawTangents), true},
        {mesh, "CastShadow", "true", "false", flags(0, MeshEntity::CastShadow), true},
        {mesh, "EmissiveColor", "0 0 0", "vec(0.5, 0.25, 1)",
         read<MeshEntity>([](MeshEntity* m) { return text(m->m_emissiveColor); }), true},
        {mesh, "Dissolve", "0", "0.5", read<MeshEntity>([](MeshEntity* m) { return text(m->m_dissolve); }), false},
        {mesh, "DissolveStart", "0", "3", read<MeshEntity>([](MeshEntity* m) { return text(m->m_dissolveStart); }), false},
        {mesh, "DissolveEnd", "0", "4", read<MeshEntity>([](MeshEntity* m) { return text(m->m_dissolveEnd); }), false},
        {mesh, "ShadowMinDistance", "0", "5",
         read<MeshEntity>([](MeshEntity* m) { return text(m->m_shadowMinDistance); }), false},
        {mesh, "ShadowMaxDistance", "100000", "6",
         read<MeshEntity>([](MeshEntity* m) { return text(m->m_shadowMaxDistance); }), false},
        {mesh, "SkinningDistance", "100000", "7",
         read<MeshEntity>([](MeshEntity* m) { return text(m->m_skinningDistance); }), false},
        {light, "LightColor", "1 1 1", "vec(0.5, 0, 0.25)",
         read<LightEntity>([](LightEntity* l) { return text(l->m_lightColor); }), true},
        {light, "LightColor2", "0 0 0", "vec(1, 2, 3)",
         read<LightEntity>([](LightEntity* l) { return text(l->m_lightColor2); }), true},
        {light, "LightColor3", "0 0 0", "vec(4, 5, 6)",
         read<LightEntity>([](LightEntity* l) { return text(l->m_lightColor3); }), true},
        {light, "LightRange", "1", "12", read<LightEntity>([](LightEntity* l) { return text(l->getLightRange()); }), true},
        {light, "SpotAngle", "1.571", "0.75", read<LightEntity>([](LightEntity* l) { return text(l->getSpotAngle()); }),
         true},
        {light, "SpotSharpness", "0", "0.5", read<LightEntity>([](LightEntity* l) { return text(l->m_spotSharpness); }),
         true},
        {light, "CastShadow", "false", "true", read<LightEntity>([](LightEntity* l) { return text(l->m_castShadow); }),
         true},
        {light, "MaxShadowDistance", "100000", "50",
         read<LightEntity>([](LightEntity* l) { return text(l->m_maxShadowDistance); }), true},
        {light, "ShadowMapSize", "256", "3",
         read<LightEntity>([](LightEntity* l) { return text(static_cast<float>(l->m_shadowMapSize)); }), true},
        {light, "PrimaryLight", "false", "true",
         read<LightEntity>([](LightEntity* l) { return text(l->m_primaryLight); }), true},
        {light, "Specular", "true", "false", read<LightEntity>([](LightEntity* l) { return text(l->m_specular); }),
         false},
        {light, "DebugDraw", "false", "true", read<LightEntity>([](LightEntity* l) { return text(l->m_debugDraw); }),
         false},
    };
    for (const FieldRow& row : rows) {
        std::string field = row.field;
        SCOPED_TRACE(field);
        // The kind is taken from the default text, so a boolean row must spell its default exactly
        // true or false.
        bool boolean = std::string(row.defaultValue) == "true" || std::string(row.defaultValue) == "false";
        // Wraps the Lua expression in the printer for its kind: tostring(e:getHidden()) for a
        // flag, r(e:getSortOffset()) for a number or a vector.
        auto shown = [boolean](const std::string& value) { return (boolean ? "tostring(" : "r(") + value + ")"; };
        ASSERT_EQ(run(std::string("e = ") + row.create), "");
        // This must run before the setter, while the entity is still fresh.
        EXPECT_EQ(evaluate("return " + shown("e:get" + field + "()")), row.defaultValue);
        ASSERT_EQ(run("e:set" + field + "(" + row.value + ")"), "");
        // The value is read back rather than taken from the row because the row holds Lua source.
        // For EmissiveColor the source is vec(0.5, 0.25, 1), while both the getter and the native
        // reader give 0.5 0.25 1.
        std::string value = evaluate("return " + shown("e:get" + field + "()"));
        EXPECT_EQ(row.native(entity()), value) << "the field the setter wrote";
        if (row.property) {
            // A new entity is made here, so the property assignment has to do the write itself and
            // cannot pass on what the setter left behind.
            ASSERT_EQ(run(std::string("e = ") + row.create + " e." + field + " = " + row.value), "");
            EXPECT_EQ(evaluate("return " + shown("e." + field)), value);
            // entity() is called again because e now names another object.
            EXPECT_EQ(row.native(entity()), value);
        }
        if (boolean) {
            // In Lua a number such as 1 counts as true, so a lenient binding would accept it. The
            // setter has to raise an error that names both types.
            EXPECT_NE(evaluate("e:set" + field + "(1)").find("boolean expected, got number"), std::string::npos);
        }
    }
    expectCases({
        {"light type", "local l = LightEntity.create('spot') l.LightType = 'ambient' return l:getLightType(), "
                       "l.LightType",
         "ambient, ambient"},
        {"a light type by its exact name", "LightEntity.create('Spot')", "error: invalid enum"},
        {"setLightType too", "LightEntity.create('spot'):setLightType('sun')", "error: invalid enum"},
        {"clip distances", "local l = LightEntity.create('point') l:setClipDistance(0, 3) l:setClipDistance(5, 4) "
                           "return l:getClipDistance(0), l:getClipDistance(3), l:getClipDistance(5)",
         "3, 100000, 4"},
        {"face 6", "LightEntity.create('point'):setClipDistance(6, 1)", "error: invalid face"},
        {"face -1", "LightEntity.create('point'):getClipDistance(-1)", "error: invalid face"},
        {"any shadow map size is stored", "local l = LightEntity.create('point') l:setShadowMapSize(-7) "
                                          "return l.ShadowMapSize",
         "-7"},
        {"entity types", "return MeshEntity.create():getEntityType(), LightEntity.create('ambient'):getEntityType(), "
                         "OccluderEntity.create():getEntityType()",
         "MeshEntity, LightEntity, ???"},
        {"a mesh entity is a render entity", "return RenderEntity.getHidden(MeshEntity.create())", "false"},
        {"a mesh is not", "RenderEntity.getHidden(Mesh.create())", "error: RenderEntity expected, got userdata"},
        {"a light is no mesh entity", "MeshEntity.getDissolve(LightEntity.create('point'))",
         "error: MeshEntity expected, got userdata"},
    });
}

// Covers what a mesh entity may be made from, how its material list behaves, and which space its
// bounds are in.
TEST_F(RenderEntityBindingTest, MeshesMaterialsAndBounds)
{
    // Several cases make a RenderableMesh, which needs an active renderer.
    createRenderer();
    // These are globals because the cases below share them. Clearing the segments of bare gives it
    // an empty material list, so the list cases start from length 0. The materials a and b are
    // told apart by identity.
    ASSERT_EQ(run(R"(
        cube = Mesh.createBox(2, 4, 6)
        bare = Mesh.createBox() bare:clearSegments()
        a, b = Material.create("a"), Material.create("b")
    )"),
              "");
    // errorOf calls its first argument with the rest and returns the message as a plain value, so
    // a chunk can go on after the error. In the failed list case b and a are valid and the third
    // element is not; the old list a, b must survive whole. In the node space case the node at x =
    // 10 moves the centre from 1 to 11, while the world space bounds stay at 1 2 3 whatever the
    // node's position.
    expectCases({
        {"no mesh", "local e = MeshEntity.create() return e:getMesh(), errorOf(e.getWorldBounds, e)",
         "nil, unbounded entity"},
        {"nil is no mesh", "return MeshEntity.create(nil):getMesh()", "nil"},
        {"from a Mesh", "local e = MeshEntity.create(cube) return RenderableMesh.getSourceData(e:getMesh())", "nil"},
        {"from a RenderableMesh, the same proxy",
         "local rm = RenderableMesh.create(cube) local e = MeshEntity.create(rm) return e:getMesh() == rm", "true"},
        {"any other value", "MeshEntity.create(42)", "error: Mesh or RenderableMesh expected, got number"},
        {"a node", "MeshEntity.create(Scene.createSimpleScene():addNode())",
         "error: Mesh or RenderableMesh expected, got userdata"},
        {"a mesh without indices", "MeshEntity.create(Mesh.create(3))", "error: mesh does not have indices"},
        {"a mesh without materials", "local t = MeshEntity.create(bare):getMaterials() return #t, next(t)", "0, nil"},
        {"one material everywhere", "local e = MeshEntity.create(cube) e:setMaterial(a) local t = e:getMaterials() "
                                    "return #t > 0, t[1] == a, t[#t] == a",
         "true, true, true"},
        {"a list", "local e = MeshEntity.create(bare) e:setMaterials({a, b, a}) local t = e:getMaterials() "
                   "return #t, t[1] == a, t[2] == b, t[3] == a",
         "3, true, true, true"},
        {"a failed list changes nothing", R"(
            local e = MeshEntity.create(bare)
            e:setMaterials({a, b})
            local err = errorOf(e.setMaterials, e, {b, a, 5})
            local t = e:getMaterials()
            return err, #t, t[1] == a)",
         "bad element 3 of argument 2 (Material expected, got number), 2, true"},
        {"setMesh resets the list", "local e = MeshEntity.create(bare) e:setMaterials({a}) e:setMesh(RenderableMesh.create(bare)) "
                                    "return #e:getMaterials()",
         "0"},
        {"setMesh nil unbinds", "local e = MeshEntity.create(cube) e:setMesh(nil) return e:getMesh(), "
                                "errorOf(e.getWorldBounds, e)",
         "nil, unbounded entity"},
        {"bounds in node space follow the node", R"(
            local s = Scene.createSimpleScene()
            local n = s:addNode() n:setPosition(10, 0, 0)
            local e = MeshEntity.create(cube)
            n:setRenderEntity(e)
            e:setManualBounds({pos = vec(1, 2, 3), hsize = vec(1, 1, 1)}, false)
            local nodeSpace = box(e:getWorldBounds())
            e:setManualBounds2(vec(1, 2, 3), vec(1, 1, 1), true)
            return nodeSpace, box(e:getWorldBounds()))",
         "11 2 3 / 1 1 1, 1 2 3 / 1 1 1"},
        {"no skeleton", "local e = MeshEntity.create() e:setSkeleton(nil) return e:getSkeleton()", "nil"},
        {"a strict flag", "MeshEntity.create():setManualBounds({pos = vec(0, 0, 0), hsize = vec(1, 1, 1)}, 1)",
         "error: boolean expected, got number"},
    });

    // Each call chooses its own space: false then true leaves world space only, and back.
    ASSERT_EQ(run("e = MeshEntity.create() e:setManualBounds({pos = vec(0, 0, 0), hsize = vec(1, 1, 1)}, false) "
                  "e:setManualBounds({pos = vec(0, 0, 0), hsize = vec(1, 1, 1)}, true)"),
              "");
    // The pointer stays usable below because the global e is not reassigned and keeps the entity
    // alive.
    MeshEntity* mesh = static_cast<MeshEntity*>(entity());
    // Comparing the whole word shows that the node space bit from the first call is gone and that
    // the default CastShadow bit is untouched.
    EXPECT_EQ(mesh->getFlags(), MeshEntity::CastShadow | MeshEntity::ManualBoundsWorldSpace);
    ASSERT_EQ(run("e:setManualBounds2(vec(0, 0, 0), vec(1, 1, 1), false)"), "");
    // The same check in the other direction, through the variant that takes centre and half size
    // as separate vectors.
    EXPECT_EQ(mesh->getFlags(), MeshEntity::CastShadow | MeshEntity::ManualBoundsNodeSpace);
}

// The first group must run before createRenderer, since one of its cases expects the error for a
// missing renderer.
TEST_F(RenderEntityBindingTest, LightBoundsAndBakedShadowMaps)
{
    // The point light sits at x = 5 with range 2, so its box is centred on the node with a half
    // size of 2 on each axis. Directional and ambient lights have no extent and raise an error
    // instead of returning a box.
    expectCases({
        {"a directional light is unbounded", "LightEntity.create('directional'):getWorldBounds()",
         "error: unbounded entity"},
        {"an ambient light too", "LightEntity.create('ambient'):getWorldBounds()", "error: unbounded entity"},
        {"a point light at its node", R"(
            local n = Scene.createSimpleScene():createLight('point', vec(1, 1, 1), vec(5, 0, 0), 2)
            return box(n:getLightEntity():getWorldBounds()))",
         "5 0 0 / 2 2 2"},
        {"without a renderer", "LightEntity.create('point'):renderStaticShadowMap(64, 0, 0, false)",
         "error: renderer not initialized"},
    });
    createRenderer();
    // Distances the recording renderer reports for the six faces during a bake, indexed by face.
    // They must be set before the bake: the case below then reads 3 for face 0 and 7 for face 5
    // where an untouched light would give 100000.
    recording()->reportedFaceDistances = {3, 0, 4, 5, 6, 7};
    // Sizes 1 and 2048 are accepted while 0 and 4096 are refused, and 3 is refused although it
    // lies between accepted sizes. The setter for ShadowMapSize makes no such check. A bake also
    // stores its result as the light's static map, so the getter returns the very proxy the call
    // returned.
    expectCases({
        {"size 1", "return LightEntity.create('point'):renderStaticShadowMap(1, 0, 0, false):getWidth()", "1"},
        {"size 2048", "return LightEntity.create('spot'):renderStaticShadowMap(2048, 0, 0, false):getHeight()", "2048"},
        {"size 0", "LightEntity.create('point'):renderStaticShadowMap(0, 0, 0, false)", "error: invalid shadow map size"},
        {"size 3", "LightEntity.create('point'):renderStaticShadowMap(3, 0, 0, false)", "error: invalid shadow map size"},
        {"size 4096", "LightEntity.create('point'):renderStaticShadowMap(4096, 0, 0, false)",
         "error: invalid shadow map size"},
        {"a strict flag", "LightEntity.create('point'):renderStaticShadowMap(16, 0, 0, 1)",
         "error: boolean expected, got number"},
        {"the baked map is the static one", R"(
            local l = LightEntity.create('point')
            l:setClipDistance(1, 0)
            local t = l:renderStaticShadowMap(128, 0.5, 2, true)
            return l:getStaticShadowMap() == t, t:getWidth(), l:getClipDistance(0), l:getClipDistance(1),
                l:getClipDistance(5))",
         "true, 128, 3, 0, 7"},
        {"a map set by hand", "local l = LightEntity.create('spot') local t = testTexture(4, 4) l:setStaticShadowMap(t) "
                              "local same = l:getStaticShadowMap() == t l:setStaticShadowMap(nil) "
                              "return same, l:getStaticShadowMap()",
         "true, nil"},
    });
    // The three bakes that succeed, with sizes 1, 2048 and 128, give the minimum. ASSERT stops the
    // test here if nothing was recorded, since back() on an empty list is undefined.
    ASSERT_GE(recording()->count("renderStaticShadowMap"), 3);
    // The case that sets a map by hand runs after the last bake, so this also shows that storing a
    // map on a light makes no renderer call.
    EXPECT_NE(recording()->calls.back().find("renderStaticShadowMap("), std::string::npos);
    // The size and the two numbers must arrive unchanged and in order. The search text leaves out
    // what comes before and after them.
    EXPECT_NE(recording()->calls.back().find(", 128, 0.5, 2, "), std::string::npos) << recording()->calls.back();
}

// Occluders hold a plain Mesh and not a RenderableMesh, so this test gets by without a renderer.
TEST_F(RenderEntityBindingTest, OccluderMeshes)
{
    // A box of 2 by 2 by 2 on a node at the origin gives a half size of 1. An attached occluder is
    // found by the general getter and by its own typed one, while the typed getter for meshes
    // returns nil rather than raising an error.
    expectCases({
        {"no mesh", "local o = OccluderEntity.create() return o:getMesh(), errorOf(o.getWorldBounds, o)",
         "nil, unbounded entity"},
        {"the same mesh proxy", "local m = Mesh.createBox() local o = OccluderEntity.create(m) return o:getMesh() == m",
         "true"},
        {"bounded by its mesh", "local o = OccluderEntity.create() local n = Scene.createSimpleScene():addNode() "
                                "n:setRenderEntity(o) o:setMesh(Mesh.createBox(2, 2, 2)) return box(o:getWorldBounds())",
         "0 0 0 / 1 1 1"},
        {"setMesh nil", "local o = OccluderEntity.create(Mesh.createBox()) o:setMesh(nil) return o:getMesh()", "nil"},
        {"not a mesh", "OccluderEntity.create(5)", "error: Mesh expected, got number"},
        {"setMesh not a mesh", "OccluderEntity.create():setMesh(true)", "error: Mesh expected, got boolean"},
        {"without indices", "OccluderEntity.create(Mesh.create(3))", "error: mesh does not have indices"},
        {"attached, its own class", "local n = Scene.createSimpleScene():addNode() local o = OccluderEntity.create() "
                                    "n:setRenderEntity(o) return n:getRenderEntity() == o, n:getOccluderEntity() == o, "
                                    "n:getMeshEntity()",
         "true, true, nil"},
    });
}

// An entity outlives its node; a node without a proxy gets one from getNode.
TEST_F(RenderEntityBindingTest, EntitiesAndTheirNodes)
{
    // In the first case the light starts at x = 2. Once its scene is disposed of, the entity has
    // no node to take a position from, so its box falls back to the origin and keeps the range of
    // 1 as its half size.
    expectCases({
        {"the node gone", R"(
            local s = Scene.createSimpleScene()
            local e = s:createLight('point', vec(1, 1, 1), vec(2, 0, 0), 1):getLightEntity()
            local before = e:getNode() ~= nil
            s:dispose()
            collectgarbage()
            return before, e:getNode(), box(e:getWorldBounds()))",
         "true, nil, 0 0 0 / 1 1 1"},
        {"no node yet", "return MeshEntity.create():getNode()", "nil"},
        {"the node's own proxy", "local n = Scene.createSimpleScene():addNode() local e = MeshEntity.create() "
                                 "n:setRenderEntity(e) return e:getNode() == n",
         "true"},
    });
    // The node's proxy is collected; getNode makes a new one.
    ASSERT_EQ(run("e = LightEntity.create('point') testNode('holder'):setRenderEntity(e) collectgarbage() "
                  "collectgarbage()"),
              "");
    // The entity is held by the global e and the node by its native owner, so both survive the
    // collection of the node's proxy. The comparison with testNode shows that the new proxy is the
    // one other lookups also get, and the name shows that it stands for the same node.
    EXPECT_EQ(evaluate("local n = e:getNode() return n ~= nil, n == testNode('holder'), n:getName()"),
              "true, true, holder");
}

// An entity of a type the scripts have no class for.
TEST_F(RenderEntityBindingTest, AnEntityOfAnotherType)
{
    // The node is kept in a global so the C++ side can reach it and attach an entity that no
    // script call could make.
    ASSERT_EQ(run("n = testNode('other')"), "");
    globalObject<engine::Node>("n")->setRenderEntity(new testing_support::TestEntity);
    // The general getter has to pick a script class for the entity, and with none to pick it
    // raises an error.
    EXPECT_EQ(evaluate("return n:getRenderEntity()"), "error: unknown render entity type");
    // The typed getters ask whether the entity is of one given class, so an unknown type is simply
    // a no and gives nil.
    EXPECT_EQ(evaluate("return n:getMeshEntity(), n:getLightEntity(), n:getOccluderEntity()"), "nil, nil, nil");
    // Detaches the entity again, so the node does not carry a type unknown to the scripts into the
    // tear-down.
    globalObject<engine::Node>("n")->setRenderEntity(nullptr);
}

} // namespace
