// Physics from Lua on recording test objects: what reaches the back end, the results it gives,
// the move record and the contact report copied before script code runs, and the collision
// mesh that a mesh shape holds.
#include "engine/scene/CollisionShape.h"
#include "engine/scene/PhysicsEngineNull.h"
#include "support/Strings.h"
#include "support/engine/BindingTest.h"

namespace {

using testing_support::BindingTest;
using testing_support::number;

// Components are joined without spaces while arguments are separated by a comma and a space, so a
// recorded call such as raycastAnyShape(1,2,3, 0,0,1, 50, -1) shows where one argument ends.
std::string vec3(const core::Vec3& v)
{
    return number(v.x) + "," + number(v.y) + "," + number(v.z);
}

// What the recording objects were called with, in order, and what they answer.
struct PhysicsScript
{
    // Filled by record and emptied by the fixture's calls().
    std::vector<std::string> calls;
    bool raycastAnswer = false;
    bool hasReport = false;
    engine::ContactReport report;
    // Copied whole into the binding's record by RecordingController::move, after which
    // reportedContacts replaces its contactCount.
    engine::CharacterMoveResult move;
    // Written into the record as it is, past the contact array or below 0 included.
    int reportedContacts = 0;
};

// The bindings create bodies and controllers through the world, with no way to pass them the
// fixture, so they reach its script through this pointer. It is set in SetUp and must be valid
// whenever a recording method runs, as record doesn't check it.
PhysicsScript* g_script = nullptr;

void record(const std::string& call)
{
    g_script->calls.push_back(call);
}

// Methods not overridden here keep the behaviour of the null body, so a test that needs another
// call in the log has to add an override.
class RecordingBody : public engine::RigidBodyNull
{
public:
    void setBodyFlag(int flag, bool on) override
    {
        record("setBodyFlag(" + std::to_string(flag) + (on ? ", true)" : ", false)"));
    }
    void setPosition(const core::Vec3& v) override { record("setPosition(" + vec3(v) + ")"); }
    void addForce(const core::Vec3& v) override { record("addForce(" + vec3(v) + ")"); }
    void setMass(float mass) override { record("setMass(" + number(mass) + ")"); }
    // Three different values, so that swapped components would show. The script must see them as
    // 1, 2, 3 with a fourth component of 0.
    core::Vec3 getLinearVelocity() override { return core::Vec3(1, 2, 3); }
};

// Plays a back end that fills the move record, including contact counts outside the array, to test
// what the binding does with them.
class RecordingController : public engine::CharacterControllerNull
{
public:
    void move(const core::Vec3& displacement, engine::CharacterMoveResult* result) override
    {
        // The log tells whether the binding passed a record: c:move(d) without a table must arrive
        // as none, and with a table as record.
        record("move(" + vec3(displacement) + (result ? ", record)" : ", none)"));
        if (!result)
            return;
        // What the binding handed in must be fresh.
        if (result->collisionSides || result->collisionUp || result->collisionDown || result->contactCount != 0)
            record("stale record");
        *result = g_script->move;
        // Must follow the copy above, which would otherwise overwrite the count with the one in
        // move.
        result->contactCount = g_script->reportedContacts;
    }
};

// Records the world calls and makes recording bodies and controllers. It keeps no pointer to what
// it creates, so ownership passes to the caller.
class RecordingWorld : public engine::DynamicsWorldNull
{
public:
    engine::RigidBody* createRigidBody(const engine::CollisionShape* shape, const engine::RigidBodyDesc* desc) override
    {
        // Type values are logged as plain integers: a sphere shape is 2 and a dynamic body is 1,
        // so RigidBody.create(w, sphere, 'dynamic', 2.5, 7) gives createRigidBody(2, 1, 2.5, 7).
        record("createRigidBody(" + std::to_string(shape->type) + ", " + std::to_string(desc->type) + ", " +
               number(desc->mass) + ", " + std::to_string(desc->group) + ")");
        return new RecordingBody;
    }
    engine::CharacterController* createCharacterController(engine::Node* node, float a, float b) override
    {
        record("createCharacterController(" + std::string(node ? node->getName() : "null") + ", " +
               number(a) + ", " + number(b) + ")");
        return new RecordingController;
    }
    void setGravity(const core::Vec3& v) override { record("setGravity(" + vec3(v) + ")"); }
    void enableCollisions(int g1, int g2, bool on) override
    {
        record("enableCollisions(" + std::to_string(g1) + ", " + std::to_string(g2) + (on ? ", true)" : ", false)"));
    }
    bool raycastAnyShape(const core::Ray& ray, float distance, int mask) override
    {
        record("raycastAnyShape(" + vec3(ray.origin) + ", " + vec3(ray.direction) + ", " + number(distance) + ", " +
               std::to_string(mask) + ")");
        return g_script->raycastAnswer;
    }
    // The pointer leads into this world and dangles once the world is deleted.
    // HostileVecWhileResultsArePushed depends on that: a binding that went on reading through it
    // after the script disposed the world would read freed memory.
    const engine::ContactReport* getContactReport() override { return g_script->hasReport ? &m_report : nullptr; }

