// Scene and Node: scenes with their node lists and spatial queries, the shortcuts that make a
// node with a mesh or a light, and every node operation (hierarchy, transforms, components).
//
// Nodes are borrowed: any allocation (a push, a text converted from a number) may run finalisers
// that remove nodes or dispose scenes. So every binding checks its arguments first, fetches its
// objects again after the last step that may allocate, and copies native values before it
// pushes. Results of several nodes are taken as NodeRefs first and skip what died meanwhile.
#include "bindings/ClassTables.h"
#include "bindings/EngineGlue.h"
#include "bindings/NodeProxies.h"

#include <cmath>

namespace {

using engine::LightEntity;
using engine::MeshEntity;
using engine::Node;
using engine::NodeRef;
using engine::Scene;

const EnumEntry kRotationOrders[] = {
    {"xyz", 0}, {"xzy", 1}, {"yxz", 2}, {"yzx", 3}, {"zxy", 4}, {"zyx", 5}, {nullptr, 0},
};

enum Selector
{
    Position,
    RotationX,
    RotationY,
    RotationZ,
    WorldPosition,
    WorldRotationX,
    WorldRotationY,
    WorldRotationZ,
};

const EnumEntry kSelectors[] = {
    {"position", Position},
    {"rotation_x", RotationX},
    {"rotation_y", RotationY},
    {"rotation_z", RotationZ},
    {"world_position", WorldPosition},
    {"world_rotation_x", WorldRotationX},
    {"world_rotation_y", WorldRotationY},
    {"world_rotation_z", WorldRotationZ},
    {nullptr, 0},
};

enum QueryType
{
    QueryAll,
    QueryBox,
    QuerySphere,
    QueryRay,
};

const EnumEntry kQueryTypes[] = {
    {"all", QueryAll}, {"box", QueryBox}, {"sphere", QuerySphere}, {"ray", QueryRay}, {nullptr, 0},
};

Scene* scene(lua_State* L)
{
    return checkObject<Scene>(L, 1);
}

Node* node(lua_State* L)
{
    return checkObject<Node>(L, 1);
}

// The 4x4 forms of the scripts' mat values.
core::Mat4 mat4Of(const core::Mat3& rotation)
{
    return core::Mat4(core::Mat4x3(rotation, core::Vec3(0, 0, 0)));
}

core::Mat4 mat4Of(const core::Mat4x3& transform)
{
    return core::Mat4(transform);
}

// A new array of the live nodes among refs, from index 1 without holes.
void pushNodeArray(lua_State* L, const core::Array<NodeRef>& refs)
{
    lua_createtable(L, refs.size(), 0);
    int n = 0;
    for (const NodeRef& ref : refs) {
        if (!pushLiveNode(L, ref)) {
            lua_pop(L, 1);
            continue;
        }
        lua_rawseti(L, -2, ++n);
    }
}

// ---- Scene ----

int createSimpleScene(lua_State* L)
{
    pushNewObject<Scene>(L, Scene::createSimpleScene());
    return 1;
}

int createQuadTreeScene(lua_State* L)
{
    float size = checkFloat(L, 1);
    int32_t levels = checkInt32(L, 2);
    pushNewObject<Scene>(L, Scene::createQuadTreeScene(size, levels));
    return 1;
}

int addNode(lua_State* L)
{
    NodeRef added = scene(L)->addNode();
    pushLiveNode(L, added);
    return 1;
}

// A node of another scene is refused; the engine's removal destroys the scene's own nodes and
// lets go of the others (cameras, model nodes), and only the destroyed ones lose their proxies.
int removeNode(lua_State* L)
{
    Scene* s = scene(L);
    Node* n = checkObject<Node>(L, 2);
    bool recursive = false;
    if (!lua_isnone(L, 3))
        recursive = BoolValue::check(L, 3);
    if (n->getScene() != s)
        return luaL_error(L, "node does not belong to the scene");
    s->removeNode(n, recursive);
    return 0;
}

int sceneFindNode(lua_State* L)
{
    scene(L);
    const char* name = luaL_checkstring(L, 2);
    NodeRef found = scene(L)->findNode(name);
    pushLiveNode(L, found);
    return 1;
}

// The engine's query runs into a list of this call, so a query made by a finaliser during the
// pushes has its own.
int query(lua_State* L)
{
    scene(L);
    int type = checkEnum(kQueryTypes, 2, L, "invalid query type");
    core::Box box;
    core::Sphere sphere;
    core::Ray ray;
    if (type == QueryBox)
        checkBox(L, box, 3);
    else if (type == QuerySphere)
        checkSphere(L, sphere, 3);
    else if (type == QueryRay)
        checkRay(L, ray, 3);

    Scene* s = scene(L);
    core::Array<NodeRef> found;
    if (type == QueryAll) {
        found.reserve(s->getNodeCount());
        for (int i = 0; i < s->getNodeCount(); ++i)
            found.push_back(NodeRef(s->getNode(i)));
    } else {
        core::Array<engine::RenderEntity*> entities;
        entities.reserve(2048);
        if (type == QueryBox)
            s->queryBox(box, entities);
        else if (type == QuerySphere)
            s->querySphere(sphere, entities);
        else
            s->queryRay(ray, entities);
        found.reserve(entities.size());
        for (engine::RenderEntity* entity : entities) {
            if (entity->getNode())
                found.push_back(NodeRef(entity->getNode()));
        }
    }
    pushNodeArray(L, found);
    return 1;
}

// A Mesh becomes a renderable mesh of the current renderer; any other value, nil included, gives
// an entity without a mesh.
int createMesh(lua_State* L)
{
    scene(L);
    core::SharedPtr<engine::RenderableMesh> mesh;
    if (engine::Mesh* source = toObject<engine::Mesh>(L, 2)) {
        mesh = renderableMeshOf(L, source);
    } else {
        mesh = toObject<engine::RenderableMesh>(L, 2);
    }
    core::SharedPtr<MeshEntity> entity(new MeshEntity(mesh.get()));
    NodeRef added = scene(L)->addNode();
    added->setRenderEntity(entity.get());
    pushLiveNode(L, added);
    return 1;
}

// Turns +Z along the direction; a direction without a length (or not finite) leaves the node
// unrotated.
void pointAlong(Node* n, const core::Vec3& direction)
{
    float length = direction.length();
    if (!(length > 0) || !std::isfinite(length))
        return;
    n->lookAt(direction * (1.0f / length));
}

int createLight(lua_State* L)
{
    scene(L);
    int32_t type = checkEnum(kLightTypes, 2, L);
    core::Vec3 color;
    checkVec3(L, color, 3);
    core::Vec3 vector(0, 0, 0);
    float range = 1;
    float angle = 0;
    if (type != LightEntity::Ambient)
        checkVec3(L, vector, 4);
    if (type == LightEntity::Point || type == LightEntity::Spot)
        range = checkFloat(L, 5);
    if (type == LightEntity::Spot)
        angle = checkFloat(L, 6);

    core::SharedPtr<LightEntity> light(new LightEntity(type));
    light->m_lightColor = color;
    if (type == LightEntity::Ambient) {
        light->m_lightColor2 = color;
        light->m_lightColor3 = color;
    }
    NodeRef added = scene(L)->addNode();
    added->setRenderEntity(light.get());
    if (type == LightEntity::Directional || type == LightEntity::Spot)
        pointAlong(added.get(), vector);
    if (type == LightEntity::Point)
        added->setPosition(vector);
    if (type == LightEntity::Point || type == LightEntity::Spot)
        light->setLightRange(range);
    if (type == LightEntity::Spot)
        light->setSpotAngle(angle);
    pushLiveNode(L, added);
    return 1;
}

// The borrowing proxies of the listed nodes, before the scene's own. A listed camera keeps its
// counted proxy: deleting the scene only detaches it.
void disposeSceneNodes(lua_State* L, Scene* s)
{
    for (int i = 0; i < s->getNodeCount(); ++i)
        disposeBorrowedNodeProxy(L, s->getNode(i));
}

// ---- Node ----

// Returns the binding's last argument.
int lastArgument(lua_State* L, int top)
{
    lua_settop(L, top);
    return 1;
}

// nil raises the engine's own refusal.
int addTo(lua_State* L)
{
    int top = lua_gettop(L);
    Node* n = node(L);
    Node* parent = checkObjectOrNil<Node>(L, 2);
    n->addTo(parent);
    return lastArgument(L, top);
}

int remove(lua_State* L)
{
    int top = lua_gettop(L);
    node(L)->remove();
    return lastArgument(L, top);
}

int getParent(lua_State* L)
{
    NodeRef parent = node(L)->getParent();
    pushLiveNode(L, parent);
    return 1;
}

int getChildren(lua_State* L)
{
    core::Array<NodeRef> children;
    for (Node* child = node(L)->getFirstChild(); child; child = child->getNextSibling())
        children.push_back(NodeRef(child));
    pushNodeArray(L, children);
    return 1;
}

int nodeFindNode(lua_State* L)
{
    node(L);
    const char* name = luaL_checkstring(L, 2);
    NodeRef found = node(L)->findNode(name);
    pushLiveNode(L, found);
    return 1;
}

int setScene(lua_State* L)
{
    node(L);
    Scene* s = checkObject<Scene>(L, 2);
    node(L)->setScene(s);
    return 0;
}

int setName(lua_State* L)
{
    node(L);
    const char* name = luaL_checkstring(L, 2);
    node(L)->setName(name);
    return 0;
}

int getName(lua_State* L)
{
    core::String name(node(L)->getName());
    pushText(L, name);
    return 1;
}

int setPosition(lua_State* L)
{
    Node* n = node(L);
    core::Vec3 position;
    checkVec3OrNumbers(L, position, 2);
    // Vec elements and numbers are read raw: nothing ran meanwhile.
    n->setPosition(position);
    return 0;
}

int getPosition(lua_State* L)
{
    core::Vec3 position = node(L)->getPosition();
    pushVec3(position, L);
    return 1;
}

// Exactly two arguments: a mat. Otherwise three angles and an optional order.
int setRotation(lua_State* L)
{
    node(L);
    core::Mat3 rotation;
    if (lua_gettop(L) == 2) {
        checkMat3(L, rotation);
    } else {
        float x = checkFloat(L, 2);
        float y = checkFloat(L, 3);
        float z = checkFloat(L, 4);
        int order = 0;
        if (!lua_isnoneornil(L, 5))
            order = checkEnum(kRotationOrders, 5, L, "invalid rotation order");
        rotation = core::Mat3::makeEulerRotation(x, y, z, order);
    }
    node(L)->setRotation(rotation);
    return 0;
}

int getRotation(lua_State* L)
{
    core::Mat4 rotation = mat4Of(node(L)->getRotation());
    pushMat4(L, rotation);
    return 1;
}

int setTransform(lua_State* L)
{
    node(L);
    core::Mat4x3 transform;
    checkMat4x3(L, transform, 2);
    node(L)->setTransform(transform);
    return 0;
}

int getTransform(lua_State* L)
{
    core::Mat4 transform = mat4Of(node(L)->getTransform());
    pushMat4(L, transform);
    return 1;
}

int getWorldPosition(lua_State* L)
{
    core::Vec3 position = node(L)->getLocalToWorldMatrix().translation();
    pushVec3(position, L);
    return 1;
}

int getWorldRotation(lua_State* L)
{
    core::Mat4 rotation = mat4Of(node(L)->getLocalToWorldMatrix().axes());
    pushMat4(L, rotation);
    return 1;
}

int getLocalToWorldMatrix(lua_State* L)
{
    core::Mat4 matrix = mat4Of(node(L)->getLocalToWorldMatrix());
    pushMat4(L, matrix);
    return 1;
}

int getWorldToLocalMatrix(lua_State* L)
{
    core::Mat4 matrix = mat4Of(node(L)->getWorldToLocalMatrix());
    pushMat4(L, matrix);
    return 1;
}

// Overwrites elements 1..4 of the table and returns it; no new table is made.
int fetchVector(lua_State* L)
{
    node(L);
    int selector = checkEnum(kSelectors, 2, L);
    if (!lua_istable(L, 3))
        luaL_typerror(L, 3, "vec");
    Node* n = node(L);
    core::Vec3 v;
    if (selector <= RotationZ) {
        const core::Mat4x3& local = n->getTransform();
        v = selector == Position ? local.translation() : local.row(selector - RotationX);
    } else {
        const core::Mat4x3& world = n->getLocalToWorldMatrix();
        v = selector == WorldPosition ? world.translation() : world.row(selector - WorldRotationX);
    }
    bool point = selector == Position || selector == WorldPosition;
    lua_pushnumber(L, v.x);
    lua_rawseti(L, 3, 1);
    lua_pushnumber(L, v.y);
    lua_rawseti(L, 3, 2);
    lua_pushnumber(L, v.z);
    lua_rawseti(L, 3, 3);
    lua_pushnumber(L, point ? 1 : 0);
    lua_rawseti(L, 3, 4);
    lua_pushvalue(L, 3);
    return 1;
}

int move(lua_State* L)
{
    Node* n = node(L);
    core::Vec3 delta;
    checkVec3OrNumbers(L, delta, 2);
    n->move(delta);
    return 0;
}

int rotate(lua_State* L)
{
    node(L);
    core::Mat3 rotation;
    checkMat3(L, rotation);
    node(L)->rotate(rotation);
    return 0;
}

int rotateAbout(lua_State* L)
{
    Node* n = node(L);
    int32_t axis = checkInt32(L, 2);
    if (axis < 0 || axis > 2)
        return luaL_error(L, "invalid base vector index");
    n->rotateAbout(axis, checkFloat(L, 3));
    return 0;
}

int transform(lua_State* L)
{
    node(L);
    core::Mat4x3 matrix;
    checkMat4x3(L, matrix, 2);
    node(L)->transform(matrix);
    return 0;
}

int lookAt(lua_State* L)
{
    Node* n = node(L);
    core::Vec3 target;
    checkVec3OrNumbers(L, target, 2);
    n->lookAt(target);
    return 0;
}

// A component argument: nil clears the slot, another value must be of class C.
template <typename C, void (Node::*setter)(C*)>
int setComponent(lua_State* L)
{
    Node* n = node(L);
    C* component = checkObjectOrNil<C>(L, 2);
    (n->*setter)(component);
    return 0;
}

template <typename C, C* (Node::*getter)() const>
int getComponent(lua_State* L)
{
    HandleValue<C>::push(L, (node(L)->*getter)());
    return 1;
}

// The entity as a proxy of its own class.
int getRenderEntity(lua_State* L)
{
    engine::RenderEntity* entity = node(L)->getRenderEntity();
    if (!entity) {
        lua_pushnil(L);
        return 1;
    }
    switch (entity->getEntityType()) {
    case engine::RenderEntity::TypeMesh:
        HandleValue<MeshEntity>::push(L, static_cast<MeshEntity*>(entity));
        break;
    case engine::RenderEntity::TypeLight:
        HandleValue<LightEntity>::push(L, static_cast<LightEntity*>(entity));
        break;
    case engine::RenderEntity::TypeParticles:
        HandleValue<engine::ParticleEntity>::push(L, static_cast<engine::ParticleEntity*>(entity));
        break;
    case engine::RenderEntity::TypeOccluder:
        HandleValue<engine::OccluderEntity>::push(L, static_cast<engine::OccluderEntity*>(entity));
        break;
    default:
        return luaL_error(L, "unknown render entity type");
    }
    return 1;
}

} // namespace

