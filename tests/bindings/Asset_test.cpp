// Models, fonts, asset processors and the handles of particle emitters and systems from Lua,
// in the driver with the recording renderer.
#include "core/src/Exception"
#include "core/src/FileResource"
#include "core/src/Image"
#include "engine/assets/BuiltinFontData.h"
#include "engine/scene/ParticleRandom.h"
#include "support/Mdl1Builder.h"
#include "support/ReferenceCounts.h"
#include "support/engine/BindingTest.h"

#include <string>

namespace {

using engine::Model;
using testing_support::BindingTest;
using testing_support::Mdl1Builder;
using testing_support::MeshBlock;
using testing_support::referenceCount;

// Runs Lua chunks against one small model file, the built-in and TrueType fonts, the asset
// processors and the particle handles, and compares returned values or error texts. The fixture
// makes the engine and writes the model before each test. Tests then look at the same objects from
// C++ through globalObject and referenceCount, so that a proxy's effect on the count shows up as
// well as its answer to Lua. Cases of one list share Lua globals and build on what earlier ones
// left, so their order matters.
const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class AssetBindingTest : public BindingTest
{
protected:
    void SetUp() override
    {
        BindingTest::SetUp();
        engine::resetParticleRandom();
        // The recording renderer as engine 2, and the model processors.
        createEngineSystems(2);
        // Lua asks for ship.fbx, yet only ship.model is written: the load ends at the file with
        // the processor's native extension, "model".
        m_files.write("ship.model", shipModel().bytes());
    }

    // lamp at the root; hull, mast and deck below it.
    static Mdl1Builder shipModel()
    {
        // The second argument is the parent's index counted from 0, with -1 for a root, so the
        // three later nodes hang below lamp. Lua counts from 1: hull, index 1 here, is getNode(2),
        // and deck is getNode(4).
        Mdl1Builder b;
        b.addLight("lamp", -1, testing_support::Mdl1Light());
        b.addMesh("hull", 0, MeshBlock::triangle(0, 0, 0, 1, 0, 0, 0, 1, 0));
        b.addMesh("mast", 0, MeshBlock::triangle(0, 0, 0, 0, 5, 0, 0, 0, 1));
        b.add("deck", 0);
        return b;
    }
};

TEST_F(AssetBindingTest, TwoLoadsAreTwoProxiesOfOneModel)
{
    ASSERT_EQ(run("a = Model.load('ship.fbx') b = Model.load('ship.fbx', false) n = a:getNode(2)"), "");
    Model* model = globalObject<Model>("a");
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(globalObject<Model>("b"), model);
    // One count for each proxy and none besides: the model lives only as long as a proxy holds it.
    EXPECT_EQ(referenceCount(model), 2);
    expectCases({
        {"two proxies", "return a ~= b, n:getName()", "true, hull"},
        // Disposing one proxy disposes the node proxies and drops its count only.
        {"dispose one", "a:dispose() return a:isDisposed(), n:isDisposed(), b:isDisposed()", "true, true, false"},
        {"the other still works", "return b:getNode(2):getName(), b:getNodeCount()", "hull, 4"},
        {"the disposed node proxy", "n:getName()", "error: object disposed"},
    });
    // The global a still names its disposed proxy, so the drop from 2 to 1 comes from dispose()
    // and not from a collection.
    EXPECT_EQ(referenceCount(model), 1);
}

TEST_F(AssetBindingTest, NodesByIndexAndName)
{
    ASSERT_EQ(run("m = Model.load('ship.fbx')"), "");
    // Valid indices run from 1 to getNodeCount(), here 4; both neighbours, 0 and 5, raise. A name
    // that is not found answers nil instead. Index and name lead to the same proxy, so scripts can
    // compare nodes with ==.
    expectCases({
        {"count", "return m:getNodeCount()", "4"},
        {"first and last", "return m:getNode(1):getName(), m:getNode(4):getName()", "lamp, deck"},
        {"index 0", "m:getNode(0)", "error: invalid node index"},
        {"past the count", "m:getNode(5)", "error: invalid node index"},
        {"the same proxy", "return m:getNode(3) == m:findNode('mast')", "true"},
        {"the root by name", "return m:findNode('lamp') == m:getNode(1)", "true"},
        {"no such name", "return m:findNode('keel')", "nil"},
        {"no file", "Model.load('none.fbx')", "error: File not found"},
        {"a scene is required", "m:instantiate(m)", "error: Scene expected"},
    });
}

TEST_F(AssetBindingTest, InstancesAreTheScenesNodes)
{
    ASSERT_EQ(run("m = Model.load('ship.fbx') s = Scene.createSimpleScene() "
                  "one = m:instantiate(s) two = m:instantiate(s)"),
              "");
    // Each instantiate adds four nodes of its own, so two make 8. Removing one root with true
    // takes its whole subtree, which leaves 4, and neither the second instance nor the model's own
    // nodes notice.
    expectCases({
        {"two roots", "return one ~= two, one:getName(), two:getName(), one ~= m:getNode(1)", "true, lamp, lamp, true"},
        {"listed in the scene", "return #s:query('all')", "8"},
        {"removed with the scene's nodes", "s:removeNode(one, true) return one:isDisposed(), two:isDisposed(), #s:query('all')",
         "true, false, 4"},
        {"the model untouched", "return m:getNodeCount(), m:getNode(1):getName(), m:getNode(1):isDisposed()",
         "4, lamp, false"},
    });
}

// A reload replaces the nodes: proxies of the old ones report "object disposed". A failed
// reload keeps the nodes and their proxies.
TEST_F(AssetBindingTest, NodeProxiesAcrossReloads)
{
    ASSERT_EQ(run("m = Model.load('ship.fbx') old = m:getNode(2)"), "");
    // The file still holds the same bytes. The notice alone makes new nodes, so old is cut off
    // even though getNode(2) is a hull again.
    core::FileResource::fileChanged("ship.fbx");
    expectCases({
        {"old proxy", "return old:isDisposed()", "true"},
        {"new nodes", "kept = m:getNode(2) return kept:getName(), kept ~= old", "hull, true"},
    });
    m_files.write("ship.model", "MDL1 broken");
    try {
        // The read error leaves fileChanged as an exception, so returning normally is the failure
        // and the empty catch is the expected path.
        core::FileResource::fileChanged("ship.fbx");
        ADD_FAILURE() << "the broken file was read";
    } catch (const core::Exception&) {
    }
    expectCases({{"after the failed reload", "return kept:isDisposed(), kept:getName()", "false, hull"}});
}

TEST_F(AssetBindingTest, Fonts)
{
    // Expected texts come from the font's own constants, so they follow the data if it changes.
    const std::string height = std::to_string(engine::kBuiltinFont0Height);
    const std::string two = std::to_string(2 * engine::kBuiltinFont0GlyphWidth);
    ASSERT_EQ(run("f = Font.create('fixedsys')"), "");
    // This path is read from the machine and not from the test's folder: the TrueType cases need
    // the font installed there.
    ASSERT_EQ(run(std::string("dejavu = '") + kDejaVu + "'"), "");
    // In '\0AB' the zero byte adds no width but does not end the string either, so the result is
    // still two glyphs. The strings behind the c_str() calls live until this whole call is over,
    // which lets the table point into them.
    expectCases({
        {"line height", "return f:getLineHeight()", height.c_str()},
        {"two glyphs", "return f:getTextWidth('AB')", two.c_str()},
        {"every byte counts", "return f:getTextWidth('\\0AB'), f:getTextWidth('')", (two + ", 0").c_str()},
        {"bearing", "return f:getMaxBearingY() >= 0", "true"},
        {"consolas", "return Font.create('consolas'):getLineHeight() > 0", "true"},
        {"capital F", "Font.create('Fixedsys')", "error: unknown built-in font"},
        {"printable", "return f:isPrintable('A')", "true"},
        {"empty", "f:isPrintable('')", "error: invalid character"},
        {"two bytes", "f:isPrintable('ab')", "error: invalid character"},
        {"not a font", "Font.getLineHeight(Material.create('m'))", "error: Font expected"},
        {"TrueType", "local a = Font.loadTrueType(dejavu, 16) local b = Font.loadTrueType(dejavu, 16, 'stroke') "
                     "return a:getLineHeight() > 0, b:getTextWidth('W') >= a:getTextWidth('W')",
         "true, true"},
        {"TrueType option", "Font.loadTrueType(dejavu, 16, 1)", "error: invalid enum"},
        {"TrueType size", "Font.loadTrueType(dejavu, 0)", "error: Invalid font size 0"},
        {"TrueType file", "Font.loadTrueType('none.ttf', 12)", "error: File not found"},
    });
    // 97 glyphs of 8 pixels need a strip 776 wide.
    core::Image strip(770, 8);
    strip.save(m_files.file("strip.png").c_str(), true);
    expectCases({{"fixed width of a wrong size", "Font.load('strip.png', 8)",
                  "error: Image size is invalid for a fixed width font"}});
}

TEST_F(AssetBindingTest, AssetProcessorsStayRegistered)
{
    // The processor is chosen by asset type and file name alone; no a.obj is ever written.
    engine::AssetProcessor* obj = engine::findAssetProcessor(engine::AssetProcessor::AssetType::Model, "a.obj");
    // Read first and not assumed to be 1, because the test is about the difference that a proxy
    // makes.
    const int registered = referenceCount(obj);
    ASSERT_EQ(run("p = AssetProcessor.find('Model', 'a.obj')"), "");
    EXPECT_EQ(globalObject<engine::AssetProcessor>("p"), obj);
    EXPECT_EQ(referenceCount(obj), registered + 1);
    // Clearing the global gives nothing back by itself; the count falls when the collector
    // finalizes the proxy.
    ASSERT_EQ(run("p = nil collectgarbage() collectgarbage()"), "");
    EXPECT_EQ(referenceCount(obj), registered) << "the registry's own count is back";
    expectCases({{"found again", "return AssetProcessor.find('Model', 'b.obj'):getNativeFileExtension()", "model"}});
}

// The engine's handles keep what the emitter and the system hold after their proxies go.
TEST_F(AssetBindingTest, EmitterAndSystemHandles)
{
    // Dropping t2 leaves the emitter as the texture's only holder, so an undisposed texture proves
    // that the emitter counts it. In the last case the script's emitter proxy is collected before
    // s:clear(), which must then still find a live emitter; reaching 'ok' is the whole check.
    expectCases({
        {"a texture", "e = ParticleEmitter.create() t = testTexture(4, 4) e:setTexture(t) "
                      "return e:getTexture() == t, e.Texture == t",
         "true, true"},
        {"released by nil", "e:setTexture(nil) return e:getTexture()", "nil"},
        {"a texture only", "e:setTexture(Material.create('m'))", "error: RenderableTexture expected"},
        {"held by the emitter", "t2 = testTexture(2, 2) e:setTexture(t2) t2 = nil collectgarbage() "
                                "return e:getTexture():isDisposed()",
         "false"},
        {"an emitter in a collected system's hands",
         "local s = ParticleSystem.create() local k = ParticleEmitter.create() k:setMaxParticles(3) "
         "s:addParticleEmitter(k) k = nil collectgarbage() s:clear() collectgarbage() return 'ok'",
         "ok"},
    });
}

} // namespace