    // The world's own copy, freed with the world.
    engine::ContactReport m_report;
};

class PhysicsBindingTest : public BindingTest
{
protected:
    void SetUp() override
    {
        // The base goes first because the lines below need its Lua state L.
        BindingTest::SetUp();
        g_script = &m_script;
        // The fixture travels as an upvalue of the closure, since a lua_CFunction has no other
        // link to the object it serves.
        lua_pushlightuserdata(L, this);
        lua_pushcclosure(L, testWorld, 1);
        lua_setglobal(L, "testWorld");
        lua_pushlightuserdata(L, this);
        lua_pushcclosure(L, testRemoveNode, 1);
        lua_setglobal(L, "testRemoveNode");
        // Tests create collision shapes, meshes and controllers from Lua, so the engine must exist
        // before their bodies run; a failure here stops the test at once.
        ASSERT_EQ(run("engine = EngineSystems.create()"), "");
    }

    void TearDown() override
    {
        // The base is torn down while g_script is still set, so recording objects that live until
        // then can still record.
        BindingTest::TearDown();
        g_script = nullptr;
    }

    // testWorld(): a recording world whose report is the script's.
    static int testWorld(lua_State* L)
    {
        RecordingWorld* world = new RecordingWorld;
        // The report is copied when the world is made, so a test has to fill m_script.report
        // before it calls testWorld(); later changes don't reach that world.
        world->m_report = g_script->report;
        pushNewObject<engine::DynamicsWorld>(L, world);
        return 1;
    }

    // testRemoveNode(name): removes the node of the C++-owned scene and its subtree.
    static int testRemoveNode(lua_State* L)
    {
        BindingTest* self = static_cast<BindingTest*>(lua_touserdata(L, lua_upvalueindex(1)));
        engine::Node* node = static_cast<PhysicsBindingTest*>(self)->node(luaL_checkstring(L, 1));
        node->getScene()->removeNode(node, true);
        return 0;
    }

    // Returns the log as one string and empties it, so each check sees the calls made since the
    // previous one. Two calls a and b give "a; b; ".
    std::string calls()
    {
        std::string out;
        for (const std::string& call : m_script.calls)
            out += call + "; ";
        m_script.calls.clear();
        return out;
    }

