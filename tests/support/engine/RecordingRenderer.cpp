/*
 * Plays the engine's renderer without a device: requests are written as text such as
 * "beginRender()" into a list, and the factory methods return recording textures, meshes, shaders
 * and players that keep what they were given. A slot that checks the failing set throws after it
 * is recorded, which lets tests drive error paths. Scene rendering still gathers and culls
 * entities through the engine's own queue and culler and updates the render statistics. init must
 * come before anything that needs the graphics object, the immediate-mode back end or the culler,
 * as it creates them.
 */
#include "support/engine/RecordingRenderer.h"

#include "core/src/Exception"
#include "core/src/Geometry"
#include "core/src/Image"
#include "engine/scene/Camera.h"
#include "engine/scene/DebugDraw.h"
#include "engine/scene/LightEntity.h"

#include <cstdio>

namespace testing_support {

int g_liveResources = 0;


namespace {

std::string text(int value)
{
    return std::to_string(value);
}

// %g drops trailing zeros and keeps at most six significant digits: 1.0f is written as "1" and
// 0.5f as "0.5".
std::string text(float value)
{
    char buffer[32];
    snprintf(buffer, sizeof(buffer), "%g", value);
    return buffer;
}

std::string text(bool value)
{
    return value ? "true" : "false";
}

std::string text(const char* value)
{
    return value ? value : "null";
}

std::string text(const void* value)
{
    return RecordingRenderer::describe(value);
}

std::string text(const core::Plane& plane)
{
    return "{" + text(plane.normal.x) + " " + text(plane.normal.y) + " " + text(plane.normal.z) + " " + text(plane.d) +
           "}";
}

std::string text(const engine::RendererSettings& s)
{
    return text(s.renderEngine) + ", " + text(static_cast<const void*>(s.window)) + ", " + text(s.width) + ", " +
           text(s.height) + ", " + text(s.multisamples) + ", " + text(s.windowed) + ", " + text(s.verticalSync) + ", " +
           text(s.altShaderPath.c_str()) + ", " + text(s.notebookMode);
}

// "slot(a, b, c)"
template <typename... Args>
std::string callText(const char* slot, const Args&... args)
{
    std::string out = slot;
    out += "(";
    // Turns false after the first argument, so commas stand only between arguments: the slot
    // resizeRenderBuffers with 640 and 480 gives "resizeRenderBuffers(640, 480)", and endRender
    // without arguments gives "endRender()".
    bool first = true;
    ((out += (first ? "" : ", ") + text(args), first = false), ...);
    return out + ")";
}

std::string failureText(const char* slot)
{
    return std::string(slot) + " failed";
}

void failIfListed(const FailingSlots& failing, const char* slot)
{
    if (failing.count(slot))
        throw core::Exception("%s", failureText(slot).c_str());
}

} // namespace

RecordingTexture::RecordingTexture(const RecordingTextureOptions& options_) : options(options_) {}

// A requested failure comes first and leaves the size, mipmap flag and pixels as they were.
void RecordingTexture::createFromImage(const core::Image& image, bool generateMipmaps)
{
    if (options.failCreateFromImage)
        throw core::Exception("%s", failureText("createFromImage").c_str());
    width = image.getWidth();
    height = image.getHeight();
    mipmaps = generateMipmaps;
    // Four elements are copied per pixel, so a 2 by 3 image gives 24; the cast makes the product
    // size_t before it can overflow an int.
    if (options.keepPixels && image.getPixels())
        pixels.assign(image.getPixels(), image.getPixels() + static_cast<size_t>(width) * height * 4);
}

// Unlike createFromImage, the name and the load are stored before the requested failure, so a
// failed load still appears in loads.
void RecordingTexture::loadFromFile(const char* fileName, int skipLevels, bool sRGB)
{
    m_fileName = fileName;
    loads.push_back(Load{text(fileName), skipLevels, sRGB});
    if (options.failLoadFromFile)
        throw core::Exception("%s", failureText("loadFromFile").c_str());
}

RecordingRenderableMesh::RecordingRenderableMesh(const RecordingMeshOptions& options_) : options(options_) {}

// Each call replaces the box and material list of the last one, and the requested failure comes at
// the end, when everything is already stored.
void RecordingRenderableMesh::init(engine::Mesh* mesh, bool keepSourceData)
{
    ++inits;
    box = mesh->getBoundingBox();
    materials.clear();
    for (const engine::MeshSegment& segment : mesh->getSegments())
        materials.push_back(segment.material);
    source = keepSourceData ? new engine::Mesh(*mesh) : nullptr;
    if (options.failInit)
        throw core::Exception("%s", failureText("init").c_str());
}

void RecordingRenderableMesh::getMaterials(core::Array<core::SharedPtr<engine::Material>>& out)
{
    for (const core::SharedPtr<engine::Material>& material : materials)
        out.push_back(material);
}

void RecordingShader::initLightPrePassRendererShader(const char* meshShader, const char* geometryShader,
                                                     const char* materialShader, const char* unlitShader,
                                                     const char* shadowShader)
{
    calls.push_back(callText("initLightPrePassRendererShader", meshShader, geometryShader, materialShader, unlitShader,
                             shadowShader));
    failIfListed(failing, "initLightPrePassRendererShader");
}

void RecordingShader::initNotebookRendererShader(const char* meshShader, const char* materialShader,
                                                 const char* unlitShader)
{
    calls.push_back(callText("initNotebookRendererShader", meshShader, materialShader, unlitShader));
    failIfListed(failing, "initNotebookRendererShader");
}

void RecordingShader::createPostProcessShader(const char* fileName)
{
    calls.push_back(callText("createPostProcessShader", fileName));
    failIfListed(failing, "createPostProcessShader");
}

void RecordingVPXPlayer::open(const char* fileName)
{
    calls.push_back(callText("open", fileName));
    failIfListed(options.failing, "open");
}

void RecordingVPXPlayer::close()
{
    calls.push_back(callText("close"));
    failIfListed(options.failing, "close");
}

void RecordingVPXPlayer::update()
{
    calls.push_back(callText("update"));
    failIfListed(options.failing, "update");
}

bool RecordingVPXPlayer::isDone()
{
    calls.push_back(callText("isDone"));
    failIfListed(options.failing, "isDone");
    return options.done;
}

int RecordingVPXPlayer::getWidth()
{
    calls.push_back(callText("getWidth"));
    failIfListed(options.failing, "getWidth");
    return options.width;
}

int RecordingVPXPlayer::getHeight()
{
    calls.push_back(callText("getHeight"));
    failIfListed(options.failing, "getHeight");
    return options.height;
}

// The object becomes the current renderer already here, and the filters exist before init.
RecordingRenderer::RecordingRenderer()
    : renderQueue(new engine::RenderQueue),
      ssaoFilter(new engine::SSAOFilter),
      fogFilter(new engine::FogFilter),
      tonemapper(new engine::Tonemapper)
{
    info.vendor = "delvhold";
    info.renderer = "recording";
    engine::g_currentRenderer = this;
}

// Called in the body, while the members still exist; they are destroyed only after it.
RecordingRenderer::~RecordingRenderer()
{
    engine::releaseRetainedResources();
}

template <typename... Args>
void RecordingRenderer::record(const char* slot, const Args&... args)
{
    calls.push_back(callText(slot, args...));
}

// Callers record first and then call this, so a call that throws is still in the log.
void RecordingRenderer::failIfAsked(const char* slot) const
{
    failIfListed(failing, slot);
}

void RecordingRenderer::init(const engine::RendererSettings& settings_)
{
    record("init", settings_);
    // A requested failure leaves the settings and all objects below as they were.
    failIfAsked("init");
    settings = settings_;
    setViewport(0, 0, settings.width, settings.height);
    // Notebook mode drops both filters, so their getters return null; a later init without it does
    // not make them again.
    if (settings.notebookMode) {
        ssaoFilter = nullptr;
        tonemapper = nullptr;
    }
    occlusionCuller.reset(new engine::OcclusionCuller);
    // The old back end goes first and unbinds itself before the new one binds itself in its
    // constructor; a single reset would build the new one while the old was still there.
    immediateMode.reset();
    immediateMode.reset(new RecordingImmediateMode(settings.width, settings.height));
    graphics.reset(new RecordingGraphics);
    // The global has to follow each replacement of the graphics object, or it would still point to
    // the previous one.
    engine::g_graphics = graphics.get();
}

void RecordingRenderer::getRendererInfo(engine::RendererInfo& out)
{
    record("getRendererInfo");
    out.vendor = info.vendor;
    out.renderer = info.renderer;
}

void RecordingRenderer::resizeRenderBuffers(int width, int height)
{
    record("resizeRenderBuffers", width, height);
    settings.width = width;
    settings.height = height;
    // Before init there is no back end to tell; after it, both sizes must agree, as getScreenSize
    // answers from the back end and beginRender uses settings.
    if (immediateMode) {
        immediateMode->width = width;
        immediateMode->height = height;
    }
}

bool RecordingRenderer::isReadyToRender()
{
    record("isReadyToRender");
    failIfAsked("isReadyToRender");
    return readyToRender;
}

void RecordingRenderer::setRenderWindow(engine::RenderWindow* window)
{
    record("setRenderWindow", static_cast<const void*>(window));
}

void RecordingRenderer::setRefractionBuffer(engine::RenderableTexture* texture)
{
    record("setRefractionBuffer", static_cast<const void*>(texture));
}

void RecordingRenderer::setRefractionClipPlane(const core::Plane& plane)
{
    record("setRefractionClipPlane", plane);
}

void RecordingRenderer::beginRender()
{
    record("beginRender");
    failIfAsked("beginRender");
    // Statistics start afresh with each frame, so this has to run before renderScene writes its
    // counts.
    engine::g_renderStats = engine::RenderStats();
    engine::immediate::resetState(settings.width, settings.height);
}

void RecordingRenderer::renderScene(engine::Scene* scene, engine::Camera* camera, engine::RenderableTexture* target,
                                    int passMask)
{
    record("renderScene", static_cast<const void*>(scene), static_cast<const void*>(camera),
           static_cast<const void*>(target), passMask);
    failIfAsked("renderScene");
    renderQueue->_GatherEntities(scene, camera, passMask);
    // The lists are copied before culling, which shortens the queue's own lists, so gathered shows
    // what was collected and not what remained visible.
    auto copy = [](core::Array<engine::RenderEntity*>& list) {
        return std::vector<engine::RenderEntity*>(list.begin(), list.end());
    };
    gathered.push_back(Gathered{copy(renderQueue->getCandidates()), copy(renderQueue->getMeshes()),
                                copy(renderQueue->getLights()), copy(renderQueue->getParticleEntities()),
                                copy(renderQueue->getOccluders())});
    // Culling needs a camera and the culler that init creates; otherwise the queue keeps its full
    // lists and the counts are not set here.
    if (m_occlusionCulling && occlusionCuller && camera) {
        core::Array<engine::RenderEntity*>& occluders = renderQueue->getOccluders();
        occlusionCuller->_RenderOccluders(occluders.data(), occluders.size(), camera);
        // The two arrays run in parallel, so the order meshes, lights, particle systems must match
        // in both.
        int* counts[] = {&engine::g_renderStats.visibleMeshes, &engine::g_renderStats.visibleLights,
                         &engine::g_renderStats.visibleParticleSystems};
        core::Array<engine::RenderEntity*>* lists[] = {&renderQueue->getMeshes(), &renderQueue->getLights(),
                                                       &renderQueue->getParticleEntities()};
        for (int i = 0; i < 3; ++i) {
            // The culler returns how many entries survive and the resize keeps the front of the
            // list, which relies on the survivors being there: with 10 meshes and a result of 4,
            // the first 4 stay and visibleMeshes becomes 4.
            int n = occlusionCuller->_OcclusionCullTestAABBs(lists[i]->data(), lists[i]->size(), camera);
            lists[i]->resize(n);
            *counts[i] = n;
        }
        // Only lights left after the cut above are visited. A point light's face must pass both
        // tests: masks 0x0F and 0x3C leave 0x0C.
        for (engine::RenderEntity* entity : renderQueue->getLights()) {
            engine::LightEntity* light = static_cast<engine::LightEntity*>(entity);
            if (light->getLightType() == engine::LightEntity::Point)
                light->m_visibleCubeFaces =
                    occlusionCuller->_OcclusionCullTestPointLight(light, camera) & light->getVisibleCubeFaces(camera);
        }
    }
    if (!flushDebugDraw)
        return;
    if (!defaultFont)
        defaultFont.reset(new engine::Font(1));
    // Without a camera a default-constructed matrix is passed; the flush itself still happens.
    engine::DebugDraw::flush(camera ? camera->getViewProjectionMatrix() : core::Mat4(), defaultFont.get());
}

engine::RenderableTexture* RecordingRenderer::renderStaticShadowMap(engine::LightEntity* light, int size,
                                                                    float blurAngle, int unused, float* faceDistances)
{
    record("renderStaticShadowMap", static_cast<const void*>(light), size, blurAngle, unused,
           static_cast<const void*>(faceDistances));
    failIfAsked("renderStaticShadowMap");
    // A null array is skipped, and at most six values are written; with two reported, only the
    // first two entries change.
    for (size_t i = 0; faceDistances && i < reportedFaceDistances.size() && i < 6; ++i)
        faceDistances[i] = reportedFaceDistances[i];
    RecordingTexture* texture = new RecordingTexture(textureOptions);
    texture->width = size;
    texture->height = size;
    return texture;
}

void RecordingRenderer::endRender()
{
    record("endRender");
    failIfAsked("endRender");
}

void RecordingRenderer::saveScreenShot(const char* fileName)
{
    record("saveScreenShot", fileName);
    failIfAsked("saveScreenShot");
}

engine::RenderableMesh* RecordingRenderer::createRenderableMesh()
{
    record("createRenderableMesh");
    failIfAsked("createRenderableMesh");
    return new RecordingRenderableMesh(meshOptions);
}

engine::RenderableTexture* RecordingRenderer::createRenderableTexture()
{
    record("createRenderableTexture");
    failIfAsked("createRenderableTexture");
    return new RecordingTexture(textureOptions);
}

engine::RenderableShader* RecordingRenderer::createRenderableShader()
{
    record("createRenderableShader");
    failIfAsked("createRenderableShader");
    // The shader gets the renderer's failing names, so listing createPostProcessShader there makes
    // that method of the new shader throw.
    return new RecordingShader(failing);
}

engine::RenderWindow* RecordingRenderer::createRenderWindow(core::Window* window)
{
    record("createRenderWindow", static_cast<const void*>(window));
    failIfAsked("createRenderWindow");
    return new RecordingRenderWindow(window);
}

// The format appears only in the log; the texture carries just the size and the shared options.
engine::RenderableTexture* RecordingRenderer::createRenderBuffer(int width, int height, int format)
{
    record("createRenderBuffer", width, height, format);
    failIfAsked("createRenderBuffer");
    RecordingTexture* texture = new RecordingTexture(textureOptions);
    texture->width = width;
    texture->height = height;
    return texture;
}

engine::VPXPlayer* RecordingRenderer::createVPXPlayer()
{
    record("createVPXPlayer");
    failIfAsked("createVPXPlayer");
    return new RecordingVPXPlayer(playerOptions);
}

engine::SSAOFilter* RecordingRenderer::getSSAOFilter()
{
    record("getSSAOFilter");
    return ssaoFilter.get();
}

engine::FogFilter* RecordingRenderer::getFogFilter()
{
    record("getFogFilter");
    return fogFilter.get();
}

engine::Tonemapper* RecordingRenderer::getTonemapper()
{
    record("getTonemapper");
    return tonemapper.get();
}

engine::RenderableTexture* RecordingRenderer::getGeometryBuffer()
{
    record("getGeometryBuffer");
    return engine::Renderer::getGeometryBuffer();
}

void RecordingRenderer::enumerateResolutions(core::Array<engine::Resolution>& out)
{
    record("enumerateResolutions", static_cast<const void*>(&out));
    failIfAsked("enumerateResolutions");
    for (const engine::Resolution& resolution : resolutions)
        out.push_back(resolution);
}

unsigned RecordingRenderer::getAvailableTextureMemory()
{
    record("getAvailableTextureMemory");
    return textureMemory;
}

int RecordingRenderer::count(const std::string& slot) const
{
    int n = 0;
    // The bracket is part of the match, so count("init") finds "init(...)" but not a longer name
    // that begins with init; each comparison adds 1 or 0.
    for (const std::string& call : calls)
        n += call.compare(0, slot.size() + 1, slot + "(") == 0;
    return n;
}

// The form of %p depends on the platform, so expected texts should be built with this function;
// null is handled apart to read the same everywhere.
std::string RecordingRenderer::describe(const void* pointer)
{
    if (!pointer)
        return "null";
    char buffer[32];
    snprintf(buffer, sizeof(buffer), "%p", pointer);
    return buffer;
}

} // namespace testing_support
