/*
 * Lets scripts create the engine from an options table and then drive its renderer.
 * EngineSystems.create reads the options into EngineOptions, settles the window and its size,
 * builds the engine, and stores it in engine::g_engineSystems with a count of the main Frame in
 * s_engineFrame. That count lasts until releaseEngineFrame, which belongs after the engine's
 * destruction. Renderer.create is a separate way to a bare renderer and is refused once the engine
 * exists. Renderer methods fetch their object from argument 1, check the remaining arguments and
 * then call the engine, while the filter and statistics getters read engine globals instead.
 */
#include "bindings/RendererBindings.h"

#include "bindings/ClassTables.h"
#include "bindings/EngineClassTraits.h"
#include "bindings/EngineGlue.h"
#include "core/src/Exception"
#include "core/src/Geometry"
#include "core/src/ScopedPtr"
#include "core/src/SharedPtr"
#include "core/src/String"
#include "host/Application.h"
#include "host/Frame.h"
#include "host/FrameBindings.h"
#include "host/LuaHelpers.h"
#include "host/LuaValues.h"

#include <cstring>

namespace {

// Used twice: for the renderEngine option and for the argument of Renderer.create, so both accept
// the same names.
const EnumEntry kRenderEngines[] = {
    {"d3d9", engine::Renderer::EngineD3D9},
    {"gles2", engine::Renderer::EngineGLES2},
    {"opengl", engine::Renderer::EngineOpenGL},
    {nullptr, 0},
};

// The value 0 is also the default in EngineOptions, so leaving the option out has the same effect
// as "null".
const EnumEntry kPhysicsEngines[] = {
    {"physx", 1},
    {"null", 0},
    {nullptr, 0},
};

// As with physics, a missing option gives 0, which is the entry "null".
const EnumEntry kAudioEngines[] = {
    {"fmod", 1},
    {"openal", 2},
    {"xaudio2", 3},
    {"null", 0},
    {nullptr, 0},
};

const EnumEntry kAssetPlatforms[] = {
    {"gles2", 0},
    {nullptr, 0},
};

// Shared by setFlag and getFlag, so a flag that can be set by name can be read by the same name.
const EnumEntry kDebugFlags[] = {
    {"draw_normal_buffer", engine::Renderer::DrawNormalBuffer},
    {"draw_glossiness_buffer", engine::Renderer::DrawGlossinessBuffer},
    {"draw_light_buffer", engine::Renderer::DrawLightBuffer},
    {"draw_ambient_occlusion_buffer", engine::Renderer::DrawAmbientOcclusionBuffer},
    {"draw_occlusion_culling_buffer", engine::Renderer::DrawOcclusionCullingBuffer},
    {"force_notebook_mode", engine::Renderer::ForceNotebookMode},
    {nullptr, 0},
};

// The main Frame while the engine presents into its window; a script may dispose its proxy
// meanwhile.
core::SharedPtr<Frame> s_engineFrame;

// EngineSystems.create's options. Each reader pushes options[key] and leaves the default for
// nil; a value of another type is the argument error of the stack top (position -1).

bool pushOption(lua_State* L, const char* key)
{
    // lua_getfield honours an __index metamethod, so reading an option can run script code. On
    // true the value is left on the stack top and the caller must pop it; on false the stack is as
    // it was before.
    lua_getfield(L, 1, key);
    if (!lua_isnil(L, -1))
        return true;
    lua_pop(L, 1);
    return false;
}

void readIntOption(lua_State* L, const char* key, int& out)
{
    if (!pushOption(L, key))
        return;
    // The value is read at -1, the slot that pushOption just filled. Without the pop that follows,
    // every option present would leave one more value on the stack.
    out = checkInt32(L, -1);
    lua_pop(L, 1);
}

void readBoolOption(lua_State* L, const char* key, bool& out)
{
    if (!pushOption(L, key))
        return;
    // The strict check is needed because lua_toboolean takes anything but false and nil as true: a
    // 0 or the string "false" would otherwise switch the option on.
    luaL_checktype(L, -1, LUA_TBOOLEAN);
    out = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
}

void readStringOption(lua_State* L, const char* key, core::String& out)
{
    if (!pushOption(L, key))
        return;
    size_t length = 0;
    // A number is accepted as well. It is converted in the stack slot, so the script's own table
    // keeps its number.
    const char* text = luaL_checklstring(L, -1, &length);
    // The string constructor takes an int, so a longer length is capped at the largest one. The
    // copy is made before the pop, while the stack still keeps the Lua text alive.
    out = core::String(text, static_cast<int>(length > 0x7fffffff ? 0x7fffffff : length));
    lua_pop(L, 1);
}

void readEnumOption(lua_State* L, const char* key, const EnumEntry* table, int& out)
{
    if (!pushOption(L, key))
        return;
    out = checkEnum(table, -1, L);
    lua_pop(L, 1);
}

// Maps the option to a number: false gives 0, true gives 1 and "triple_buffer" gives 2. Other
// strings and other types raise an error, and nil leaves the default.
void readVerticalSync(lua_State* L, int& out)
{
    if (!pushOption(L, "verticalSync"))
        return;
    static const char kTripleBuffer[] = "triple_buffer";
    size_t length = 0;
    // lua_type looks at the actual type. lua_isstring would also accept numbers, which are meant
    // to end in the error branch.
    if (lua_type(L, -1) == LUA_TBOOLEAN) {
        out = lua_toboolean(L, -1) ? 1 : 0;
    } else if (lua_type(L, -1) == LUA_TSTRING) {
        const char* text = lua_tolstring(L, -1, &length);
        // The array counts its closing zero, so its 14 bytes stand for 13 characters. The length
        // is compared first, which keeps memcmp inside both texts and refuses a longer string that
        // merely starts the same way.
        if (length != sizeof(kTripleBuffer) - 1 || memcmp(text, kTripleBuffer, length) != 0)
            luaL_error(L, "invalid vertical sync mode");
        out = 2;
    } else {
        luaL_error(L, "invalid vertical sync mode");
    }
    lua_pop(L, 1);
}

// What EngineSystems.create gathers before it builds anything. The initial values are the answers
// for options that the script leaves out.
struct EngineOptions
{
    engine::RendererSettings settings;
    int physicsEngine = 0;
    int audioEngine = 0;
    // When true, a requested width and height do not resize the main Frame; they still go to the
    // engine in the settings.
    bool dontAdjustFrame = false;
};

void readEngineOptions(lua_State* L, EngineOptions& options)
{
    // No argument and nil both mean defaults throughout; any other value that is not a table is an
    // argument error.
    if (lua_isnoneornil(L, 1))
        return;
    luaL_checktype(L, 1, LUA_TTABLE);
    engine::RendererSettings& settings = options.settings;
    // The options are read one by one in this order, so with several bad values the first in this
    // list is the one reported.
    readIntOption(L, "width", settings.width);
    readIntOption(L, "height", settings.height);
    readBoolOption(L, "windowed", settings.windowed);
    readVerticalSync(L, settings.verticalSync);
    readIntOption(L, "multisamples", settings.multisamples);
    readStringOption(L, "altShaderPath", settings.altShaderPath);
    readBoolOption(L, "notebookMode", settings.notebookMode);
    readBoolOption(L, "dontAdjustFrame", options.dontAdjustFrame);
    readEnumOption(L, "renderEngine", kRenderEngines, settings.renderEngine);
    readEnumOption(L, "physicsEngine", kPhysicsEngines, options.physicsEngine);
    readEnumOption(L, "audioEngine", kAudioEngines, options.audioEngine);
}

// EngineSystems.

int engineSystemsCreate(lua_State* L)
{
    // Checked before the options are touched, so a second call fails without running any
    // metamethods of its table.
    if (engine::g_engineSystems)
        return luaL_error(L, "already created");
    EngineOptions options;
    readEngineOptions(L, options);
    // The options' metamethods are script code, which may have made an engine meanwhile.
    if (engine::g_engineSystems)
        return luaL_error(L, "already created");
    // Taken after the options, whose metamethods may dispose the Frame. Without a main Frame
    // the settings carry no window and nothing is resized.
    options.settings.window = g_mainFrame ? &g_mainFrame->window() : nullptr;

    engine::RendererSettings& settings = options.settings;
    // One zero is enough to replace both sizes. With a width of 0, a height of 600 and a main
    // Frame whose client area is 1024 by 768, the engine gets 1024 by 768 and the 600 is dropped.
    if (settings.width == 0 || settings.height == 0) {
        if (g_mainFrame) {
            g_mainFrame->window().getClientSize(settings.width, settings.height);
        } else {
            // A fresh object is needed because the options may have overwritten one of the two
            // values in settings.
            const engine::RendererSettings defaults;
            settings.width = defaults.width;
            settings.height = defaults.height;
        }
    } else if (!options.dontAdjustFrame && g_mainFrame) {
        // Reached only when both sizes are nonzero: asking for 800 by 600 resizes the main Frame's
        // window to that, unless dontAdjustFrame is set.
        g_mainFrame->window().setSize(settings.width, settings.height);
    }

    // Counted before the engine can draw into the window. A failure of the engine's
    // construction answers nil and the message (guardedCreator).
    core::SharedPtr<Frame> frame(g_mainFrame);
    // Holds the engine until its proxy exists, so an exception while the proxy is made deletes the
    // engine again and leaves the globals unset.
    core::ScopedPtr<engine::EngineSystems> systems(
        new engine::EngineSystems(settings, options.physicsEngine, options.audioEngine));
    // The proxy borrows: the run loop's close step deletes the engine.
    pushProxy<engine::EngineSystems>(L, systems.get());
    // From here the global holds the engine. It is set after the steps that can fail, so the
    // "already created" test never sees a half-finished creation.
    engine::g_engineSystems = systems.release();
    s_engineFrame = frame;
    return 1;
}

int engineSystemsConfigureAssetPipeline(lua_State* L)
{
    // Argument 1 is the engine object, so this is called as a method; the platform name is
    // argument 2.
    engine::EngineSystems* systems = checkObject<engine::EngineSystems>(L, 1);
    int platform = checkEnum(kAssetPlatforms, 2, L);
    systems->configureAssetPipeline(platform);
    return 0;
}

// Renderer: the class-level functions.

int rendererCreate(lua_State* L)
{
    // This looks at the whole engine, not at the current renderer: once EngineSystems exists, a
    // renderer of its own is refused.
    if (engine::g_engineSystems)
        return luaL_error(L, "renderer already created");
    int type = checkEnum(kRenderEngines, 1, L);
    // A failed construction answers nil and the message (guardedCreator).
    engine::Renderer* renderer = engine::Renderer::create(type);
    // A null renderer answers a single nil without a message, unlike a failure by exception.
    if (!renderer) {
        lua_pushnil(L);
        return 1;
    }
    // The one proxy that owns a renderer outright: releasing it deletes the renderer at once.
    // The traits say counted (Renderer.active), so the proxy is made by hand.
    core::ScopedPtr<engine::Renderer> owner(renderer);
    // The shell comes first because making it allocates and may fail. Until attachObject takes the
    // pointer from release, the ScopedPtr still owns the renderer and would delete it.
    ProxyShell shell = pushProxyShell(L, renderer, classOf<engine::Renderer>(), &deleteObject<engine::Renderer>);
    attachObject(shell, owner.release(), &deleteObject<engine::Renderer>);
    return 1;
}

int rendererGetRenderStats(lua_State* L)
{
    // The copy makes the nine fields come from one moment: building the table allocates, and
    // finalisers may run in between. No renderer is fetched, so this works without one.
    const engine::RenderStats stats = engine::g_renderStats;
    // Nine is the number of fields set below; it only reserves room, so the table does not have to
    // grow while it is filled.
    lua_createtable(L, 0, 9);
    setNumberField(L, "visible_meshes", stats.visibleMeshes);
    setNumberField(L, "visible_lights", stats.visibleLights);
    setNumberField(L, "visible_particle_systems", stats.visibleParticleSystems);
    setNumberField(L, "visible_occluders", stats.visibleOccluders);
    setNumberField(L, "draw_segments", stats.drawSegments);
    setNumberField(L, "shadow_segments", stats.shadowSegments);
    setNumberField(L, "render_triangles", stats.renderTriangles);
    setNumberField(L, "bind_shader", stats.bindShader);
    setNumberField(L, "bind_material", stats.bindMaterial);
    return 1;
}

// The filter getters ignore their arguments and answer for the current renderer; nil without one.

int rendererGetSSAOFilter(lua_State* L)
{
    // The global is read directly because a missing renderer is a normal case here, to be answered
    // rather than raised.
    engine::Renderer* renderer = engine::g_currentRenderer;
    pushObject<engine::SSAOFilter>(L, renderer ? renderer->getSSAOFilter() : nullptr);
    return 1;
}

int rendererGetFogFilter(lua_State* L)
{
    engine::Renderer* renderer = engine::g_currentRenderer;
    pushObject<engine::FogFilter>(L, renderer ? renderer->getFogFilter() : nullptr);
    return 1;
}

int rendererGetTonemapper(lua_State* L)
{
    engine::Renderer* renderer = engine::g_currentRenderer;
    pushObject<engine::Tonemapper>(L, renderer ? renderer->getTonemapper() : nullptr);
    return 1;
}

// Renderer: the methods.

engine::Renderer* checkRenderer(lua_State* L)
{
    // The common first step of the methods. Callers use the result without a null test, so a wrong
    // first argument must not get past this call.
    return checkObject<engine::Renderer>(L, 1);
}

int rendererSetClearColor(lua_State* L)
{
    engine::Renderer* renderer = checkRenderer(L);
    // Parsed into a local first, so a bad colour raises its error before the renderer's own colour
    // is touched.
    core::Color color;
    checkColor(L, color, 2);
    renderer->m_clearColor = color;
    return 0;
}

int rendererGetClearColor(lua_State* L)
{
    // Copied out before pushColor, which may allocate and so run finalisers.
    const core::Color color = checkRenderer(L)->m_clearColor;
    pushColor(L, color);
    return 1;
}

int rendererGetRendererInfo(lua_State* L)
{
    // The renderer fills a local record, and the table is built from that alone.
    engine::RendererInfo info;
    checkRenderer(L)->getRendererInfo(info);
    lua_createtable(L, 0, 2);
    setStringField(L, "vendor", info.vendor);
    setStringField(L, "renderer", info.renderer);
    return 1;
}

int rendererEnumerateResolutions(lua_State* L)
{
    // The list is the binding's own before the first vec runs script code.
    core::Array<engine::Resolution> resolutions;
    checkRenderer(L)->enumerateResolutions(resolutions);
    lua_createtable(L, resolutions.size(), 0);
    for (int i = 0; i < resolutions.size(); ++i) {
        // The casts are required: an int in braces does not convert to float implicitly. A mode of
        // 1920 by 1080 becomes the vec (1920, 1080).
        const float size[2] = {static_cast<float>(resolutions[i].width), static_cast<float>(resolutions[i].height)};
        pushVec2(size, L);
        // Stores the vec in the list at -2 and pops it. Script arrays start at 1, so the first
        // resolution goes to index 1.
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

int rendererSetFlag(lua_State* L)
{
    engine::Renderer* renderer = checkRenderer(L);
    int flag = checkEnum(kDebugFlags, 2, L);
    // The third argument is required and must be a boolean; leaving it out does not mean false.
    bool on = BoolValue::check(L, 3);
    renderer->setDebugFlag(flag, on);
    return 0;
}

int rendererGetFlag(lua_State* L)
{
    engine::Renderer* renderer = checkRenderer(L);
    int flag = checkEnum(kDebugFlags, 2, L);
    lua_pushboolean(L, renderer->getDebugFlag(flag));
    return 1;
}

// Takes x, y, width and height from arguments 2 to 5. The four are read before the call, so a bad
// one changes nothing.
int rendererSetViewport(lua_State* L)
{
    engine::Renderer* renderer = checkRenderer(L);
    int x = checkInt32(L, 2);
    int y = checkInt32(L, 3);
    int width = checkInt32(L, 4);
    int height = checkInt32(L, 5);
    renderer->setViewport(x, y, width, height);
    return 0;
}

// The sizes are arguments 2 and 3 and go to the renderer as given; unlike EngineSystems.create, a
// zero is not replaced here.
int rendererResizeRenderBuffers(lua_State* L)
{
    engine::Renderer* renderer = checkRenderer(L);
    int width = checkInt32(L, 2);
    int height = checkInt32(L, 3);
    renderer->resizeRenderBuffers(width, height);
    return 0;
}

int rendererIsReadyToRender(lua_State* L)
{
    lua_pushboolean(L, checkRenderer(L)->isReadyToRender());
    return 1;
}

int rendererSetRenderWindow(lua_State* L)
{
    engine::Renderer* renderer = checkRenderer(L);
    // optObject gives null for anything that is not a RenderWindow, so nil or no argument passes
    // null to the renderer.
    renderer->setRenderWindow(optObject<engine::RenderWindow>(L, 2));
    return 0;
}

int rendererSetRefractionBuffer(lua_State* L)
{
    engine::Renderer* renderer = checkRenderer(L);
    engine::RenderableTexture* texture = optObject<engine::RenderableTexture>(L, 2);
    // The back end lets go of the old texture first; only then is its count dropped.
    renderer->setRefractionBuffer(texture);
    // Assigned the other way round, dropping the count could delete the old texture while the back
    // end still held it.
    renderer->m_refractionBuffer = texture;
    return 0;
}

int rendererSetRefractionClipPlane(lua_State* L)
{
    engine::Renderer* renderer = checkRenderer(L);
    core::Plane plane;
    // Accepts a plane or separate numbers, starting at argument 2. The local is filled completely
    // before the renderer sees it.
    checkPlaneOrNumbers(2, plane, L);
    renderer->setRefractionClipPlane(plane);
    return 0;
}

int rendererBeginRender(lua_State* L)
{
    checkRenderer(L)->beginRender();
    return 0;
}

int rendererEndRender(lua_State* L)
{
    checkRenderer(L)->endRender();
    return 0;
}

int rendererRenderScene(lua_State* L)
{
    engine::Renderer* renderer = checkRenderer(L);
    engine::Scene* scene = checkObject<engine::Scene>(L, 2);
    engine::Camera* camera = checkObject<engine::Camera>(L, 3);
    // Anything but a texture, nil included, renders to the default target.
    engine::RenderableTexture* target = optObject<engine::RenderableTexture>(L, 4);
    // Left out, the mask is -1, which has all its bits set. To give a mask without a target, pass
    // nil as the fourth argument.
    int mask = lua_gettop(L) >= 5 ? checkInt32(L, 5) : -1;
    renderer->renderScene(scene, camera, target, mask);
    return 0;
}

int rendererRenderSceneAndSimulatePhysics(lua_State* L)
{
    engine::Renderer* renderer = checkRenderer(L);
    engine::Scene* scene = checkObject<engine::Scene>(L, 2);
    engine::Camera* camera = checkObject<engine::Camera>(L, 3);
    // The last check before the step begins: a bad argument must fail here, since an error raised
    // after beginSimulation would skip endSimulation.
    engine::DynamicsWorld* world = checkObject<engine::DynamicsWorld>(L, 4);
    // The step begins before the frame is drawn and ends after it, so the simulation spans the
    // rendering.
    world->beginSimulation();
    // The step that began must end, also when the frame fails; its error is raised after.
    bool failed = false;
    try {
        // Always draws to the default target with the full mask; the script cannot choose either
        // here, as it can in renderScene.
        renderer->renderScene(scene, camera, nullptr, -1);
    } catch (const core::Exception& e) {
        // The text is copied out because the exception object is gone once the handler ends, while
        // the error is raised further down.
        caughtMessage().copy(e.getMessage());
        failed = true;
    } catch (const std::exception& e) {
        caughtMessage().copy(e.what());
        failed = true;
    }
    if (!failed) {
        world->endSimulation();
        return 0;
    }
    // endSimulation may throw too and overwrite the message; the first failure is the one shown.
    CaughtMessage first = caughtMessage();
    world->endSimulation();
    caughtMessage() = first;
    // Does not come back, which is why no return follows it.
    raiseCaught(L);
}

int rendererSaveScreenShot(lua_State* L)
{
    engine::Renderer* renderer = checkRenderer(L);
    const char* fileName = luaL_checkstring(L, 2);
    renderer->saveScreenShot(fileName);
    return 0;
}

int rendererGetAvailableTextureMemory(lua_State* L)
{
    // Lua numbers are doubles, so whole byte counts stay exact up to 2 to the power of 53.
    lua_pushnumber(L, static_cast<double>(checkRenderer(L)->getAvailableTextureMemory()));
    return 1;
}

int rendererGetGeometryBuffer(lua_State* L)
{
    // Pushes a texture the renderer already has, hence pushObject and not pushNewObject.
    pushObject<engine::RenderableTexture>(L, checkRenderer(L)->getGeometryBuffer());
    return 1;
}

} // namespace

// create goes through guardedCreator, so a failed construction answers nil and a message; the
// other entry uses plain guarded.
const luaL_Reg kEngineSystemsFunctions[] = {
    {"create", guardedCreator<engineSystemsCreate>},
    {"configureAssetPipeline", guarded<engineSystemsConfigureAssetPipeline>},
    {nullptr, nullptr},
};

// Plain settings need no function of their own: setBool, getBool, setInt32 and getInt32 read or
// write the member named in the template argument. Functions are written out above where there is
// a conversion, a call into the renderer or an order of steps to keep.
const luaL_Reg kRendererFunctions[] = {
    {"create", guardedCreator<rendererCreate>},
    {"active", guarded<pushActive<engine::Renderer, &engine::g_currentRenderer>>},
    {"setClearColor", guarded<rendererSetClearColor>},
    {"getClearColor", guarded<rendererGetClearColor>},
    {"setWireframe", guarded<setBool<&engine::Renderer::m_wireframe>>},
    {"getWireframe", guarded<getBool<&engine::Renderer::m_wireframe>>},
    {"setAmbientOcclusion", guarded<setBool<&engine::Renderer::m_ambientOcclusion>>},
    {"getAmbientOcclusion", guarded<getBool<&engine::Renderer::m_ambientOcclusion>>},
    {"setFog", guarded<setBool<&engine::Renderer::m_fog>>},
    {"getFog", guarded<getBool<&engine::Renderer::m_fog>>},
    {"setDiffuseMapping", guarded<setBool<&engine::Renderer::m_diffuseMapping>>},
    {"getDiffuseMapping", guarded<getBool<&engine::Renderer::m_diffuseMapping>>},
    {"setNormalMapping", guarded<setBool<&engine::Renderer::m_normalMapping>>},
    {"getNormalMapping", guarded<getBool<&engine::Renderer::m_normalMapping>>},
    {"setTextureFilter", guarded<setInt32<&engine::Renderer::m_textureFilter>>},
    {"getTextureFilter", guarded<getInt32<&engine::Renderer::m_textureFilter>>},
    {"setFXAA", guarded<setBool<&engine::Renderer::m_fxaa>>},
    {"getFXAA", guarded<getBool<&engine::Renderer::m_fxaa>>},
    {"setOcclusionCulling", guarded<setBool<&engine::Renderer::m_occlusionCulling>>},
    {"getOcclusionCulling", guarded<getBool<&engine::Renderer::m_occlusionCulling>>},
    {"setRenderMeshes", guarded<setBool<&engine::Renderer::m_renderMeshes>>},
    {"getRenderMeshes", guarded<getBool<&engine::Renderer::m_renderMeshes>>},
    {"setRenderShadows", guarded<setBool<&engine::Renderer::m_renderShadows>>},
    {"getRenderShadows", guarded<getBool<&engine::Renderer::m_renderShadows>>},
    {"setShadowQuality", guarded<setInt32<&engine::Renderer::m_shadowQuality>>},
    {"getShadowQuality", guarded<getInt32<&engine::Renderer::m_shadowQuality>>},
    {"setOcclusionCullingResolutionDivider", guarded<setInt32<&engine::Renderer::m_occlusionCullingResolutionDivider>>},
    {"getOcclusionCullingResolutionDivider", guarded<getInt32<&engine::Renderer::m_occlusionCullingResolutionDivider>>},
    {"getRendererInfo", guarded<rendererGetRendererInfo>},
    {"getRenderStats", guarded<rendererGetRenderStats>},
    {"enumerateResolutions", guarded<rendererEnumerateResolutions>},
    {"setFlag", guarded<rendererSetFlag>},
    {"getFlag", guarded<rendererGetFlag>},
    {"setViewport", guarded<rendererSetViewport>},
    {"resizeRenderBuffers", guarded<rendererResizeRenderBuffers>},
    {"isReadyToRender", guarded<rendererIsReadyToRender>},
    {"setRenderWindow", guarded<rendererSetRenderWindow>},
    {"setRefractionBuffer", guarded<rendererSetRefractionBuffer>},
    {"setRefractionClipPlane", guarded<rendererSetRefractionClipPlane>},
    {"beginRender", guarded<rendererBeginRender>},
    {"endRender", guarded<rendererEndRender>},
    {"renderScene", guarded<rendererRenderScene>},
    {"renderSceneAndSimulatePhysics", guarded<rendererRenderSceneAndSimulatePhysics>},
    {"saveScreenShot", guarded<rendererSaveScreenShot>},
    {"getAvailableTextureMemory", guarded<rendererGetAvailableTextureMemory>},
    {"getSSAOFilter", guarded<rendererGetSSAOFilter>},
    {"getFogFilter", guarded<rendererGetFogFilter>},
    {"getTonemapper", guarded<rendererGetTonemapper>},
    {"getGeometryBuffer", guarded<rendererGetGeometryBuffer>},
    {nullptr, nullptr},
};

// Names without the set or get prefix: ClearColor, for one, belongs to setClearColor and
// getClearColor. The null pointer ends the list.
const char* kRendererProperties[] = {
    "ClearColor", "Wireframe", "AmbientOcclusion", "Fog", "DiffuseMapping", "NormalMapping",
    "TextureFilter", "FXAA", "RenderMeshes", "RenderShadows", "ShadowQuality", "DrawNormalBuffer",
    "DrawGlossinessBuffer", "DrawLightBuffer", "DrawAmbientOcclusionBuffer", nullptr,
};
// The extra one is the closing pair of nulls. Adding or removing a function stops the build until
// the number here is changed too.
static_assert(sizeof(kRendererFunctions) / sizeof(kRendererFunctions[0]) == 49 + 1, "Renderer has 49 entries");

// Assigning null drops the count, which deletes the Frame if it was the last one. Without this
// call the count would last until static destruction. A second call finds null and changes
// nothing.
void releaseEngineFrame()
{
    s_engineFrame = nullptr;
}
