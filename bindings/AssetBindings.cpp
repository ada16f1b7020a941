// Model, MeshCDF, Font and AssetProcessor: loaded models with their node trees, the triangle
// distributions of mesh emitters, bitmap fonts and the asset conversion processors.
//
// Model nodes are borrowed from their model: a reload or the model's end destroys them, and the
// node proxies follow (NodeProxies.h). Pushing may run finalisers, so nodes go out as NodeRefs.
#include "bindings/ClassTables.h"
#include "bindings/EngineGlue.h"
#include "bindings/NodeProxies.h"
#include "engine/scene/Renderer.h"

#include <cstring>

namespace {

using engine::AssetProcessor;
using engine::Font;
using engine::MeshCDF;
using engine::Model;
using engine::Node;

const EnumEntry kAssetTypes[] = {
    {"Model", static_cast<int32_t>(AssetProcessor::AssetType::Model)},
    {"Animation", static_cast<int32_t>(AssetProcessor::AssetType::Animation)},
    {"Texture", static_cast<int32_t>(AssetProcessor::AssetType::Texture)},
    {nullptr, 0},
};

const EnumEntry kTrueTypeOptions[] = {
    {"stroke", 1},
    {nullptr, 0},
};

// ---- MeshCDF ----

int createMeshCDF(lua_State* L)
{
    engine::Mesh* mesh = checkObject<engine::Mesh>(L, 1);
    pushNewObject<MeshCDF>(L, new MeshCDF(mesh));
    return 1;
}

// ---- Model ----

Model* model(lua_State* L)
{
    return checkObject<Model>(L, 1);
}

// Atlases and renderable meshes come from the renderer. Every load is a new proxy with a count
// of its own, also for a model the cache hands back.
int loadModel(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    bool keepSource = false;
    if (lua_gettop(L) >= 2)
        keepSource = BoolValue::check(L, 2);
    engine::currentRenderer();
    pushNewProxy<Model>(L, Model::load(name, keepSource));
    return 1;
}

// The borrowing proxies of the model's nodes, before the model's own.
void disposeModelNodes(lua_State* L, Model* m)
{
    const core::Array<Node*>& nodes = m->getNodes();
    for (int i = 0; i < nodes.size(); ++i)
        disposeBorrowedNodeProxy(L, nodes[i]);
}

int instantiate(lua_State* L)
{
    model(L);
    engine::Scene* scene = checkObject<engine::Scene>(L, 2);
    engine::NodeRef root = model(L)->instantiate(*scene);
    pushLiveNode(L, root);
    return 1;
}

int getNodeCount(lua_State* L)
{
    lua_pushnumber(L, model(L)->getNodes().size());
    return 1;
}

int getNode(lua_State* L)
{
    model(L);
    int32_t index = checkInt32(L, 2);
    const core::Array<Node*>& nodes = model(L)->getNodes();
    if (index < 1 || index > nodes.size())
        luaL_argerror(L, 2, "invalid node index");
    pushLiveNode(L, engine::NodeRef(nodes[index - 1]));
    return 1;
}

int findNode(lua_State* L)
{
    model(L);
    const char* name = luaL_checkstring(L, 2);
    Node* root = model(L)->getRoot();
    pushLiveNode(L, engine::NodeRef(root ? root->findNode(name) : nullptr));
    return 1;
}

// ---- Font ----

Font* font(lua_State* L)
{
    return checkObject<Font>(L, 1);
}

int createFont(lua_State* L)
{
    size_t length = 0;
    const char* name = luaL_checklstring(L, 1, &length);
    int index = -1;
    if (length == 8 && memcmp(name, "fixedsys", 8) == 0)
        index = 0;
    else if (length == 8 && memcmp(name, "consolas", 8) == 0)
        index = 1;
    if (index < 0)
        return luaL_error(L, "unknown built-in font");
    engine::currentRenderer();
    pushNewObject<Font>(L, new Font(index));
    return 1;
}

int loadFont(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    int32_t glyphWidth = optInt32(L, 2, -1);
    int32_t spacing = optInt32(L, 3, 0);
    engine::currentRenderer();
    pushNewObject<Font>(L, new Font(name, glyphWidth, spacing));
    return 1;
}

int loadTrueType(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    int32_t size = checkInt32(L, 2);
    int32_t option = lua_gettop(L) >= 3 ? checkEnum(kTrueTypeOptions, 3, L) : 0;
    engine::currentRenderer();
    pushNewObject<Font>(L, Font::loadTrueType(name, size, option == 1));
    return 1;
}

// Every byte of the Lua string counts, zero bytes included.
int getTextWidth(lua_State* L)
{
    font(L);
    size_t length = 0;
    const char* text = luaL_checklstring(L, 2, &length);
    const Font* f = font(L);
    double width = 0;
    for (size_t i = 0; i < length; ++i)
        width += f->getGlyph(static_cast<unsigned char>(text[i])).advance;
    lua_pushnumber(L, width);
    return 1;
}

int isPrintable(lua_State* L)
{
    font(L);
    size_t length = 0;
    const char* text = luaL_checklstring(L, 2, &length);
    if (length != 1)
        return luaL_error(L, "invalid character");
    lua_pushboolean(L, font(L)->isPrintable(static_cast<unsigned char>(text[0])));
    return 1;
}

// ---- AssetProcessor ----

AssetProcessor* processor(lua_State* L)
{
    return checkObject<AssetProcessor>(L, 1);
}

// The registry's processor; its list holds a count, so a released proxy frees nothing.
int findProcessor(lua_State* L)
{
    int32_t type = checkEnum(kAssetTypes, 1, L);
    const char* file = luaL_checkstring(L, 2);
    AssetProcessor* found = engine::findAssetProcessor(static_cast<AssetProcessor::AssetType>(type), file);
    HandleValue<AssetProcessor>::push(L, found);
    return 1;
}

int processFile(lua_State* L)
{
    processor(L);
    const char* file = luaL_checkstring(L, 2);
    KeepAlive<AssetProcessor> hold(processor(L));
    processor(L)->process(file);
    return 0;
}

int getNativeFile(lua_State* L)
{
    processor(L);
    const char* file = luaL_checkstring(L, 2);
    core::String native = processor(L)->getNativeFile(file);
    pushText(L, native);
    return 1;
}

} // namespace

