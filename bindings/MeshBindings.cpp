// Mesh: generators, files, the six vertex arrays as flat Lua arrays, indices, segments, bounds,
// whole-mesh operations and ray casts.
#include "bindings/ClassTables.h"
#include "bindings/EngineGlue.h"

#include <cstdint>

namespace {

using engine::Mesh;
using engine::MeshSegment;

// Used in both directions: addSegment turns the word into the value and getSegment turns the value
// back into the word, so a primitive added here works in both. The null row ends the search.
const EnumEntry kPrimitives[] = {
    {"points", MeshSegment::Points},
    {"lines", MeshSegment::Lines},
    {"triangles", MeshSegment::Triangles},
    {"quads", MeshSegment::Quads},
    {nullptr, 0},
};

// The pointer is raw and holds no count. Functions that go on to read text, vectors or matrices
// call this again afterwards; those that allocate while reading the mesh's memory take a KeepAlive
// or copy first.
Mesh* mesh(lua_State* L)
{
    return checkObject<Mesh>(L, 1);
}

int create(lua_State* L)
{
    // Nothing or nil gives an empty mesh. The count stays in 64 bits until checkedMeshCount has
    // seen it: cut to 32 bits first, 4294967296 would arrive as 0.
    const int64_t count = lua_isnoneornil(L, 1) ? 0 : checkInt64(L, 1);
    pushNewObject<Mesh>(L, new Mesh(engine::checkedMeshCount(count)));
    return 1;
}

int createPlane(lua_State* L)
{
    float width = checkFloat(L, 1);
    float depth = checkFloat(L, 2);
    pushNewObject<Mesh>(L, Mesh::createPlane(width, depth, 1, 1));
    return 1;
}

int createTetrahedron(lua_State* L)
{
    pushNewObject<Mesh>(L, Mesh::createTetrahedron());
    return 1;
}

int createBox(lua_State* L)
{
    float size[3] = {2, 2, 2};
    int n = lua_gettop(L);
    // All three sizes or none, none giving a 2 x 2 x 2 box. lua_gettop counts an explicit nil as
    // well, so createBox(nil) has one argument and is refused.
    if (n != 0 && n != 3)
        luaL_error(L, "invalid number of args");
    for (int i = 0; i < n; ++i)
        size[i] = checkFloat(L, i + 1);
    pushNewObject<Mesh>(L, Mesh::createBox(size[0], size[1], size[2]));
    return 1;
}

int createSphere(lua_State* L)
{
    pushNewObject<Mesh>(L, Mesh::createSphere(optInt32(L, 1, 4)));
    return 1;
}

int createCone(lua_State* L)
{
    pushNewObject<Mesh>(L, Mesh::createCone(optInt32(L, 1, 8)));
    return 1;
}

// The engine may hand back a mesh it already lists; the proxy takes a count of its own all the
// same.
int load(lua_State* L)
{
    pushNewProxy<Mesh>(L, Mesh::load(luaL_checkstring(L, 1)));
    return 1;
}

int saveFbx(lua_State* L)
{
    mesh(L);
    const char* name = luaL_checkstring(L, 2);
    // This helper takes the argument index before the state: argument 3, or 1 when it is left out.
    float scale = optFloat(3, L, 1);
    mesh(L)->saveFbx(name, scale);
    return 0;
}

int clone(lua_State* L)
{
    pushNewObject<Mesh>(L, new Mesh(*mesh(L)));
    return 1;
}

// setArray measures its tables against this count, so a script sets the count before it fills the
// arrays.
int setNumVertices(lua_State* L)
{
    Mesh* m = mesh(L);
    // Checked in 64 bits: a count past the bound is refused, not wrapped into range.
    m->setNumVertices(engine::checkedMeshCount(checkInt64(L, 2)));
    return 0;
}

int getNumVertices(lua_State* L)
{
    lua_pushnumber(L, mesh(L)->getNumVertices());
    return 1;
}

// The six arrays the scripts handle, each with the layout of its slot.
template <typename Element>
constexpr int elementType()
{
    // Everything but float maps to UInt8, which holds for the two element types used in the table
    // below, float and uint8_t. A third type needs its own case here, in checkArray and in
    // pushArray.
    return std::is_same<Element, float>::value ? engine::Float : engine::UInt8;
}

template <typename Element>
core::Array<Element> checkArray(lua_State* L)
{
    // The choice has to be made at compile time: with a plain if, both returns would have to
    // convert to the same Array<Element>.
    if constexpr (std::is_same<Element, float>::value)
        return checkFloatArray(L);
    else
        return checkByteArray(L);
}

// nil empties the slot; otherwise a table of exactly vertex count x components values. The
// length is compared in 64 bits, so no vertex count wraps into a match.
template <int slot, typename Element, int components>
int setArray(lua_State* L)
{
    Mesh* m = mesh(L);
    // An omitted argument is not nil here; it fails the table check below, so a forgotten array
    // can't empty the slot.
    if (lua_isnil(L, 2)) {
        m->setVertexArray(slot, elementType<Element>(), components, nullptr);
        return 0;
    }
    luaL_checktype(L, 2, LUA_TTABLE);
    // Four vertices with three components need 12 values, and four colours of four bytes need 16.
    int64_t expected = static_cast<int64_t>(m->getNumVertices()) * components;
    if (static_cast<int64_t>(lua_objlen(L, 2)) != expected)
        luaL_argerror(L, 2, "invalid data");
    // The whole table is converted before the slot is touched, so an error on the way leaves the
    // old array in place.
    core::Array<Element> values = checkArray<Element>(L);
    m->setVertexArray(slot, elementType<Element>(), components, values.data());
    return 0;
}

template <typename Element>
void pushArray(lua_State* L, const Element* values, int n)
{
    if constexpr (std::is_same<Element, float>::value)
        pushFloatArray(L, values, n);
    else
        pushByteArray(L, values, n);
}

// nil for a slot without data of the slot's layout. Texture coordinates may be stored with more
// components than the two the scripts see; only the first two of each vertex are read.
template <int slot, typename Element, int components>
int getArray(lua_State* L)
{
    Mesh* m = mesh(L);
    // data points into the mesh's own memory while the result table is allocated, and that
    // allocation may run a finaliser that disposes the mesh. The hold keeps it alive until the
    // return.
    KeepAlive<Mesh> hold(m);
    const Element* data = static_cast<const Element*>(m->getVertexArray(slot, elementType<Element>(), components));
    if (!data) {
        lua_pushnil(L);
        return 1;
    }
    int vertices = m->getNumVertices();
    int stored = m->getRawVertexArray(slot).components;
    // Without extra components the values lie back to back just as the script wants them, so they
    // go out in one run.
    if (stored == components) {
        pushArray(L, data, vertices * components);
        return 1;
    }
    lua_createtable(L, vertices * components, 0);
    for (int v = 0; v < vertices; ++v) {
        for (int c = 0; c < components; ++c) {
            // The source steps by the stored width, the table by the visible one. With 4 stored
            // and 2 visible components, vertex 3, component 1 reads data[13] and lands at table
            // index 8.
            lua_pushnumber(L, data[static_cast<int64_t>(v) * stored + c]);
            lua_rawseti(L, -2, v * components + c + 1);
        }
    }
    return 1;
}

// Every value is tested before the list changes.
int setIndices(lua_State* L)
{
    Mesh* m = mesh(L);
    luaL_checktype(L, 2, LUA_TTABLE);
    int n = static_cast<int>(lua_objlen(L, 2));
    int64_t vertices = m->getNumVertices();
    core::Array<uint32_t> indices;
    indices.resize(n);
    for (int i = 0; i < n; ++i) {
        lua_rawgeti(L, 2, i + 1);
        int64_t index = toInt64(lua_tonumber(L, -1));
        lua_pop(L, 1);
        // The values are vertex numbers from 0, although the table holding them counts from 1: a
        // mesh of 4 vertices accepts 0 to 3. Testing in 64 bits, before the cast to uint32_t,
        // keeps a negative or huge number from turning into a valid one.
        if (index < 0 || index >= vertices)
            luaL_error(L, "invalid vertex index");
        indices[i] = static_cast<uint32_t>(index);
    }
    m->setIndices(indices.data(), n);
    return 0;
}

int getIndices(lua_State* L)
{
    Mesh* m = mesh(L);
    // indices is a reference into the mesh, so the mesh must outlive the allocation of the table.
    // The values go out unshifted, from 0, and can be given back to setIndices as they are.
    KeepAlive<Mesh> hold(m);
    const core::Array<uint32_t>& indices = m->getIndices();
    int n = indices.size();
    lua_createtable(L, n, 0);
    for (int i = 0; i < n; ++i) {
        lua_pushnumber(L, indices[i]);
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

int getNumIndices(lua_State* L)
{
    lua_pushnumber(L, mesh(L)->getIndices().size());
    return 1;
}

int clearSegments(lua_State* L)
{
    mesh(L)->clearSegments();
    return 0;
}

// Every argument is read before the segment is appended, so a failed call leaves the list as it
// was. The enum's text may be converted from a number, which allocates: both objects are
// fetched again afterwards.
int addSegment(lua_State* L)
{
    mesh(L);
    checkObject<engine::Material>(L, 2);
    int32_t primitive = checkEnum(kPrimitives, 3, L);
    int32_t first = checkInt32(L, 4);
    int32_t count = checkInt32(L, 5);
    engine::Material* material = checkObject<engine::Material>(L, 2);
    // From here to the last assignment nothing calls into Lua, so no error can leave a half-filled
    // segment and nothing can move the list under the reference.
    MeshSegment& segment = mesh(L)->addSegment();
    segment.material = material;
    segment.primitive = primitive;
    segment.firstIndex = first;
    segment.primitiveCount = count;
    return 0;
}

int getNumSegments(lua_State* L)
{
    lua_pushnumber(L, mesh(L)->getSegments().size());
    return 1;
}

// {material, firstIndex, count, type}, read into locals first: pushing the material may run
// finalisers.
int getSegment(lua_State* L)
{
    Mesh* m = mesh(L);
    int64_t index = checkInt64(L, 2);
    // Scripts count segments from 1: with three segments 1 to 3 are valid, and 3 reads entry 2.
    // The index is still 64 bits wide here, so the later cast to int loses nothing.
    if (index < 1 || index > m->getSegments().size())
        luaL_error(L, "invalid mesh segment index");
    const MeshSegment& segment = m->getSegments()[static_cast<int>(index - 1)];
    // The shared pointer takes a count of its own, so the material survives even if a finaliser
    // disposes the mesh, and its segments with it, while the table is built.
    core::SharedPtr<engine::Material> material = segment.material;
    int32_t first = segment.firstIndex;
    int32_t count = segment.primitiveCount;
    const char* type = enumName(kPrimitives, segment.primitive);

    lua_createtable(L, 0, 4);
    HandleValue<engine::Material>::push(L, material);
    lua_setfield(L, -2, "material");
    setNumberField(L, "firstIndex", first);
    setNumberField(L, "count", count);
    lua_pushstring(L, type);
    lua_setfield(L, -2, "type");
    return 1;
}

int setMaterial(lua_State* L)
{
    Mesh* m = mesh(L);
    // An object of class Material is required, so nil can't be used to take the material away.
    m->setMaterial(checkObject<engine::Material>(L, 2));
    return 0;
}

int getBoundingSphere(lua_State* L)
{
    // Held by value: the table and the centre's vector allocate, and neither may depend on the
    // mesh still being there.
    core::Sphere sphere = mesh(L)->getBoundingSphere();
    lua_createtable(L, 0, 2);
    pushVec3(sphere.center, L);
    lua_setfield(L, -2, "pos");
    setNumberField(L, "radius", sphere.radius);
    return 1;
}

int getBoundingBox(lua_State* L)
{
    core::Box box = mesh(L)->getBoundingBox();
    pushBox(L, box);
    return 1;
}

int transform(lua_State* L)
{
    mesh(L);
    core::Mat4x3 matrix;
    checkMat4x3(L, matrix, 2);
    // The rows are read with ordinary access, which may run script code.
    mesh(L)->transform(matrix);
    return 0;
}

int translate(lua_State* L)
{
    mesh(L);
    core::Vec3 offset;
    checkVec3OrNumbers(L, offset, 2);
    mesh(L)->translate(offset);
    return 0;
}

int rotate(lua_State* L)
{
    mesh(L);
    core::Mat3 rotation;
    checkMat3(L, rotation);
    mesh(L)->rotate(rotation);
    return 0;
}

int scale(lua_State* L)
{
    Mesh* m = mesh(L);
    m->scale(checkFloat(L, 2));
    return 0;
}

// One binding for each argument-less Mesh method: the method is a template argument, so every
// instantiation is a plain function that fits the table. Methods with parameters or a result need
// a function of their own.
template <void (Mesh::*operation)()>
int process(lua_State* L)
{
    (mesh(L)->*operation)();
    return 0;
}

// A miss answers false, 0, -1 and the zero vector.
int raycast(lua_State* L)
{
    mesh(L);
    core::Ray ray;
    checkRay(L, ray, 2);
    // A missing or nil flag is refused, because the flag decides how many results come back: one
    // boolean with true, four values with false.
    luaL_checktype(L, 3, LUA_TBOOLEAN);
    Mesh* m = mesh(L);
    if (lua_toboolean(L, 3)) {
        lua_pushboolean(L, m->raycastAny(ray));
        return 1;
    }
    float distance = 0;
    int triangle = -1;
    core::Vec3 normal(0, 0, 0);
    bool hit = m->raycast(ray, distance, &triangle, &normal);
    // Whatever raycast left in its outputs is overwritten, so the results of a miss don't depend
    // on how far the search got.
    if (!hit) {
        distance = 0;
        triangle = -1;
        normal = core::Vec3(0, 0, 0);
    }
    lua_pushboolean(L, hit);
    lua_pushnumber(L, distance);
    // Passed on as the engine counts it, without the shift by one that getSegment makes.
    lua_pushnumber(L, triangle);
    pushVec3(normal, L);
    return 4;
}

} // namespace

// The template arguments of an array entry are its layout: four bytes for a colour, two floats for
// a texture coordinate, three floats for the rest. A setter and its getter must name the same
// slot, type and component count, or the getter asks for a layout that the setter did not store.
const luaL_Reg kMeshFunctions[] = {
    {"create", guarded<create>},
    {"createPlane", guarded<createPlane>},
    {"createTetrahedron", guarded<createTetrahedron>},
    {"createBox", guarded<createBox>},
    {"createSphere", guarded<createSphere>},
    {"createCone", guarded<createCone>},
    {"load", guarded<load>},
    {"saveFbx", guarded<saveFbx>},
    {"clone", guarded<clone>},
    {"setNumVertices", guarded<setNumVertices>},
    {"getNumVertices", guarded<getNumVertices>},
    {"setVertexArray", guarded<setArray<Mesh::Position, float, 3>>},
    {"getVertexArray", guarded<getArray<Mesh::Position, float, 3>>},
    {"setNormalArray", guarded<setArray<Mesh::Normal, float, 3>>},
    {"getNormalArray", guarded<getArray<Mesh::Normal, float, 3>>},
    {"setTangentArray", guarded<setArray<Mesh::Tangent, float, 3>>},
    {"getTangentArray", guarded<getArray<Mesh::Tangent, float, 3>>},
    {"setBitangentArray", guarded<setArray<Mesh::Bitangent, float, 3>>},
    {"getBitangentArray", guarded<getArray<Mesh::Bitangent, float, 3>>},
    {"setColorArray", guarded<setArray<Mesh::Color, uint8_t, 4>>},
    {"getColorArray", guarded<getArray<Mesh::Color, uint8_t, 4>>},
    {"setTexcoordArray", guarded<setArray<Mesh::Texcoord, float, 2>>},
    {"getTexcoordArray", guarded<getArray<Mesh::Texcoord, float, 2>>},
    {"setIndices", guarded<setIndices>},
    {"getIndices", guarded<getIndices>},
    {"getNumIndices", guarded<getNumIndices>},
    {"clearSegments", guarded<clearSegments>},
    {"addSegment", guarded<addSegment>},
    {"getNumSegments", guarded<getNumSegments>},
    {"getSegment", guarded<getSegment>},
    {"setMaterial", guarded<setMaterial>},
    {"getBoundingSphere", guarded<getBoundingSphere>},
    {"getBoundingBox", guarded<getBoundingBox>},
    {"transform", guarded<transform>},
    {"translate", guarded<translate>},
    {"rotate", guarded<rotate>},
    {"scale", guarded<scale>},
    {"computeVertexNormals", guarded<process<&Mesh::computeVertexNormals>>},
    {"computeTangentVectors", guarded<process<&Mesh::computeTangentVectors>>},
    {"weldVertices", guarded<process<&Mesh::weldVertices>>},
    {"unweldVertices", guarded<process<&Mesh::unweldVertices>>},
    {"optimizeSegments", guarded<process<&Mesh::optimizeSegments>>},
    {"normalizeBoneWeights", guarded<process<&Mesh::normalizeBoneWeights>>},
    {"triangulate", guarded<process<&Mesh::triangulate>>},
    {"flipFaces", guarded<process<&Mesh::flipFaces>>},
    {"raycast", guarded<raycast>},
    {nullptr, nullptr},
};
