// Physics in the real executable on the null back end: the current engine, the bindings' own
// rules, the null answers, the shape classes and collision meshes by name.
#include "ScriptCases.h"

namespace {

// Without an engine, calls that need physics must end in a Lua error. PhysicsEngine.active reports
// the engine itself as absent, while the three creating calls report the physics engine.
TEST(PhysicsScript, BeforeTheEngine)
{
    // No EngineSystems.create has run here. Mesh.createBox works without it, as the mesh
    // distribution test shows, so the error in the third row comes from CollisionMesh.create.
    expectScriptCases("", {
        {"active", "return PhysicsEngine.active()", "error: engine not initialized"},
        {"world", "return DynamicsWorld.create()", "error: physics engine not initialized"},
        {"collision mesh", "return CollisionMesh.create(Mesh.createBox(1, 1, 1))",
         "error: physics engine not initialized"},
        {"loaded collision mesh", "return CollisionMesh.load('level.col')", "error: physics engine not initialized"},
    });
}

// The global engine keeps the created systems reachable while the rows make and drop objects. z
// prints four components because the vec values from the null back end are checked with their
// fourth one, which is 0.
const char* const kSetup = R"(
engine = EngineSystems.create({renderEngine = "gles2"})
w = DynamicsWorld.create()
sphere = CollisionShape.createSphere(1)
function z(v) return v[1] .. " " .. v[2] .. " " .. v[3] .. " " .. v[4] end
)";

// The null back end stores nothing: after setPosition(1, 2, 3) the position reads 0 0 0 0, and a
// body made with mass 1 reports 0. The argument errors below are therefore the bindings' own
// rules, applied before the back end matters.
TEST(PhysicsScript, TheNullBackEndAndTheBindingsRules)
{
    // A dynamic body needs a usable mass, and NaN has its own row because it compares false with
    // everything, so a plain test for mass <= 0 would let it through. A static body may have mass
    // 0, but the argument must still be given. enableContactReporting(2, 2, 1) fails on the 1 and
    // not on the equal groups, since the arguments are read before the groups are compared.
    expectScriptCases(kSetup, {
        {"one engine proxy", "local e = PhysicsEngine.active() return type(e), e == PhysicsEngine.active()",
         "userdata, true"},
        {"type in another case", "RigidBody.create(w, sphere, 'Dynamic', 1, 0)", "error: invalid body type"},
        {"dynamic of mass 0", "RigidBody.create(w, sphere, 'dynamic', 0, 0)", "error: invalid mass"},
        {"dynamic of mass NaN", "RigidBody.create(w, sphere, 'dynamic', 0 / 0, 0)", "error: invalid mass"},
        {"static of mass 0", "return RigidBody.create(w, sphere, 'static', 0, 0) ~= nil", "true"},
        {"mass required", "RigidBody.create(w, sphere, 'static')", "error: number expected, got no value"},
        {"no shape", "RigidBody.create(w, w, 'static', 1, 0)", "error: CollisionShape expected"},
        {"no world", "RigidBody.create(sphere, sphere, 'static', 1, 0)", "error: DynamicsWorld expected"},
        {"equal groups", "w:enableCollisions(2, 2, true)", "error: group1 must not be same as group2"},
        {"groups read first", "w:enableContactReporting(2, 2, 1)", "error: boolean expected, got number"},
        {"null answers", "local b = RigidBody.create(w, sphere, 'dynamic', 1, 0)"
                         " b:setMaterial(PhysicsMaterial.create(w)) b:setPosition(1, 2, 3)"
                         " return z(b:getPosition()), b:getMaterial(), b.Mass, w:raycastAnyShape("
                         "{pos = vec(0, 0, 0), dir = vec(0, 0, 1)}, 10), w:getContactReport()",
         "0 0 0 0, nil, 0, false, nil"},
        {"material required", "RigidBody.create(w, sphere, 'static', 1, 0):setMaterial(nil)",
         "error: PhysicsMaterial expected"},
        {"material properties", "local m = PhysicsMaterial.create(w) m.Restitution = 0.5"
                                " return m.Restitution, m:getStaticFriction()",
         "0, 0"},
        {"gravity as a vec", "w:setGravity(vec(0, -9.8, 0))", ""},
        {"gravity as numbers", "w:setGravity(0, -9.8, 0)", ""},
        {"gravity short", "w:setGravity(0, -9.8)", "error: number expected, got no value"},
        {"body flag", "RigidBody.create(w, sphere, 'static', 1, 0):setBodyFlag('disablegravity', true)",
         "error: invalid enum"},
        {"controller", "local n = Scene.createSimpleScene():addNode() local c = CharacterController.create(w, n, 1, 2)"
                       " local t = {} c:move(vec(1, 0, 0), t) c:draw()"
                       " return t.CollisionSides, t.CollisionUp, t.CollisionDown, #t, z(c:getPosition())",
         "false, false, false, 0, 0 0 0 0"},
        {"controller needs a node", "CharacterController.create(w, w, 1, 2)", "error: Node expected"},
        {"classes", "return CollisionShape.createPlane(vec(0, 1, 0), 0).type, CollisionShape.createBox(vec(1, 1, 1)).type,"
                    " sphere.type, CollisionShape.createMesh(CollisionMesh.create(Mesh.createBox(1, 1, 1))).type",
         "PlaneShape, BoxShape, SphereShape, MeshShape"},
        {"mesh for a collision mesh", "CollisionShape.createMesh(Mesh.createBox(1, 1, 1))",
         "error: CollisionMesh expected"},
        {"loaded twice", "local a = CollisionMesh.load('level.col') local b = CollisionMesh.load('level.col')"
                         " return a ~= b, a.type",
         "true, CollisionMesh"},
        {"body on a node", "local n = Scene.createSimpleScene():addNode() local b = RigidBody.create(w, sphere, 'static', 1, 0)"
                           " n:setRigidBody(b) return n:getRigidBody() == b",
         "true"},
    });
}

// Two different proxies could still share one mesh, so a ~= b doesn't prove that the file was
// loaded twice. The log line, counted over a whole run of the program, does.
TEST(PhysicsScript, EachLoadMakesAMesh)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    // No level.col is written to the folder, and both loads are still expected to succeed on the
    // null back end. sys.exit ends the program, which would otherwise go on after init.lua.
    folder.write("init.lua", R"(
        EngineSystems.create({renderEngine = "gles2"})
        local a = CollisionMesh.load("level.col")
        local b = CollisionMesh.load("level.col")
        print(a ~= b)
        sys.exit()
    )");
    ScriptRun run = folder.run();
    EXPECT_EQ(run.exitCode(), 0) << run;
    // Both output streams are joined, so the count doesn't depend on which of them the log goes
    // to.
    EXPECT_EQ(occurrences(run.out() + run.err(), "Load collision mesh level.col\n"), 2) << run;
}

} // namespace
