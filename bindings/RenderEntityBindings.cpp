// RenderEntity with MeshEntity, LightEntity and OccluderEntity, and the Skeleton handle: the
// options gathering and the back ends read, bounds, meshes, materials and baked shadow maps.
#include "bindings/ClassTables.h"
#include "bindings/EngineGlue.h"
#include "bindings/NodeProxies.h"

namespace {

using engine::LightEntity;
using engine::Material;
using engine::MeshEntity;
using engine::OccluderEntity;
using engine::RenderEntity;

// The words of getEntityType; an occluder (type 3) is none of them.
const EnumEntry kEntityTypes[] = {
    {"MeshEntity", RenderEntity::TypeMesh},
    {"LightEntity", RenderEntity::TypeLight},
    {"ParticleEntity", RenderEntity::TypeParticles},
    {nullptr, 0},
};

// For the functions shared by the entity kinds. The two helpers below ask for the specific class,
// for members that only a mesh or a light has.
RenderEntity* entity(lua_State* L)
{
    return checkObject<RenderEntity>(L, 1);
}

MeshEntity* meshEntity(lua_State* L)
{
    return checkObject<MeshEntity>(L, 1);
}

LightEntity* light(lua_State* L)
{
    return checkObject<LightEntity>(L, 1);
}

// ---- RenderEntity ----

int getEntityType(lua_State* L)
{
    // lua_pushstring pushes nil for a null pointer, so a type without a word need not be handled
    // separately if enumName answers with null.
    lua_pushstring(L, enumName(kEntityTypes, entity(L)->getEntityType()));
    return 1;
}

// With the node-destroyed callback a borrowing proxy is always safe, so the node's proxy is made
// when it has none.
int getNode(lua_State* L)
{
    engine::NodeRef node = entity(L)->getNode();
    pushLiveNode(L, node);
    return 1;
}

int getWorldBounds(lua_State* L)
{
    RenderEntity* e = entity(L);
    // Tested first because an unbounded entity has no box worth reporting; the script gets an
    // error instead of meaningless numbers. A script that may meet such entities has to be ready
    // for it.
    if (e->isUnbounded())
        return luaL_error(L, "unbounded entity");
    // A copy, so the entity is not needed any more while the box is being pushed.
    core::Box bounds = e->getWorldBounds();
    pushBox(L, bounds);
    return 1;
}

// ---- MeshEntity ----

// No argument or nil: no mesh. A value that is neither a Mesh nor a RenderableMesh is refused
// rather than quietly giving an entity without one.
int createMesh(lua_State* L)
{
    // Holds a reference until the entity has been built. A mesh made by renderableMeshOf may have
    // no other owner at that point.
    core::SharedPtr<engine::RenderableMesh> mesh;
    // toObject answers null for another type instead of raising an error, which lets the function
    // try one class after the other. A Mesh is converted to its renderable form, a RenderableMesh
    // is used as it is.
    if (engine::Mesh* source = toObject<engine::Mesh>(L, 1)) {
        mesh = renderableMeshOf(L, source);
    } else if (!lua_isnoneornil(L, 1)) {
        mesh = toObject<engine::RenderableMesh>(L, 1);
        if (!mesh)
            luaL_typerror(L, 1, "Mesh or RenderableMesh");
    }
    // For a call without a mesh the pointer is null here, and the entity starts out empty.
    pushNewObject<MeshEntity>(L, new MeshEntity(mesh.get()));
    return 1;
}

// The flag is a template argument, so each instance is a function of its own that fits the Lua
// signature, and the script passes no flag.
template <MeshEntity::Flag flag>
int getMeshFlag(lua_State* L)
{
    lua_pushboolean(L, meshEntity(L)->getFlag(flag));
    return 1;
}

template <MeshEntity::Flag flag>
int setMeshFlag(lua_State* L)
{
    MeshEntity* e = meshEntity(L);
    // The new value is argument 2. If it is refused, the error leaves before setFlag is called.
    e->setFlag(flag, BoolValue::check(L, 2));
    return 0;
}

int setMaterial(lua_State* L)
{
    MeshEntity* e = meshEntity(L);
    // Takes exactly one material; a list goes to setMaterials. The argument is checked before the
    // entity changes.
    e->setMaterial(checkObject<Material>(L, 2));
    return 0;
}

// Every element is checked before the list changes; a failed call changes nothing.
int setMaterials(lua_State* L)
{
    // Checks self before the list is looked at. The result is dropped, and the entity is fetched
    // again once the whole list has been read.
    meshEntity(L);
    luaL_checktype(L, 2, LUA_TTABLE);
    // The length as Lua's # gives it, without metamethods. An empty table gives 0, the loop does
    // not run, and the entity receives an empty list.
    int n = static_cast<int>(lua_objlen(L, 2));
    // The shared pointers keep the materials already read alive while the rest of the table is
    // being checked.
    core::Array<core::SharedPtr<Material>> materials;
    materials.reserve(n);
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, 2, i);
        // toObject and not checkObject, because the value is a table element and not an argument:
        // the message should name its position. For {material, 5} the loop stops at i = 2 with
        // "bad element 2 of argument 2", got number. A hole inside the counted length fails the
        // same way, got nil.
        Material* material = toObject<Material>(L, -1);
        if (!material)
            luaL_error(L, "bad element %d of argument 2 (%s expected, got %s)", i, ClassTraits<Material>::name,
                       luaL_typename(L, -1));
        // Popped only after the test, since the error message still needs the type of the value at
        // -1. Without the pop each element would stay on the stack and a long list would overflow
        // it.
        lua_pop(L, 1);
        materials.push_back(core::SharedPtr<Material>(material));
    }
    meshEntity(L)->setMaterials(materials);
    return 0;
}