const luaL_Reg kMeshCDFFunctions[] = {
    {"create", guarded<createMeshCDF>},
    {nullptr, nullptr},
};

const luaL_Reg kModelFunctions[] = {
    {"load", guarded<loadModel>},
    {"__gc", disposeWithNodeProxies<Model, disposeModelNodes>},
    {"dispose", disposeWithNodeProxies<Model, disposeModelNodes>},
    {"instantiate", guarded<instantiate>},
    {"getNodeCount", guarded<getNodeCount>},
    {"getNode", guarded<getNode>},
    {"findNode", guarded<findNode>},
    {nullptr, nullptr},
};

const luaL_Reg kFontFunctions[] = {
    {"create", guarded<createFont>},
    {"load", guarded<loadFont>},
    {"loadTrueType", guarded<loadTrueType>},
    {"getLineHeight", guarded<callGetter<Int32Value, &Font::getLineHeight>>},
    {"getMaxBearingY", guarded<callGetter<Int32Value, &Font::getMaxBearingY>>},
    {"getTextWidth", guarded<getTextWidth>},
    {"isPrintable", guarded<isPrintable>},
    {nullptr, nullptr},
};

const luaL_Reg kAssetProcessorFunctions[] = {
    {"find", guarded<findProcessor>},
    {"processFile", guarded<processFile>},
    {"getFileExtension", guarded<callGetter<StringValue, &AssetProcessor::getSourceExtension>>},
    {"getNativeFileExtension", guarded<callGetter<StringValue, &AssetProcessor::getNativeExtension>>},
    {"getNativeFile", guarded<getNativeFile>},
    {nullptr, nullptr},
};
