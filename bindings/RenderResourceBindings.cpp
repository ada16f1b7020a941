/*
 * Gives Lua scripts their functions for meshes, textures, shader sets, render buffers and render
 * windows. The functions share one path: arguments are read from the Lua stack, the engine is
 * called, and the result is pushed while the C++ return value tells Lua how many results there
 * are. The push call states the ownership: pushNewObject for something just created, pushNewProxy
 * for something loaded, pushObject for something that already exists. The tables at the end give
 * the functions their script names and wrap them in guarded.
 */
#include "bindings/RendererBindings.h"

#include "bindings/ClassTables.h"
#include "bindings/EngineClassTraits.h"
#include "bindings/EngineGlue.h"
#include "core/src/Image"
#include "core/src/ScopedPtr"
#include "core/src/SharedPtr"
#include "engine/assets/RenderableMeshLoad.h"
#include "host/FrameBindings.h"
#include "host/LuaHelpers.h"
#include "host/LuaValues.h"
#include "host/PlatformClasses.h"

namespace {

// The script passes the name and the engine receives the number, so "rgba_16f" reaches
// createRenderBuffer as 1. The null name ends the table.
const EnumEntry kRenderBufferFormats[] = {
    {"rgba_8", 0},
    {"rgba_16f", 1},
    {nullptr, 0},
};

// An optional boolean: absent is false; present, it must be a boolean (nil included).
bool optBoolean(lua_State* L, int index)
{
    // The index must be a positive stack position, because it is compared with the argument count:
    // with two arguments, index 2 is checked and index 3 gives false.
    return lua_gettop(L) >= index && BoolValue::check(L, index);
}

// A file name argument, or null for none and nil.
const char* optFileName(lua_State* L, int index)
{
    // The text belongs to the Lua string in that stack slot, so the pointer holds only while the
    // argument stays on the stack. A number is accepted too and is converted to a string in place.
    return lua_isnoneornil(L, index) ? nullptr : luaL_checkstring(L, index);
}

// RenderableMesh.

int renderableMeshCreate(lua_State* L)
{
    // The result is not needed here. The call stands before the argument checks, so an error from
    // it comes ahead of one about the arguments.
    engine::currentRenderer();
    engine::Mesh* mesh = checkObject<engine::Mesh>(L, 1);
    bool keepSource = optBoolean(L, 2);
    pushNewObject<engine::RenderableMesh>(L, engine::RenderableMesh::create(mesh, keepSource));
    return 1;
}

// Takes a name and an optional boolean. The proxy is made with pushNewProxy rather than
// pushNewObject because the mesh may already be registered under that name.
int renderableMeshLoad(lua_State* L)
{
    engine::currentRenderer();
    const char* name = luaL_checkstring(L, 1);
    bool keepSource = optBoolean(L, 2);
    // One count per load: a registered mesh gets one more proxy of its own.
    pushNewProxy<engine::RenderableMesh>(L, engine::loadRenderableMesh(name, keepSource));
    return 1;
}

// Fills an existing renderable mesh from a Mesh, where create makes a new one. The three arguments
// are checked before init runs, so a bad one leaves the object as it was.
int renderableMeshInit(lua_State* L)
{
    engine::RenderableMesh* renderable = checkObject<engine::RenderableMesh>(L, 1);
    engine::Mesh* mesh = checkObject<engine::Mesh>(L, 2);
    bool keepSource = optBoolean(L, 3);
    renderable->init(mesh, keepSource);
    return 0;
}

int renderableMeshGetSourceData(lua_State* L)
{
    pushObject<engine::Mesh>(L, checkObject<engine::RenderableMesh>(L, 1)->getSourceData());
    return 1;
}

int renderableMeshGetBoundingBox(lua_State* L)
{
    // Copied before the push: pushing allocates in Lua, which may run finalisers, and the values
    // must not depend on the mesh by then.
    const core::Box box = checkObject<engine::RenderableMesh>(L, 1)->getBoundingBox();
    pushBox(L, box);
    return 1;
}

int renderableMeshGetMaterials(lua_State* L)
{
    // The list holds a count of each material while the proxies are made.
    core::Array<core::SharedPtr<engine::Material>> materials;
    checkObject<engine::RenderableMesh>(L, 1)->getMaterials(materials);
    lua_createtable(L, materials.size(), 0);
    for (int i = 0; i < materials.size(); ++i) {
        // The push puts the material above the table, so the table is at -2 when lua_rawseti
        // stores the value and pops it. Lua arrays start at 1: materials[0] goes to index 1.
        pushObject<engine::Material>(L, materials[i].get());
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

// RenderableTexture.

int renderableTextureCreate(lua_State* L)
{
    engine::currentRenderer();
    core::Image* image = checkObject<core::Image>(L, 1);
    pushNewObject<engine::RenderableTexture>(L, engine::RenderableTexture::create(*image));
    return 1;
}

int renderableTextureLoad(lua_State* L)
{
    engine::currentRenderer();
    const char* name = luaL_checkstring(L, 1);
    int arguments = lua_gettop(L);
    // The test is on the argument count, so an explicit nil still goes to checkInt32. A name alone
    // gives 0 and false; a name, 2 and true gives 2 and true.
    int skipLevels = arguments >= 2 ? checkInt32(L, 2) : 0;
    bool sRGB = optBoolean(L, 3);
    pushNewProxy<engine::RenderableTexture>(L, engine::RenderableTexture::load(name, skipLevels, sRGB));
    return 1;
}

// Works on the texture alone and does not ask for the current renderer, unlike create and load.
int renderableTextureSave(lua_State* L)
{
    engine::RenderableTexture* texture = checkObject<engine::RenderableTexture>(L, 1);
    const char* fileName = luaL_checkstring(L, 2);
    texture->save(fileName);
    return 0;
}

int renderableTextureGetWidth(lua_State* L)
{
    lua_pushnumber(L, checkObject<engine::RenderableTexture>(L, 1)->getWidth());
    return 1;
}

int renderableTextureGetHeight(lua_State* L)
{
    lua_pushnumber(L, checkObject<engine::RenderableTexture>(L, 1)->getHeight());
    return 1;
}

// Looks the name up among the file resources and loads nothing; the type argument of find is what
// limits the answer to textures.
int renderableTextureGetTextureByFilename(lua_State* L)
{
    engine::currentRenderer();
    const char* name = luaL_checkstring(L, 1);
    // Only textures: a sample or a model of that name is no answer.
    pushObject<engine::RenderableTexture>(L, core::FileResource::find<engine::RenderableTexture>(name));
    return 1;
}

// RenderableShader.

int renderableShaderCreate(lua_State* L)
{
    pushNewObject<engine::RenderableShader>(L, engine::currentRenderer()->createRenderableShader());
    return 1;
}

// The shader set's init calls return their last argument.
int lastArgument(lua_State* L)
{
    // The argument count is also the index of the last argument. With a shader and two names it
    // copies index 3; with the shader alone it returns the shader itself.
    lua_pushvalue(L, lua_gettop(L));
    return 1;
}

int renderableShaderInitLightPrePassRendererShader(lua_State* L)
{
    engine::RenderableShader* shader = checkObject<engine::RenderableShader>(L, 1);
    const char* names[5];
    // Argument 1 is the shader, so names[0] comes from argument 2 and names[4] from argument 6.
    // Names left out become null, and the texts stay valid through the init call because nothing
    // is popped.
    for (int i = 0; i < 5; ++i)
        names[i] = optFileName(L, i + 2);
    shader->initLightPrePassRendererShader(names[0], names[1], names[2], names[3], names[4]);
    return lastArgument(L);
}

// The same scheme with three names, taken from arguments 2 to 4.
int renderableShaderInitNotebookRendererShader(lua_State* L)
{
    engine::RenderableShader* shader = checkObject<engine::RenderableShader>(L, 1);
    const char* names[3];
    for (int i = 0; i < 3; ++i)
        names[i] = optFileName(L, i + 2);
    shader->initNotebookRendererShader(names[0], names[1], names[2]);
    return lastArgument(L);
}

int renderableShaderCreatePostProcessShader(lua_State* L)
{
    engine::Renderer* renderer = engine::currentRenderer();
    // Checked before the shader set is made, so a bad argument leaves nothing to delete.
    const char* fileName = luaL_checkstring(L, 1);
    // A failing init takes the new set with it.
    core::ScopedPtr<engine::RenderableShader> shader(renderer->createRenderableShader());
    shader->createPostProcessShader(fileName);
    // Ownership leaves the ScopedPtr here, after the init has succeeded; without release the set
    // would be deleted on return while its proxy still pointed to it.
    pushNewObject<engine::RenderableShader>(L, shader.release());
    return 1;
}

// RenderBuffer.

int renderBufferCreate(lua_State* L)
{
    engine::Renderer* renderer = engine::currentRenderer();
    int width = checkInt32(L, 1);
    int height = checkInt32(L, 2);
    // Zero and negative sizes are refused before the renderer sees them: a size of 0 by 64 is an
    // error of argument 1, and 64 by 0 one of argument 2.
    luaL_argcheck(L, width > 0, 1, "invalid size");
    luaL_argcheck(L, height > 0, 2, "invalid size");
    int format = checkEnum(kRenderBufferFormats, 3, L);
    // The buffer goes out as a RenderableTexture, so scripts can use it wherever a texture is
    // accepted, for example as the target of renderScene.
    pushNewObject<engine::RenderableTexture>(L, renderer->createRenderBuffer(width, height, format));
    return 1;
}

// RenderWindow.

int renderWindowCreate(lua_State* L)
{
    engine::Renderer* renderer = engine::currentRenderer();
    Frame* frame = checkObject<Frame>(L, 1);
    // The renderer gets the address of the window that belongs to the Frame, not of the Frame
    // itself.
    pushNewObject<engine::RenderWindow>(L, renderer->createRenderWindow(&frame->window()));
    return 1;
}

} // namespace

// The pair of nulls ends the table. getFilename needs no function of its own: the getString
// template reads the member it is given.
const luaL_Reg kRenderableMeshFunctions[] = {
    {"create", guarded<renderableMeshCreate>},
    {"load", guarded<renderableMeshLoad>},
    {"init", guarded<renderableMeshInit>},
    {"getSourceData", guarded<renderableMeshGetSourceData>},
    {"getBoundingBox", guarded<renderableMeshGetBoundingBox>},
    {"getMaterials", guarded<renderableMeshGetMaterials>},
    {"getFilename", guarded<getString<&engine::RenderableMesh::m_fileName>>},
    {nullptr, nullptr},
};

const luaL_Reg kRenderableTextureFunctions[] = {
    {"create", guarded<renderableTextureCreate>},
    {"load", guarded<renderableTextureLoad>},
    {"save", guarded<renderableTextureSave>},
    {"getWidth", guarded<renderableTextureGetWidth>},
    {"getHeight", guarded<renderableTextureGetHeight>},
    {"getTextureByFilename", guarded<renderableTextureGetTextureByFilename>},
    {nullptr, nullptr},
};

// The two init entries are methods on an existing set, while createPostProcessShader makes a new
// set and fills it in one call.
const luaL_Reg kRenderableShaderFunctions[] = {
    {"create", guarded<renderableShaderCreate>},
    {"initLightPrePassRendererShader", guarded<renderableShaderInitLightPrePassRendererShader>},
    {"initNotebookRendererShader", guarded<renderableShaderInitNotebookRendererShader>},
    {"createPostProcessShader", guarded<renderableShaderCreatePostProcessShader>},
    {nullptr, nullptr},
};

// A class of one function and no objects: its buffers are RenderableTextures.
const luaL_Reg kRenderBufferFunctions[] = {
    {"create", guarded<renderBufferCreate>},
    {nullptr, nullptr},
};

// The class name is written out here because no C++ type stands behind it; the caller supplies the
// functions and properties.
void registerRenderBufferClass(lua_State* L, const luaL_Reg* functions, const char** properties)
{
    registerClass("RenderBuffer", L, kRootClassName, functions, properties);
}

const luaL_Reg kRenderWindowFunctions[] = {
    {"create", guarded<renderWindowCreate>},
    {nullptr, nullptr},
};
