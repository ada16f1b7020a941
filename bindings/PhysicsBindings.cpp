// Physics: the current engine, dynamics worlds, collision meshes and shapes, rigid bodies,
// physics materials and character controllers. The bindings add three rules of their own (body
// type, mass, distinct groups); everything else is the back end's.
#include "bindings/ClassTables.h"
#include "bindings/EngineGlue.h"
#include "bindings/NodeProxies.h"
#include "engine/scene/CollisionShape.h"

#include <cstring>

namespace {

using engine::CharacterController;
using engine::CollisionMesh;
using engine::DynamicsWorld;
using engine::PhysicsMaterial;
using engine::RigidBody;

// The names scripts pass to setBodyFlag, matched by checkEnum. The null name ends the list, so new
// flags go above it.
const EnumEntry kBodyFlags[] = {
    {"DisableCollision", RigidBody::DisableCollision},
    {"DisableGravity", RigidBody::DisableGravity},
    {"FreezePosX", RigidBody::FreezePosX},
    {"FreezePosY", RigidBody::FreezePosY},
    {"FreezePosZ", RigidBody::FreezePosZ},
    {"FreezeRotX", RigidBody::FreezeRotX},
    {"FreezeRotY", RigidBody::FreezeRotY},
    {"FreezeRotZ", RigidBody::FreezeRotZ},
    {nullptr, 0},
};

// The world is argument 1 not only for its own methods but also for the functions that create
// rigid bodies, physics materials and character controllers.
DynamicsWorld* world(lua_State* L)
{
    return checkObject<DynamicsWorld>(L, 1);
}

// ---- DynamicsWorld ----

int worldCreate(lua_State* L)
{
    // The global is null until an engine is set, so it is tested before the dereference below.
    // luaL_error does not return; the return only satisfies the compiler.
    if (!engine::g_currentPhysicsEngine)
        return luaL_error(L, "physics engine not initialized");
    pushNewObject<DynamicsWorld>(L, engine::g_currentPhysicsEngine->createDynamicsWorld());
    return 1;
}

// The groups are compared once every argument is read.
template <void (DynamicsWorld::*enable)(int, int, bool)>
int enableBetweenGroups(lua_State* L)
{
    DynamicsWorld* w = world(L);
    int group1 = checkInt32(L, 2);
    int group2 = checkInt32(L, 3);
    bool on = BoolValue::check(L, 4);
    // Equal groups raise an error before the world is touched: (world, 3, 3, true) fails, (world,
    // 3, 4, true) goes on to the member function chosen by the template argument. The same rule
    // thus serves collisions and contact reporting.
    if (group1 == group2)
        return luaL_error(L, "group1 must not be same as group2");
    (w->*enable)(group1, group2, on);
    return 0;
}

// Answers only whether something was hit. The script gets one boolean, with no hit position and no
// body.
int worldRaycastAnyShape(lua_State* L)
{
    DynamicsWorld* w = world(L);
    core::Ray ray;
    checkRay(L, ray, 2);
    float maxDistance = checkFloat(L, 3);
    // -1 has all 32 bits set, so a call without a mask leaves no bit out.
    int mask = optInt32(L, 4, -1);
    lua_pushboolean(L, w->raycastAnyShape(ray, maxDistance, mask));
    return 1;
}

// The report is copied before the first push: vec is script code, which may dispose the world
// or remove the nodes meanwhile.
int worldGetContactReport(lua_State* L)
{
    // The pointer leads into the back end's own record and is read only until the three locals
    // below are filled.
    const engine::ContactReport* report = world(L)->getContactReport();
    if (!report) {
        lua_pushnil(L);
        return 1;
    }
    // A NodeRef is a weak reference: it does not keep the node alive, but it can be held across
    // script code where a raw node pointer could dangle.
    engine::NodeRef node1(report->node1);
    engine::NodeRef node2(report->node2);
    const core::Vec3 force = report->sumNormalForce;
    // The vector first: the nodes are pushed as they are once vec has run.
    lua_createtable(L, 0, 3);
    // The new table is on top of the stack, so after this push it sits at -2, the index
    // lua_setfield is given. Each setfield pops its value and leaves the table on top for the next
    // one, and finally as the return value.
    pushVec3(force, L);
    lua_setfield(L, -2, "sumNormalForce");
    pushLiveNode(L, node1);
    lua_setfield(L, -2, "node1");
    pushLiveNode(L, node2);
    lua_setfield(L, -2, "node2");
    return 1;
}

// ---- CollisionMesh ----

int collisionMeshCreate(lua_State* L)
{
    engine::Mesh* mesh = checkObject<engine::Mesh>(L, 1);
    pushNewObject<CollisionMesh>(L, CollisionMesh::create(mesh, 0));
    return 1;
}

// A new proxy on every call, also for a mesh that was registered already.
int collisionMeshLoad(lua_State* L)
{
    // luaL_checkstring also takes a number, which it turns into text in place on the stack.
    pushNewProxy<CollisionMesh>(L, CollisionMesh::load(luaL_checkstring(L, 1)));
    return 1;
}

// ---- CollisionShape ----

int shapeCreatePlane(lua_State* L)
{
    // Both arguments are read before the shape is allocated, so a bad one raises its error while
    // there is nothing to free. The normal is passed on as the script gave it; it is not
    // normalised here.
    core::Vec3 normal;
    checkVec3(L, normal, 1);
    float distance = checkFloat(L, 2);
    pushNewObject<engine::PlaneShape>(L, new engine::PlaneShape(normal, distance));
    return 1;
}

int shapeCreateBox(lua_State* L)
{
    // As for the plane, the vector is read first and allocation comes after. It reaches BoxShape
    // unchanged.
    core::Vec3 size;
    checkVec3(L, size, 1);
    pushNewObject<engine::BoxShape>(L, new engine::BoxShape(size));
    return 1;
}

int shapeCreateSphere(lua_State* L)
{
    pushNewObject<engine::SphereShape>(L, new engine::SphereShape(checkFloat(L, 1)));
    return 1;
}

// The mesh must already be a CollisionMesh, from the create or load functions above; a render mesh
// has to go through create first. The resulting shape is what rigidBodyCreate takes as its
// argument 2.
int shapeCreateMesh(lua_State* L)
{
    pushNewObject<engine::MeshShape>(L, new engine::MeshShape(checkObject<CollisionMesh>(L, 1)));
    return 1;
}

// ---- RigidBody ----

int rigidBodyCreate(lua_State* L)
{
    // These two calls only validate, and their results are dropped. They make a wrong world or
    // shape fail before the later arguments are looked at; the pointers really used are fetched
    // further down.
    world(L);
    checkObject<engine::CollisionShape>(L, 2);
    // The text belongs to Lua and stays valid while it sits at stack index 3, which covers the
    // comparisons below.
    const char* type = luaL_checkstring(L, 3);
    engine::RigidBodyDesc desc;
    // The match is exact and case-sensitive: "static" and "dynamic" are accepted, "Static" is an
    // argument error.
    if (strcmp(type, "static") == 0)
        desc.type = engine::RigidBodyDesc::Static;
    else if (strcmp(type, "dynamic") == 0)
        desc.type = engine::RigidBodyDesc::Dynamic;
    else
        return luaL_argerror(L, 3, "invalid body type");
    // A mass is required for static bodies too, but its value is tested only for dynamic ones: 0
    // passes with "static" and is refused with "dynamic".
    desc.mass = checkFloat(L, 4);
    // NaN is not greater than 0 either.
    if (desc.type == engine::RigidBodyDesc::Dynamic && !(desc.mass > 0))
        return luaL_argerror(L, 4, "invalid mass");
    desc.group = checkInt32(L, 5);
    // Argument 3 may have been a number turned into text, which allocates: fetched again.
    DynamicsWorld* w = world(L);
    // Like the world, the shape is taken from the stack again, after the last argument has been
    // read, so no pointer from before the conversion is used.
    engine::CollisionShape* shape = checkObject<engine::CollisionShape>(L, 2);
    // The descriptor is a local of this function, so its address is good only during this call.
    pushNewObject<RigidBody>(L, w->createRigidBody(shape, &desc));
    return 1;
}

// Changes one flag per call, by name. Freezing rotation entirely therefore takes three calls, with
// FreezeRotX, FreezeRotY and FreezeRotZ.
int rigidBodySetBodyFlag(lua_State* L)
{
    // Only a check, so that a wrong self is reported before a wrong flag name. As in
    // rigidBodyCreate, the pointer used is fetched after the other arguments are read.
    checkObject<RigidBody>(L, 1);
    int flag = checkEnum(kBodyFlags, 2, L);
    bool on = BoolValue::check(L, 3);
    checkObject<RigidBody>(L, 1)->setBodyFlag(flag, on);
    return 0;
}

// ---- PhysicsMaterial ----

int physicsMaterialCreate(lua_State* L)
{
    // Materials are made by a world, not with a plain new as the shapes are, so the script needs a
    // world first. A body receives the material later through setMaterial.
    pushNewObject<PhysicsMaterial>(L, world(L)->createPhysicsMaterial());
    return 1;
}

// ---- CharacterController ----

int characterControllerCreate(lua_State* L)
{
    DynamicsWorld* w = world(L);
    // The node is a required argument here, read right after the world that makes the controller.
    engine::Node* node = checkObject<engine::Node>(L, 2);
    float a = checkFloat(L, 3);
    float b = checkFloat(L, 4);
    pushNewObject<CharacterController>(L, w->createCharacterController(node, a, b));
    return 1;
}

int characterControllerDraw(lua_State* L)
{
    checkObject<CharacterController>(L, 1)->draw();
    return 0;
}

// One contact as the binding keeps it while it pushes: the node by weak reference.
struct ContactCopy
{
    engine::NodeRef node;
    core::Vec3 position;
    core::Vec3 normal;
};

// Every move gets a fresh record, so a back end that writes nothing reports nothing, and the
// count is clamped to the contact array whatever a back end wrote. The record is copied before
// the first push: vec may dispose the controller or remove the nodes meanwhile.
int characterControllerMove(lua_State* L)
{
    CharacterController* controller = checkObject<CharacterController>(L, 1);
    core::Vec3 displacement;
    checkVec3(L, displacement, 2);
    // Anything but a table counts as no result wanted: the controller still moves, but the back
    // end gets a null record and the script gets nothing back.
    if (!lua_istable(L, 3)) {
        controller->move(displacement, nullptr);
        return 0;
    }
    // A compile-time constant, which lets the copies live in a fixed array on the stack.
    const int kMax = engine::CharacterMoveResult::kMaxContacts;
    ContactCopy contacts[kMax];
    // Declared outside the block because they must outlive the record, whose life ends with it.
    bool sides, up, down;
    int count;
    {
        engine::CharacterMoveResult result;
        controller->move(displacement, &result);
        sides = result.collisionSides;
        up = result.collisionUp;
        down = result.collisionDown;
        // A count of -1 becomes 0, and kMax + 3 becomes kMax. The loops below index both arrays by
        // this count, so without the clamp a bad value would read and write past their ends.
        count = result.contactCount < 0 ? 0 : result.contactCount > kMax ? kMax : result.contactCount;
        for (int i = 0; i < count; ++i) {
            // Only the first count entries are copied; the rest of the local array is never read.
            contacts[i].node = result.contacts[i].node;
            contacts[i].position = result.contacts[i].position;
            contacts[i].normal = result.contacts[i].normal;
        }
    }
    // Results go into the caller's own table at index 3 and the function returns no values. The
    // index is absolute, so values pushed on top do not shift it.
    lua_pushboolean(L, sides);
    lua_setfield(L, 3, "CollisionSides");
    lua_pushboolean(L, up);
    lua_setfield(L, 3, "CollisionUp");
    lua_pushboolean(L, down);
    lua_setfield(L, 3, "CollisionDown");
    for (int i = 0; i < count; ++i) {
        // A new table for each contact, so the entries do not share one that the next pass would
        // overwrite.
        lua_createtable(L, 0, 3);
        pushVec3(contacts[i].position, L);
        lua_setfield(L, -2, "position");
        pushVec3(contacts[i].normal, L);
        lua_setfield(L, -2, "normal");
        // After the vectors, which may have removed the node.
        pushLiveNode(L, contacts[i].node);
        lua_setfield(L, -2, "node");
        // Lua lists start at 1: contacts[0] is stored under key 1, contacts[1] under key 2. The
        // call also pops the contact table, so each pass leaves the stack as it found it.
        lua_rawseti(L, 3, i + 1);
    }
    return 0;
}

} // namespace

