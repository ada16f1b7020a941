// A renderer for tests: it draws nothing, records every slot call with its arguments, and can
// be told to fail. Like the back ends it makes itself the current renderer when constructed.
#pragma once

#include "core/src/ScopedPtr"
#include "core/src/SharedPtr"
#include "engine/assets/Font.h"
#include "engine/assets/Mesh.h"
#include "engine/resources/RenderableMesh.h"
#include "engine/resources/RenderableShader.h"
#include "engine/resources/RenderableTexture.h"
#include "engine/scene/FogFilter.h"
#include "engine/scene/OcclusionCuller.h"
#include "engine/scene/RenderQueue.h"
#include "engine/scene/RenderWindow.h"
#include "engine/scene/Renderer.h"
#include "engine/scene/SSAOFilter.h"
#include "engine/scene/Tonemapper.h"
#include "engine/scene/VPXPlayer.h"
#include "support/engine/RecordingGraphics.h"
#include "support/engine/RecordingImmediateMode.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace testing_support {

// The recording textures, meshes, shaders, render windows and video players alive, to see what
// outlives the renderer.
extern int g_liveResources;

struct LiveResource
{
    LiveResource() { ++g_liveResources; }
    LiveResource(const LiveResource&) { ++g_liveResources; }
    LiveResource& operator=(const LiveResource&) = default;
    ~LiveResource() { --g_liveResources; }
};

// What a renderer hands to every texture it makes.
struct RecordingTextureOptions
{
    bool keepPixels = false;
    bool failCreateFromImage = false;
    bool failLoadFromFile = false;
};

class RecordingTexture : public engine::RenderableTexture
{
public:
    struct Load
    {
        std::string fileName;
        int skipLevels;
        bool sRGB;
    };

    explicit RecordingTexture(const RecordingTextureOptions& options = RecordingTextureOptions());

    void reload() override { ++reloads; }
    void createFromImage(const core::Image& image, bool generateMipmaps) override;
    // Stores the name first, as the back ends do, then records the call.
    void loadFromFile(const char* fileName, int skipLevels, bool sRGB) override;
    void save(const char* fileName) override { saves.push_back(fileName ? fileName : "null"); }
    int getWidth() const override { return width; }
    int getHeight() const override { return height; }

    RecordingTextureOptions options;
    int width = 0;
    int height = 0;
    bool mipmaps = false;
    // The image's stored bytes, when the options ask for them.
    std::vector<uint8_t> pixels;
    std::vector<Load> loads;
    std::vector<std::string> saves;
    int reloads = 0;
    LiveResource live;
};

// What a renderer hands to every renderable mesh it makes.
struct RecordingMeshOptions
{
    bool failInit = false;
};

class RecordingRenderableMesh : public engine::RenderableMesh
{
public:
    explicit RecordingRenderableMesh(const RecordingMeshOptions& options = RecordingMeshOptions());

    // Keeps the bounds, the segments' materials and, when asked, a copy of the mesh, as a back
    // end does; then throws "init failed" when the options ask for it.
    void init(engine::Mesh* mesh, bool keepSourceData) override;
    engine::Mesh* getSourceData() override { return source.get(); }
    const core::Box& getBoundingBox() override { return box; }
    void getMaterials(core::Array<core::SharedPtr<engine::Material>>& out) override;
    int getSubMeshCount() const override { return materials.size(); }

    RecordingMeshOptions options;
    int inits = 0;
    core::Box box;
    core::Array<core::SharedPtr<engine::Material>> materials;
    // Shared by count, so a script's handle on the copy may outlive this object.
    core::SharedPtr<engine::Mesh> source;
    LiveResource live;
};

// Slots that throw core::Exception "<slot> failed" after recording the call.
using FailingSlots = std::set<std::string>;

class RecordingShader : public engine::RenderableShader
{
public:
    explicit RecordingShader(const FailingSlots& failing_ = FailingSlots()) : failing(failing_) {}

    void initLightPrePassRendererShader(const char* meshShader, const char* geometryShader, const char* materialShader,
                                        const char* unlitShader, const char* shadowShader) override;
    void initNotebookRendererShader(const char* meshShader, const char* materialShader,
                                    const char* unlitShader) override;
    void createPostProcessShader(const char* fileName) override;

    std::vector<std::string> calls;
    // Of the three init slots; copied from the renderer that made the shader.
    FailingSlots failing;
    LiveResource live;
};

class RecordingRenderWindow : public engine::RenderWindow
{
public:
    explicit RecordingRenderWindow(core::Window* window_) : window(window_) {}

    core::Window* window;
    LiveResource live;
};

// What a renderer hands to every video player it makes.
struct RecordingPlayerOptions
{
    int width = 0;
    int height = 0;
    bool done = false;
    // Of open, close, update, isDone, getWidth and getHeight.
    FailingSlots failing;
};

class RecordingVPXPlayer : public engine::VPXPlayer
{
public:
    explicit RecordingVPXPlayer(const RecordingPlayerOptions& options_ = RecordingPlayerOptions())
        : options(options_)
    {
    }

    void open(const char* fileName) override;
    void close() override;
    void update() override;
    bool isDone() override;
    int getWidth() override;
    int getHeight() override;