    PhysicsScript m_script;
};

TEST_F(PhysicsBindingTest, ArgumentsReachTheBackEnd)
{
    // The null world answers false, so true in the rows below shows that the back end's own answer
    // reaches the script.
    m_script.raycastAnswer = true;
    ASSERT_EQ(run("w = testWorld() b = RigidBody.create(w, CollisionShape.createSphere(1), 'dynamic', 2.5, 7)"
                  " c = CharacterController.create(w, testNode('hero'), 0.5, 1.75)"),
              "");
    // Reading the log here also clears the creation calls, which would otherwise turn up in the
    // first row.
    EXPECT_EQ(calls(), "createRigidBody(2, 1, 2.5, 7); createCharacterController(hero, 0.5, 1.75); ");
    struct Row
    {
        const char* chunk;
        const char* results;
        const char* calls;
    };
    // The third argument of raycastAnyShape is optional: left out it arrives as -1, given as 6 it
    // arrives as 6. Body flags arrive as single bits, from DisableCollision as 1 and
    // DisableGravity as 2 up to FreezeRotZ as 128. Rows that expect an error have an empty call
    // list, because a refused argument must not reach the back end.
    const Row rows[] = {
        {"w:setGravity(vec(0, -9.8, 0))", "", "setGravity(0,-9.8,0); "},
        {"w:setGravity(1, 2, 3)", "", "setGravity(1,2,3); "},
        {"w:enableCollisions(1, 2, false)", "", "enableCollisions(1, 2, false); "},
        {"return w:raycastAnyShape({pos = vec(1, 2, 3), dir = vec(0, 0, 1)}, 50)", "true",
         "raycastAnyShape(1,2,3, 0,0,1, 50, -1); "},
        {"return w:raycastAnyShape({pos = vec(), dir = vec()}, 5, 6)", "true", "raycastAnyShape(0,0,0, 0,0,0, 5, 6); "},
        {"b:setBodyFlag('DisableCollision', true) b:setBodyFlag('FreezeRotZ', false)", "",
         "setBodyFlag(1, true); setBodyFlag(128, false); "},
        {"b:setBodyFlag('FreezePosX', true) b:setBodyFlag('DisableGravity', true) b:setBodyFlag('FreezeRotX', true)",
         "", "setBodyFlag(4, true); setBodyFlag(2, true); setBodyFlag(32, true); "},
        {"b:setBodyFlag('FreezePosY', true) b:setBodyFlag('FreezePosZ', true) b:setBodyFlag('FreezeRotY', true)",
         "", "setBodyFlag(8, true); setBodyFlag(16, true); setBodyFlag(64, true); "},
        {"b:setPosition(vec(1, 2, 3)) b:setPosition(4, 5, 6) b:addForce(7, 8, 9)", "",
         "setPosition(1,2,3); setPosition(4,5,6); addForce(7,8,9); "},
        {"b.Mass = 3", "", "setMass(3); "},
        {"local v = b.LinearVelocity return v[1], v[2], v[3], v[4]", "1, 2, 3, 0", ""},
        {"c:move(vec(1, 0, 0))", "", "move(1,0,0, none); "},
        {"b:setBodyFlag('freezeposx', true)", "error: invalid enum", ""},
        {"b:setBodyFlag('FreezePosX', 1)", "error: boolean expected, got number", ""},
        {"w:enableContactReporting(3, 3, true)", "error: group1 must not be same as group2", ""},
        {"w:raycastAnyShape(5, 5)", "error: ray expected, got number", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.chunk);
        std::string got = evaluate(row.chunk);
        std::string expected = row.results;
        // The first 7 characters are the "error: " prefix. The rest is searched for anywhere in
        // the result, as a Lua message may carry a position in front; results without an error
        // must match exactly.
        if (expected.compare(0, 7, "error: ") == 0)
            EXPECT_NE(got.find(expected.substr(7)), std::string::npos) << got;
        else
            EXPECT_EQ(got, expected);
        // Checked for error rows too, which also empties the log before the next row.
        EXPECT_EQ(calls(), row.calls);
    }
}

TEST_F(PhysicsBindingTest, MoveResultsAreClampedAndCopied)
{
    engine::Node* a = node("a");
    m_script.move.collisionSides = true;
    m_script.move.collisionDown = true;
    // The whole array is filled, with the index as x, so an entry shows where it came from: t[32]
    // in Lua is contacts[31] and must have x 31. Just the first contact has a node; the others
    // must come out as nil.
    for (int i = 0; i < engine::CharacterMoveResult::kMaxContacts; ++i) {
        m_script.move.contacts[i].node = i == 0 ? a : nullptr;
        m_script.move.contacts[i].position = core::Vec3(float(i), 0, 0);
        m_script.move.contacts[i].normal = core::Vec3(0, 1, 0);
    }
    // More than the array holds. The binding must stop at 32 entries, since going on to 40 would
    // read past the end of contacts.
    m_script.reportedContacts = 40;
    ASSERT_EQ(run("w = testWorld() a = testNode('a') c = CharacterController.create(w, a, 1, 2)"), "");
    expectCases({
        {"flags and 32 contacts", "local t = {} c:move(vec(0, 0, 1), t)"
                                  " return t.CollisionSides, t.CollisionUp, t.CollisionDown, #t, t[32].position[1],"
                                  " t[1].node == a, t[2].node, t[1].normal[2], t[33]",
         "true, false, true, 32, 31, true, nil, 1, nil"},
        {"entries beyond are left", "local t = {[33] = 'kept'} c:move(vec(), t) return t[33]", "kept"},
    });
    // A count below 0 must give an empty list, yet the flags are still copied, so CollisionSides
    // stays true.
    m_script.reportedContacts = -5;
    expectCases({{"a negative count is none", "local t = {} c:move(vec(), t) return #t, t.CollisionSides", "0, true"}});
    // The log was not read since the test began, so this covers the three moves together: a record
    // reused from an earlier move would still hold its flags or count.
    EXPECT_EQ(calls().find("stale record"), std::string::npos);
}

// Script code run by vec disposes the controller and the world and removes the nodes: what is
// pushed comes from the binding's own copies.
TEST_F(PhysicsBindingTest, HostileVecWhileResultsArePushed)
{
    m_script.hasReport = true;
    // The report is filled before testWorld() runs below, because the world takes its copy at that
    // moment.
    m_script.report.node1 = node("n1");
    m_script.report.node2 = node("n2");
    m_script.report.sumNormalForce = core::Vec3(4, 5, 6);
    m_script.move.contactCount = 0;
    m_script.reportedContacts = 2;
    m_script.move.contacts[0].node = node("m1");
    m_script.move.contacts[1].node = node("m2");
    m_script.move.contacts[1].position = core::Vec3(7, 8, 9);
    // Replacing __call on the metatable of vec makes the hostile code run whenever a vec is built
    // by calling vec. It disposes the world and controller on the first such call, then sets w to
    // nil so that later calls skip this, and removes the nodes before returning a real vec.
    ASSERT_EQ(run("w = testWorld() c = CharacterController.create(w, testNode('ctl'), 1, 2)"
                  " local mt = getmetatable(vec) realCall = mt.__call"
                  " function hostile(...)"
                  "   if w then w:dispose() c:dispose() w = nil c = nil collectgarbage() end"
                  "   testRemoveNode('n1') testRemoveNode('n2') testRemoveNode('m1') testRemoveNode('m2')"
                  "   return realCall(...)"
                  " end"
                  " function setHostile(on) getmetatable(vec).__call = on and hostile or realCall end"),
              "");
    // The local world keeps the userdata reachable after the global is cleared. The final nil for
    // w proves that the hostile code ran during the call; the forces 4 and 6 must then come from
    // the binding's copy, and the removed nodes must read as nil.
    expectCases({
        {"report", "local world = w setHostile(true) local r = world:getContactReport() setHostile(false)"
                   " return r.node1, r.node2, r.sumNormalForce[1], r.sumNormalForce[3], w",
         "nil, nil, 4, 6, nil"},
    });
    // The report case disposed the first pair. Setting w again also rearms the hostile function,
    // which disposes objects only while w is set.
    ASSERT_EQ(run("w = testWorld() c = CharacterController.create(w, testNode('ctl2'), 1, 2)"), "");
    // The hostile code has removed m1 and m2, so the contacts need live nodes again before the
    // next move.
    m_script.move.contacts[0].node = node("m1");
    m_script.move.contacts[1].node = node("m2");
    // d is built before setHostile(true), so the hostile code first runs once the move itself
    // builds vecs. Both entries must survive it: t[2].position[3] is 9 from the contact at (7, 8,
    // 9), while both nodes are nil.
    expectCases({
        {"move", "local controller, t, d = c, {}, vec(1, 2, 3) setHostile(true) controller:move(d, t)"
                 " setHostile(false) return #t, t[1].node, t[2].node, t[2].position[3], t.CollisionUp",
         "2, nil, nil, 9, false"},
    });
}

TEST_F(PhysicsBindingTest, AMeshShapeHoldsItsMesh)
{
    // Later checks compare with this starting size, so meshes that already exist don't matter.
    const int meshes = engine::g_collisionMeshes.size();
    // The mesh proxy has no variable of its own, so after two collections its userdata is gone and
    // the shape alone can keep the mesh alive.
    ASSERT_EQ(run("s = CollisionShape.createMesh(CollisionMesh.create(Mesh.createBox(1, 1, 1))) collectgarbage()"
                  " collectgarbage()"),
              "");
    engine::MeshShape* shape = globalObject<engine::MeshShape>("s");
    ASSERT_NE(shape, nullptr);
    ASSERT_EQ(engine::g_collisionMeshes.size(), meshes + 1);
    // Counts are looked up by the object's address. A count of 1 means the shape holds the last
    // reference; 2 would mean that the collected proxy had left one behind.
    int* count = core::g_referenceCounts.find(reinterpret_cast<uintptr_t>(shape->mesh.get()));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(*count, 1);
    expectCases({{"classes", "return s.type, CollisionShape.createPlane(vec(0, 1, 0), 2).type,"
                             " CollisionShape.createBox(vec(1, 2, 3)).type, CollisionShape.createSphere(1).type",
                  "MeshShape, PlaneShape, BoxShape, SphereShape"}});
    // Dropping the shape must release the mesh as well, which brings the list back to its starting
    // size.
    ASSERT_EQ(run("s = nil collectgarbage() collectgarbage()"), "");
    EXPECT_EQ(engine::g_collisionMeshes.size(), meshes);
}

} // namespace