// The template takes the address of the global, not its value, so a call sees the engine that is
// current at that moment and not the one at start-up.
const luaL_Reg kPhysicsEngineFunctions[] = {
    {"active", guarded<pushActive<engine::PhysicsEngine, &engine::g_currentPhysicsEngine>>},
    {nullptr, nullptr},
};
// The + 1 is the null entry that ends the list. Adding or removing a function without changing the
// number stops the build.
static_assert(sizeof(kPhysicsEngineFunctions) / sizeof(kPhysicsEngineFunctions[0]) == 1 + 1, "PhysicsEngine has 1 entry");

// Gravity needs no rule of its own and goes through callSetter; the two group functions are
// instances of one template that differ only in the member called.
const luaL_Reg kDynamicsWorldFunctions[] = {
    {"create", guarded<worldCreate>},
    {"setGravity", guarded<callSetter<Vec3Value, &DynamicsWorld::setGravity>>},
    {"enableCollisions", guarded<enableBetweenGroups<&DynamicsWorld::enableCollisions>>},
    {"enableContactReporting", guarded<enableBetweenGroups<&DynamicsWorld::enableContactReporting>>},
    {"raycastAnyShape", guarded<worldRaycastAnyShape>},
    {"getContactReport", guarded<worldGetContactReport>},
    {nullptr, nullptr},
};
static_assert(sizeof(kDynamicsWorldFunctions) / sizeof(kDynamicsWorldFunctions[0]) == 6 + 1, "DynamicsWorld has 6 entries");

