// Graphics: render targets, viewports, clears, rectangles and blits on the current renderer's
// graphics object. Texture and material arguments that may be absent take nil or any
// non-object as none. The graphics object is fetched again after the arguments are read: a
// finaliser run meanwhile may have released the renderer.
#include "bindings/ClassTables.h"
#include "bindings/EngineGlue.h"
#include "bindings/RenderTargets.h"

namespace {

using engine::Material;
using engine::RenderableTexture;

int setRenderTarget(lua_State* L)
{
    requireRenderTargets(L);
    requireRenderTargets(L)->setRenderTarget(optObject<RenderableTexture>(L, 1));
    return 0;
}

int setViewport(lua_State* L)
{
    requireRenderTargets(L);
    int x = checkInt32(L, 1);
    int y = checkInt32(L, 2);
    int width = checkInt32(L, 3);
    int height = checkInt32(L, 4);
    requireRenderTargets(L)->setViewport(x, y, width, height);
    return 0;
}

int clear(lua_State* L)
{
    requireRenderTargets(L);
    core::Color color = optColor(L, 1, core::Color(0, 0, 0, 255));
    requireRenderTargets(L)->clear(color);
    return 0;
}

// By argument count: 0-1 a full-target quad with a material, 2 a texture at its own size, 3 or
// more with a Material at 3 the same with that material, else a texture, a position and a size.
int drawRect(lua_State* L)
{
    requireRenderTargets(L);
    const int n = lua_gettop(L);
    if (n <= 1) {
        requireRenderTargets(L)->drawRect(optObject<Material>(L, 1));
        return 0;
    }
    checkObject<RenderableTexture>(L, 1);
    core::Vec2 position = vec2At(L, 2);
    if (n == 2) {
        requireRenderTargets(L)->drawRect(checkObject<RenderableTexture>(L, 1), position, nullptr);
        return 0;
    }
    if (Material* material = optObject<Material>(L, 3)) {
        requireRenderTargets(L)->drawRect(checkObject<RenderableTexture>(L, 1), position, material);
        return 0;
    }
    core::Vec2 size = vec2At(L, 3);
    engine::Graphics* graphics = requireRenderTargets(L);
    graphics->drawRect(checkObject<RenderableTexture>(L, 1), position, size, optObject<Material>(L, 4));
    return 0;
}

int blit(lua_State* L)
{
    requireRenderTargets(L);
    RenderableTexture* source = checkObject<RenderableTexture>(L, 1);
    requireRenderTargets(L)->blit(source, optObject<RenderableTexture>(L, 2), optObject<Material>(L, 3));
    return 0;
}

} // namespace

const luaL_Reg kGraphicsFunctions[] = {
    {"setRenderTarget", guarded<setRenderTarget>},
    {"setViewport", guarded<setViewport>},
    {"clear", guarded<clear>},
    {"drawRect", guarded<drawRect>},
    {"blit", guarded<blit>},
    {nullptr, nullptr},
};
static_assert(sizeof(kGraphicsFunctions) / sizeof(kGraphicsFunctions[0]) == 5 + 1, "Graphics has 5 entries");

void registerGraphicsClass(lua_State* L, const luaL_Reg* functions, const char** properties)
{
    registerClass("Graphics", L, kRootClassName, functions, properties);
}