// Element i is the material of slot i, nil for an empty slot (the table's length then ends
// before it, as Lua's # may).
int getMaterials(lua_State* L)
{
    MeshEntity* e = meshEntity(L);
    // A local array of shared pointers, so the materials stay alive while handles are pushed,
    // whatever happens to the entity's own list.
    core::Array<core::SharedPtr<Material>> materials = e->getMaterials();
    lua_createtable(L, materials.size(), 0);
    for (int i = 0; i < materials.size(); ++i) {
        // With slots 0 and 2 filled and slot 1 empty, keys 1 and 3 are set and key 2 stays nil.
        // Skipping keeps the later materials at the keys of their own slots rather than moving
        // them down.
        if (!materials[i])
            continue;
        HandleValue<Material>::push(L, materials[i]);
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

int setManualBounds(lua_State* L)
{
    MeshEntity* e = meshEntity(L);
    core::Box box;
    checkBox(L, box, 2);
    // The flag says whether the box is in world space, as in setManualBounds2. The whole box is
    // one argument, so the flag is argument 3 here and argument 4 there.
    e->setManualBounds(box, BoolValue::check(L, 3));
    return 0;
}

// The same setting given as a centre and a half size, so that the script need not build a box.
int setManualBounds2(lua_State* L)
{
    MeshEntity* e = meshEntity(L);
    core::Vec3 centre;
    core::Vec3 halfSize;
    checkVec3(L, centre, 2);
    checkVec3(L, halfSize, 3);
    bool worldSpace = BoolValue::check(L, 4);
    // Centre (1, 0, 0) with half size (2, 1, 1) gives the corners (-1, -1, -1) and (3, 1, 1).
    // Passing the full size by mistake doubles the box in each direction.
    e->setManualBounds(core::Box(centre - halfSize, centre + halfSize), worldSpace);
    return 0;
}

// ---- LightEntity ----

int createLight(lua_State* L)
{
    // There is no self in a create call, so the type word is argument 1. It comes from the same
    // table as in setLightType and getLightType, and is checked before the light is allocated.
    int32_t type = checkEnum(kLightTypes, 1, L);
    pushNewObject<LightEntity>(L, new LightEntity(type));
    return 1;
}

// Shared by the clip distance setter and getter, which both take the face as argument 2. What it
// returns lies between 0 and kFaceCount - 1.
int checkFace(lua_State* L)
{
    int32_t face = checkInt32(L, 2);
    // Faces count from 0, unlike Lua lists, so kFaceCount itself is already out of range.
    // luaL_error does not come back, so the return below is reached only with a valid face.
    if (face < 0 || face >= LightEntity::kFaceCount)
        luaL_error(L, "invalid face");
    return face;
}

int setClipDistance(lua_State* L)
{
    LightEntity* l = light(L);
    int face = checkFace(L);
    // The face is checked in a statement of its own, before the distance is read, so a bad face is
    // the error reported when both are wrong.
    l->setClipDistance(face, checkFloat(L, 3));
    return 0;
}

int getClipDistance(lua_State* L)
{
    LightEntity* l = light(L);
    lua_pushnumber(L, l->getClipDistance(checkFace(L)));
    return 1;
}

// The baked texture becomes the light's static shadow map; its proxy is the one
// getStaticShadowMap returns afterwards.
int renderStaticShadowMap(lua_State* L)
{
    LightEntity* l = light(L);
    int32_t size = checkInt32(L, 2);
    float blurAngle = checkFloat(L, 3);
    int32_t passThrough = checkInt32(L, 4);
    bool replace = BoolValue::check(L, 5);
    // Accepts powers of two from 1 to 2048. A power of two shares no bit with the number below it:
    // 512 & 511 is 0, while 768 & 767 is 512 and is refused. The lower limit is needed as well,
    // because 0 would pass the bit test.
    if (size < 1 || size > 2048 || (size & (size - 1)) != 0)
        return luaL_error(L, "invalid shadow map size");
    // The shared pointer takes the result before anything is pushed, so the texture has an owner
    // here during the push.
    core::SharedPtr<engine::RenderableTexture> baked(l->renderStaticShadowMap(size, blurAngle, passThrough, replace));
    HandleValue<engine::RenderableTexture>::push(L, baked);
    return 1;
}

// ---- OccluderEntity ----

engine::Mesh* optOccluderMesh(lua_State* L, int index)
{
    // A missing argument or nil means an occluder without a mesh, and skips the checks below.
    if (lua_isnoneornil(L, index))
        return nullptr;
    // Two steps: the value must be a Mesh, then checkIndexedMesh has its say on that mesh. Both
    // run before the entity is built from the result.
    return checkIndexedMesh(L, checkObject<engine::Mesh>(L, index));
}

int createOccluder(lua_State* L)
{
    pushNewObject<OccluderEntity>(L, new OccluderEntity(optOccluderMesh(L, 1)));
    return 1;
}

int setOccluderMesh(lua_State* L)
{
    OccluderEntity* o = checkObject<OccluderEntity>(L, 1);
    // Unlike the create call, self comes first, so the mesh is argument 2. Nil is allowed and
    // reaches setMesh as no mesh.
    engine::Mesh* mesh = checkObjectOrNil<engine::Mesh>(L, 2);
    o->setMesh(mesh);
    return 0;
}

} // namespace

// There is no create here: entities are made through the tables of the specific kinds. The pairs
// go through member functions of RenderEntity and not straight to a field, so whatever the class
// does in its setters happens for scripts too. Type, node and world bounds can only be read.
const luaL_Reg kRenderEntityFunctions[] = {
    {"setDrawBoundBox", guarded<callSetter<BoolValue, &RenderEntity::setDrawBoundBox>>},
    {"getDrawBoundBox", guarded<callGetter<BoolValue, &RenderEntity::getDrawBoundBox>>},
    {"setHidden", guarded<callSetter<BoolValue, &RenderEntity::setHidden>>},
    {"getHidden", guarded<callGetter<BoolValue, &RenderEntity::getHidden>>},
    {"setSortOffset", guarded<callSetter<FloatValue, &RenderEntity::setSortOffset>>},
    {"getSortOffset", guarded<callGetter<FloatValue, &RenderEntity::getSortOffset>>},
    {"setPassMask", guarded<callSetter<Int32Value, &RenderEntity::setPassMask>>},
    {"getPassMask", guarded<callGetter<Int32Value, &RenderEntity::getPassMask>>},
    {"setRenderHack", guarded<callSetter<Int32Value, &RenderEntity::setRenderHack>>},
    {"getRenderHack", guarded<callGetter<Int32Value, &RenderEntity::getRenderHack>>},
    {"getEntityType", guarded<getEntityType>},
    {"getNode", guarded<getNode>},
    {"getWorldBounds", guarded<getWorldBounds>},
    {nullptr, nullptr},
};

// Names with both a setter and a getter above. RenderHack has such a pair as well but is left out,
// so it is reached through its functions only.
const char* kRenderEntityProperties[] = {"DrawBoundBox", "Hidden", "SortOffset", "PassMask", nullptr};

// Two kinds of entries are mixed here: those with callSetter or callGetter run a member function
// of MeshEntity, while those with a pointer to an m_ field store or read it directly. A field that
// comes to need work on change has to move to the first kind. setMesh is typed for a
// RenderableMesh; the conversion from a Mesh is part of create.
const luaL_Reg kMeshEntityFunctions[] = {
    {"create", guarded<createMesh>},
    {"setMesh", guarded<callSetter<HandleValue<engine::RenderableMesh>, &MeshEntity::setMesh>>},
    {"getMesh", guarded<callGetter<HandleValue<engine::RenderableMesh>, &MeshEntity::getMesh>>},
    {"setSkeleton", guarded<callSetter<HandleValue<engine::Skeleton>, &MeshEntity::setSkeleton>>},
    {"getSkeleton", guarded<callGetter<HandleValue<engine::Skeleton>, &MeshEntity::getSkeleton>>},
    {"setMaterial", guarded<setMaterial>},
    {"setMaterials", guarded<setMaterials>},
    {"getMaterials", guarded<getMaterials>},
    {"setEmissiveColor", guarded<setVec3<&MeshEntity::m_emissiveColor>>},
    {"getEmissiveColor", guarded<getVec3<&MeshEntity::m_emissiveColor>>},
    {"setCastShadow", guarded<setMeshFlag<MeshEntity::CastShadow>>},
    {"getCastShadow", guarded<getMeshFlag<MeshEntity::CastShadow>>},
    {"setStaticShadow", guarded<setMeshFlag<MeshEntity::StaticShadow>>},
    {"getStaticShadow", guarded<getMeshFlag<MeshEntity::StaticShadow>>},
    {"setDrawNormals", guarded<setMeshFlag<MeshEntity::DrawNormals>>},
    {"getDrawNormals", guarded<getMeshFlag<MeshEntity::DrawNormals>>},
    {"setDrawTangents", guarded<setMeshFlag<MeshEntity::DrawTangents>>},
    {"getDrawTangents", guarded<getMeshFlag<MeshEntity::DrawTangents>>},
    {"setManualBounds", guarded<setManualBounds>},
    {"setManualBounds2", guarded<setManualBounds2>},
    {"setDissolve", guarded<setFloat<&MeshEntity::m_dissolve>>},
    {"getDissolve", guarded<getFloat<&MeshEntity::m_dissolve>>},
    {"setDissolveStart", guarded<setFloat<&MeshEntity::m_dissolveStart>>},
    {"getDissolveStart", guarded<getFloat<&MeshEntity::m_dissolveStart>>},
    {"setDissolveEnd", guarded<setFloat<&MeshEntity::m_dissolveEnd>>},
    {"getDissolveEnd", guarded<getFloat<&MeshEntity::m_dissolveEnd>>},
    {"setShadowMinDistance", guarded<setFloat<&MeshEntity::m_shadowMinDistance>>},
    {"getShadowMinDistance", guarded<getFloat<&MeshEntity::m_shadowMinDistance>>},
    {"setShadowMaxDistance", guarded<setFloat<&MeshEntity::m_shadowMaxDistance>>},
    {"getShadowMaxDistance", guarded<getFloat<&MeshEntity::m_shadowMaxDistance>>},
    {"setSkinningDistance", guarded<setFloat<&MeshEntity::m_skinningDistance>>},
    {"getSkinningDistance", guarded<getFloat<&MeshEntity::m_skinningDistance>>},
    {nullptr, nullptr},
};

// Only the colour and the four flags are listed. The dissolve, shadow distance and skinning
// distance pairs above are not, though they have setters and getters too.
const char* kMeshEntityProperties[] = {
    "EmissiveColor", "CastShadow", "StaticShadow", "DrawNormals", "DrawTangents", nullptr,
};

// Holds just the closing null entry: in this table a skeleton has no functions of its own. Scripts
// receive it from getSkeleton and hand it to setSkeleton.
const luaL_Reg kSkeletonFunctions[] = {
    {nullptr, nullptr},
};

// Type, range, spot angle and static shadow map go through member functions of LightEntity; the
// colours, switches and remaining numbers are written straight to their fields. The clip distance
// functions are written by hand because they need a face besides the value.
const luaL_Reg kLightEntityFunctions[] = {
    {"create", guarded<createLight>},
    {"setLightType", guarded<callSetter<EnumValue<kLightTypes>, &LightEntity::setLightType>>},
    {"getLightType", guarded<callGetter<EnumValue<kLightTypes>, &LightEntity::getLightType>>},
    {"setLightColor", guarded<setVec3<&LightEntity::m_lightColor>>},
    {"getLightColor", guarded<getVec3<&LightEntity::m_lightColor>>},
    {"setLightColor2", guarded<setVec3<&LightEntity::m_lightColor2>>},
    {"getLightColor2", guarded<getVec3<&LightEntity::m_lightColor2>>},
    {"setLightColor3", guarded<setVec3<&LightEntity::m_lightColor3>>},
    {"getLightColor3", guarded<getVec3<&LightEntity::m_lightColor3>>},
    {"setLightRange", guarded<callSetter<FloatValue, &LightEntity::setLightRange>>},
    {"getLightRange", guarded<callGetter<FloatValue, &LightEntity::getLightRange>>},
    {"setSpotAngle", guarded<callSetter<FloatValue, &LightEntity::setSpotAngle>>},
    {"getSpotAngle", guarded<callGetter<FloatValue, &LightEntity::getSpotAngle>>},
    {"setSpotSharpness", guarded<setFloat<&LightEntity::m_spotSharpness>>},
    {"getSpotSharpness", guarded<getFloat<&LightEntity::m_spotSharpness>>},
    {"setCastShadow", guarded<setBool<&LightEntity::m_castShadow>>},
    {"getCastShadow", guarded<getBool<&LightEntity::m_castShadow>>},
    {"setMaxShadowDistance", guarded<setFloat<&LightEntity::m_maxShadowDistance>>},
    {"getMaxShadowDistance", guarded<getFloat<&LightEntity::m_maxShadowDistance>>},
    {"setShadowMapSize", guarded<setInt32<&LightEntity::m_shadowMapSize>>},
    {"getShadowMapSize", guarded<getInt32<&LightEntity::m_shadowMapSize>>},
    {"setPrimaryLight", guarded<setBool<&LightEntity::m_primaryLight>>},
    {"getPrimaryLight", guarded<getBool<&LightEntity::m_primaryLight>>},
    {"setSpecular", guarded<setBool<&LightEntity::m_specular>>},
    {"getSpecular", guarded<getBool<&LightEntity::m_specular>>},
    {"setDebugDraw", guarded<setBool<&LightEntity::m_debugDraw>>},
    {"getDebugDraw", guarded<getBool<&LightEntity::m_debugDraw>>},
    {"setStaticShadowMap", guarded<callSetter<HandleValue<engine::RenderableTexture>, &LightEntity::setStaticShadowMap>>},
    {"getStaticShadowMap", guarded<callGetter<HandleValue<engine::RenderableTexture>, &LightEntity::getStaticShadowMap>>},
    {"setClipDistance", guarded<setClipDistance>},
    {"getClipDistance", guarded<getClipDistance>},
    {"renderStaticShadowMap", guarded<renderStaticShadowMap>},
    {nullptr, nullptr},
};

// Specular, DebugDraw and StaticShadowMap have pairs above but are not listed. ClipDistance could
// not be a plain property, as its getter needs a face.
const char* kLightEntityProperties[] = {
    "LightType", "LightColor", "LightColor2", "LightColor3", "LightRange", "SpotAngle", "SpotSharpness",
    "CastShadow", "MaxShadowDistance", "ShadowMapSize", "PrimaryLight", nullptr,
};

// getMesh returns what was given to create or setMesh, as a handle to a Mesh and not to a
// RenderableMesh as for a mesh entity.
const luaL_Reg kOccluderEntityFunctions[] = {
    {"create", guarded<createOccluder>},
    {"setMesh", guarded<setOccluderMesh>},
    {"getMesh", guarded<callGetter<HandleValue<engine::Mesh>, &OccluderEntity::getMesh>>},
    {nullptr, nullptr},
};