const luaL_Reg kSceneFunctions[] = {
    {"createSimpleScene", guarded<createSimpleScene>},
    {"createQuadTreeScene", guarded<createQuadTreeScene>},
    {"addNode", guarded<addNode>},
    {"removeNode", guarded<removeNode>},
    {"findNode", guarded<sceneFindNode>},
    {"query", guarded<query>},
    {"createMesh", guarded<createMesh>},
    {"createLight", guarded<createLight>},
    // Not guarded: a finaliser must not raise, and the depth check of guarded can.
    {"dispose", disposeWithNodeProxies<Scene, disposeSceneNodes>},
    {"__gc", disposeWithNodeProxies<Scene, disposeSceneNodes>},
    {nullptr, nullptr},
};

const luaL_Reg kNodeFunctions[] = {
    {"addTo", guarded<addTo>},
    {"remove", guarded<remove>},
    {"getParent", guarded<getParent>},
    {"getChildren", guarded<getChildren>},
    {"findNode", guarded<nodeFindNode>},
    {"setScene", guarded<setScene>},
    {"setName", guarded<setName>},
    {"getName", guarded<getName>},
    {"setPosition", guarded<setPosition>},
    {"getPosition", guarded<getPosition>},
    {"setRotation", guarded<setRotation>},
    {"getRotation", guarded<getRotation>},
    {"setTransform", guarded<setTransform>},
    {"getTransform", guarded<getTransform>},
    {"getWorldPosition", guarded<getWorldPosition>},
    {"getWorldRotation", guarded<getWorldRotation>},
    {"getLocalToWorldMatrix", guarded<getLocalToWorldMatrix>},
    {"getWorldToLocalMatrix", guarded<getWorldToLocalMatrix>},
    {"fetchVector", guarded<fetchVector>},
    {"move", guarded<move>},
    {"rotate", guarded<rotate>},
    {"rotateAbout", guarded<rotateAbout>},
    {"transform", guarded<transform>},
    {"lookAt", guarded<lookAt>},
    {"setRenderEntity", guarded<setComponent<engine::RenderEntity, &Node::setRenderEntity>>},
    {"setRigidBody", guarded<setComponent<engine::RigidBody, &Node::setRigidBody>>},
    {"setSoundSource", guarded<setComponent<engine::SoundSource, &Node::setSoundSource>>},
    {"getRenderEntity", guarded<getRenderEntity>},
    {"getMeshEntity", guarded<getComponent<MeshEntity, &Node::getMeshEntity>>},
    {"getLightEntity", guarded<getComponent<LightEntity, &Node::getLightEntity>>},
    {"getOccluderEntity", guarded<getComponent<engine::OccluderEntity, &Node::getOccluderEntity>>},
    {"getRigidBody", guarded<getComponent<engine::RigidBody, &Node::getRigidBody>>},
    {"getSoundSource", guarded<getComponent<engine::SoundSource, &Node::getSoundSource>>},
    {nullptr, nullptr},
};

const char* kNodeProperties[] = {
    "Name", "Position", "Rotation", "Transform", "RenderEntity", "RigidBody", "SoundSource", nullptr,
};