const luaL_Reg kCollisionMeshFunctions[] = {
    {"create", guarded<collisionMeshCreate>},
    {"load", guarded<collisionMeshLoad>},
    {nullptr, nullptr},
};
static_assert(sizeof(kCollisionMeshFunctions) / sizeof(kCollisionMeshFunctions[0]) == 2 + 1, "CollisionMesh has 2 entries");

const luaL_Reg kCollisionShapeFunctions[] = {
    {"createPlane", guarded<shapeCreatePlane>},
    {"createBox", guarded<shapeCreateBox>},
    {"createSphere", guarded<shapeCreateSphere>},
    {"createMesh", guarded<shapeCreateMesh>},
    {nullptr, nullptr},
};
static_assert(sizeof(kCollisionShapeFunctions) / sizeof(kCollisionShapeFunctions[0]) == 4 + 1, "CollisionShape has 4 entries");

// Only create and setBodyFlag are written by hand; the others pair a value type, which converts
// the argument or result, with a member of RigidBody. The test for a positive mass is part of
// create alone: setMass hands its number on to the body.
const luaL_Reg kRigidBodyFunctions[] = {
    {"create", guarded<rigidBodyCreate>},
    {"setMaterial", guarded<callSetter<ObjectValue<PhysicsMaterial>, &RigidBody::setMaterial>>},
    {"setMass", guarded<callSetter<FloatValue, &RigidBody::setMass>>},
    {"setCenterOfMassOffset", guarded<callSetter<Vec3Value, &RigidBody::setCenterOfMassOffset>>},
    {"setBodyFlag", guarded<rigidBodySetBodyFlag>},
    {"setPosition", guarded<callSetter<Vec3Value, &RigidBody::setPosition>>},
    {"setLinearVelocity", guarded<callSetter<Vec3Value, &RigidBody::setLinearVelocity>>},
    {"setAngularVelocity", guarded<callSetter<Vec3Value, &RigidBody::setAngularVelocity>>},
    {"setLinearDamping", guarded<callSetter<FloatValue, &RigidBody::setLinearDamping>>},
    {"setAngularDamping", guarded<callSetter<FloatValue, &RigidBody::setAngularDamping>>},
    {"getMaterial", guarded<callGetter<HandleValue<PhysicsMaterial>, &RigidBody::getMaterial>>},
    {"getMass", guarded<callGetter<FloatValue, &RigidBody::getMass>>},
    {"getPosition", guarded<callGetter<Vec3Value, &RigidBody::getPosition>>},
    {"getLinearVelocity", guarded<callGetter<Vec3Value, &RigidBody::getLinearVelocity>>},
    {"getAngularVelocity", guarded<callGetter<Vec3Value, &RigidBody::getAngularVelocity>>},
    {"getLinearDamping", guarded<callGetter<FloatValue, &RigidBody::getLinearDamping>>},
    {"getAngularDamping", guarded<callGetter<FloatValue, &RigidBody::getAngularDamping>>},
    {"addForce", guarded<callSetter<Vec3Value, &RigidBody::addForce>>},
    {"addVelocity", guarded<callSetter<Vec3Value, &RigidBody::addVelocity>>},
    {nullptr, nullptr},
};
static_assert(sizeof(kRigidBodyFunctions) / sizeof(kRigidBodyFunctions[0]) == 19 + 1, "RigidBody has 19 entries");