    // The answers, settable.
    RecordingPlayerOptions options;
    std::vector<std::string> calls;
    LiveResource live;
};

class RecordingRenderer : public engine::Renderer
{
public:
    RecordingRenderer();
    // Releases the keep-alive lists, as the back ends do.
    ~RecordingRenderer() override;

    // Copies the settings, sets the viewport to their size and makes the immediate-mode back
    // end (which binds the front end), the graphics object (made current) and the occlusion
    // culler. In notebook mode it drops the
    // SSAO filter and the tonemapper, as the OpenGL back end makes neither then.
    void init(const engine::RendererSettings& settings) override;
    void getRendererInfo(engine::RendererInfo& info) override;
    void resizeRenderBuffers(int width, int height) override;
    bool isReadyToRender() override;
    void setRenderWindow(engine::RenderWindow* window) override;
    void setRefractionBuffer(engine::RenderableTexture* texture) override;
    void setRefractionClipPlane(const core::Plane& plane) override;
    // Zeroes engine::g_renderStats and resets the immediate-mode state for the settings' size.
    void beginRender() override;
    // The front end of a back end's frame: gathers the entities into the render queue and
    // keeps a copy of the lists in gathered; with occlusion culling on and the culler made,
    // rasterises the occluders, culls the mesh, light and particle lists (statistics 0 to 2
    // follow) and sets each point light's visible cube faces; then flushes the debug drawing
    // with the camera's view-projection and the built-in font 1.
    void renderScene(engine::Scene* scene, engine::Camera* camera, engine::RenderableTexture* target,
                     int passMask) override;
    // A new texture of size x size; writes reportedFaceDistances into faceDistances when given.
    engine::RenderableTexture* renderStaticShadowMap(engine::LightEntity* light, int size, float blurAngle, int unused,
                                                     float* faceDistances) override;
    void endRender() override;
    void saveScreenShot(const char* fileName) override;
    engine::RenderableMesh* createRenderableMesh() override;
    engine::RenderableTexture* createRenderableTexture() override;
    engine::RenderableShader* createRenderableShader() override;
    engine::RenderWindow* createRenderWindow(core::Window* window) override;
    engine::RenderableTexture* createRenderBuffer(int width, int height, int format) override;
    engine::VPXPlayer* createVPXPlayer() override;
    engine::SSAOFilter* getSSAOFilter() override;
    engine::FogFilter* getFogFilter() override;
    engine::Tonemapper* getTonemapper() override;
    engine::RenderableTexture* getGeometryBuffer() override;
    void enumerateResolutions(core::Array<engine::Resolution>& out) override;
    unsigned getAvailableTextureMemory() override;

    // The number of recorded calls of the slot.
    int count(const std::string& slot) const;

    // The lists of one renderScene call.
    struct Gathered
    {
        std::vector<engine::RenderEntity*> candidates;
        std::vector<engine::RenderEntity*> meshes;
        std::vector<engine::RenderEntity*> lights;
        std::vector<engine::RenderEntity*> particles;
        std::vector<engine::RenderEntity*> occluders;
    };

    // The queue renderScene gathers into, and what each call gathered.
    core::ScopedPtr<engine::RenderQueue> renderQueue;
    std::vector<Gathered> gathered;
    // Every slot call in order, as "slot(argument, ...)": numbers in decimal, booleans as
    // true/false, strings as they are, pointers through describe.
    std::vector<std::string> calls;
    // Slots that throw core::Exception "<slot> failed" after recording the call: init, the
    // creation slots, beginRender, renderScene, endRender, isReadyToRender,
    // enumerateResolutions and saveScreenShot. The shaders and players it makes take a copy
    // for their own slots.
    FailingSlots failing;
    RecordingTextureOptions textureOptions;
    RecordingMeshOptions meshOptions;
    RecordingPlayerOptions playerOptions;
    bool readyToRender = true;
    // The answers of getRendererInfo, enumerateResolutions and getAvailableTextureMemory.
    engine::RendererInfo info;
    std::vector<engine::Resolution> resolutions;
    unsigned textureMemory = 0xFFFFFFFFu;
    // What a bake reports, face by face (at most six); empty reports nothing.
    std::vector<float> reportedFaceDistances;
    engine::RendererSettings settings;
    core::SharedPtr<engine::SSAOFilter> ssaoFilter;
    core::SharedPtr<engine::FogFilter> fogFilter;
    core::SharedPtr<engine::Tonemapper> tonemapper;
    // Made by init.
    std::unique_ptr<RecordingImmediateMode> immediateMode;
    std::unique_ptr<RecordingGraphics> graphics;
    std::unique_ptr<engine::OcclusionCuller> occlusionCuller;
    // The debug-draw font, made by the first flush.
    std::unique_ptr<engine::Font> defaultFont;
    // Off, renderScene leaves the debug-draw queues as gathering filled them.
    bool flushDebugDraw = true;

    // "null", or the address in hexadecimal.
    static std::string describe(const void* pointer);

private:
    template <typename... Args>
    void record(const char* slot, const Args&... args);
    void failIfAsked(const char* slot) const;
};

} // namespace testing_support