// Each name has both a set and a get entry in the table above. The centre of mass offset and the
// body flags have no getter and are not listed. The list ends with a null pointer.
const char* kRigidBodyProperties[] = {
    "Material", "Mass", "Position", "LinearVelocity", "AngularVelocity", "LinearDamping", "AngularDamping", nullptr,
};

const luaL_Reg kPhysicsMaterialFunctions[] = {
    {"create", guarded<physicsMaterialCreate>},
    {"setRestitution", guarded<callSetter<FloatValue, &PhysicsMaterial::setRestitution>>},
    {"setStaticFriction", guarded<callSetter<FloatValue, &PhysicsMaterial::setStaticFriction>>},
    {"setDynamicFriction", guarded<callSetter<FloatValue, &PhysicsMaterial::setDynamicFriction>>},
    {"getRestitution", guarded<callGetter<FloatValue, &PhysicsMaterial::getRestitution>>},
    {"getStaticFriction", guarded<callGetter<FloatValue, &PhysicsMaterial::getStaticFriction>>},
    {"getDynamicFriction", guarded<callGetter<FloatValue, &PhysicsMaterial::getDynamicFriction>>},
    {nullptr, nullptr},
};
static_assert(sizeof(kPhysicsMaterialFunctions) / sizeof(kPhysicsMaterialFunctions[0]) == 7 + 1, "PhysicsMaterial has 7 entries");

// The three values that have a setter and a getter above, again ended by a null pointer.
const char* kPhysicsMaterialProperties[] = {"Restitution", "StaticFriction", "DynamicFriction", nullptr};

// Position is a plain pair of accessors; move is written by hand because of its optional result
// table.
const luaL_Reg kCharacterControllerFunctions[] = {
    {"create", guarded<characterControllerCreate>},
    {"setPosition", guarded<callSetter<Vec3Value, &CharacterController::setPosition>>},
    {"getPosition", guarded<callGetter<Vec3Value, &CharacterController::getPosition>>},
    {"move", guarded<characterControllerMove>},
    {"draw", guarded<characterControllerDraw>},
    {nullptr, nullptr},
};
static_assert(sizeof(kCharacterControllerFunctions) / sizeof(kCharacterControllerFunctions[0]) == 5 + 1, "CharacterController has 5 entries");
