/*
 * Runs renderer cases against a real Direct3D 9 module and turns what was drawn into values a test
 * can compare. SetUp moves the process into a temporary shader folder, mounts the shader sources
 * and calls makeRenderer; TearDown undoes this in reverse after checking the reports. The add and
 * new helpers fill the scene and the two keep-alive lists, frame draws that scene, and the read
 * functions copy pixels to system memory. The working directory, the file system mount, the report
 * control and the debug draw queues are process-wide, so each case has to put them back.
 */
#include "support/d3d9renderer/RendererD3D9Test.h"

#include "core/src/Exception"
#include "core/src/Half"
#include "d3d/ComPtr.h"
#include "d3d/Surfaces.h"
#include "d3d/Textures.h"
#include "engine/d3d9/RenderableTextureD3D9.h"
#include "engine/resources/RenderableMesh.h"
#include "engine/resources/RenderableTexture.h"
#include "engine/scene/DebugDraw.h"
#include "engine/scene/Node.h"
#include "support/DebugCapture.h"
#include "support/gl/GLTest.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace testing_support {

std::vector<uint8_t> readStaging(d3d::Texture2D& texture, int* pitch)
{
    const d3d9::LockedRect9 locked = texture.lockRect(0);
    std::vector<uint8_t> out;
    const uint8_t* row = static_cast<const uint8_t*>(locked.bits);
    // Steps by the pitch but copies only the width, one byte a texel: with width 5 and pitch 8,
    // row 1 starts at byte 8 and lands at out[5].
    for (int y = 0; y < texture.getHeight(); ++y, row += locked.pitch)
        out.insert(out.end(), row, row + texture.getWidth());
    texture.unlockRect(0);
    if (pitch)
        *pitch = locked.pitch;
    return out;
}

std::vector<float> read16BitTarget(d3d9::Device9* device, d3d9::Surface9* target, int& channels)
{
    d3d9::SurfaceDesc9 desc;
    EXPECT_EQ(d3d9::D3D_OK, target->getDesc(&desc));
    const bool half = desc.format == d3d9::Format::G16R16F || desc.format == d3d9::Format::A16B16G16R16F;
    // Set before the early return below, so the caller gets a usable count even with an empty
    // result. Any format other than the two G16R16 ones counts as four channels.
    channels = desc.format == d3d9::Format::G16R16 || desc.format == d3d9::Format::G16R16F ? 2 : 4;
    d3d::ComPtr<d3d9::Surface9> copy;
    // GetRenderTargetData needs a system-memory surface of the target's own size and format.
    EXPECT_EQ(d3d9::D3D_OK, device->createOffscreenPlainSurface(desc.width, desc.height, desc.format,
                                                                d3d9::Pool::SystemMem, copy.receive(), nullptr));
    std::vector<float> out;
    // A failed copy gives an empty vector and records no test failure here, so callers must check
    // the size before indexing.
    if (!copy || device->getRenderTargetData(target, copy.get()) != d3d9::D3D_OK)
        return out;
    d3d9::LockedRect9 locked;
    EXPECT_EQ(d3d9::D3D_OK, copy->lockRect(&locked, nullptr, d3d9::Lock::ReadOnly));
    out.reserve(size_t(desc.width) * desc.height * size_t(channels));
    for (uint32_t y = 0; y < desc.height; ++y) {
        // The pitch is in bytes, so the offset is added before the cast to 16-bit values.
        const uint16_t* row = reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(locked.bits) +
                                                                size_t(y) * size_t(locked.pitch));
        // A row of 160 texels with 4 channels gives 640 values; the padding after them is skipped.
        // Integer formats map 65535 to 1.0.
        for (uint32_t i = 0; i < desc.width * uint32_t(channels); ++i)
            out.push_back(half ? core::Half(row[i]).toFloat() : float(row[i]) / 65535.0f);
    }
    copy->unlockRect();
    return out;
}

namespace {

class ShaderFolder
{
public:
    ShaderFolder()
    {
        namespace fs = std::filesystem;
        // mkdtemp overwrites the X's in place, so the path has to be a writable string.
        std::string pattern = (fs::temp_directory_path() / "delvhold-d3d9-shaders-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
        const fs::path copies = fs::path(m_path) / "shaders/d3d9";
        fs::create_directories(copies);
        for (const auto& entry : fs::directory_iterator(std::string(DELVHOLD_DATA_DIR) + "/shaders/d3d9"))
            if (entry.path().extension() == ".hlsl")
                fs::copy_file(entry.path(), copies / entry.path().filename());
    }
    ~ShaderFolder()
    {
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    // A copy would remove the same folder a second time.
    ShaderFolder(const ShaderFolder&) = delete;
    ShaderFolder& operator=(const ShaderFolder&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace

const std::string& d3d9ShaderFolder()
{
    // Built on the first call and destroyed at exit; if the constructor throws, the next call
    // tries again.
    static const ShaderFolder folder;
    return folder.path();
}

d3d::Direct3D::Options builtD3D9Module()
{
    d3d::Direct3D::Options options;
    options.library = DELVHOLD_D3D9_MODULE;
    return options;
}

void RendererD3D9Test::SetUp()
{
    engine::DebugDraw::clearQueues();
    // The compile cache lands in the working folder's shaders/d3d9.
    m_workingFolder = std::filesystem::current_path();
    std::filesystem::current_path(d3d9ShaderFolder());
    m_shaders.reset(new FolderFileSystem("shaders/d3d9", std::string(DELVHOLD_DATA_DIR) + "/shaders/d3d9"));
    core::FileSystem::mount(m_shaders.get(), 1);
    makeRenderer(kWidth, kHeight);
}

void RendererD3D9Test::TearDown()
{
    // The control record is reached through the Direct3D instance, so the reports must be read
    // before releaseRenderer.
    if (renderer && d3d::Direct3D::getInstance())
        checkReports();
    releaseRenderer();
    engine::DebugDraw::clearQueues();
    // The mount was given a raw pointer, so it is withdrawn before the object is destroyed.
    if (m_shaders)
        core::FileSystem::unmount(m_shaders.get());
    m_shaders.reset();
    if (!m_workingFolder.empty())
        std::filesystem::current_path(m_workingFolder);
}

// Scene, materials and textures go before the renderer that made their resources. Also runs with
// nothing built yet, as on makeRenderer's first call.
void RendererD3D9Test::releaseRenderer()
{
    scene.reset();
    camera.reset();
    materials.clear();
    textures.clear();
    renderer.reset();
    setD3D9ReportControl(nullptr);
}

void RendererD3D9Test::makeRenderer(int width, int height, const engine::RendererSettings* given)
{
    // Releasing first keeps two renderers from overlapping, since reset would destroy the old one
    // only after the new one was constructed.
    releaseRenderer();
    renderer.reset(new engine::RendererD3D9(builtD3D9Module()));
    // A fresh Direct3D object has a fresh control record: strict from the device on.
    control()->setStrict(true);
    setD3D9ReportControl(control());
    engine::RendererSettings settings;
    if (given)
        settings = *given;
    // Size and mode override whatever the given settings hold.
    settings.width = width;
    settings.height = height;
    settings.notebookMode = notebookMode;
    try {
        DebugCapture quiet;
        renderer->init(settings);
    } catch (const core::Exception& e) {
        // FAIL returns from this function, leaving scene and camera null.
        FAIL() << "init: " << e.getMessage();
    }
    renderer->m_clearColor = core::Color(0, 0, 0, 255);
    renderer->m_occlusionCulling = false;
    scene.reset(engine::Scene::createSimpleScene());
    // The second argument is height over width: 90 / 160 = 0.5625.
    camera.reset(new engine::Camera(1.2f, float(height) / float(width), 0.5f, 100.0f));
}

d3d9::Control9* RendererD3D9Test::control() const
{
    return d3d::Direct3D::getInstance()->getD3D()->control();
}

void RendererD3D9Test::checkReports()
{
    checkD3D9Reports(control());
}

// Takes ownership of mesh and deletes it on return, so pass one made with new and don't use it
// afterwards.
engine::MeshEntity* RendererD3D9Test::addMesh(engine::Mesh* mesh, const core::Vec3& position,
                                              engine::Material* material)
{
    std::unique_ptr<engine::Mesh> owned(mesh);
    engine::RenderableMesh* renderable = renderer->createRenderableMesh();
    renderable->init(owned.get(), false);
    engine::MeshEntity* entity = new engine::MeshEntity(renderable);
    entity->setMaterial(material);
    engine::Node* node = scene->addNode();
    node->setPosition(position);
    node->setRenderEntity(entity);
    return entity;
}

engine::MeshEntity* RendererD3D9Test::addQuad(const core::Vec3& position, float halfSize, engine::Material* material)
{
    if (!material)
        material = newMaterial(engine::Material::Lighting | engine::Material::DoubleSided);
    return addMesh(facingQuad(halfSize), position, material);
}

engine::LightEntity* RendererD3D9Test::addLight(int type, const core::Vec3& position, const core::Vec3& colour)
{
    engine::LightEntity* light = new engine::LightEntity(type);
    light->m_lightColor = colour;
    engine::Node* node = scene->addNode();
    node->setPosition(position);
    node->setRenderEntity(light);
    return light;
}

// Each call also adds a new 4x4 white texture to the fixture's list through solidTexture.
engine::Material* RendererD3D9Test::newMaterial(uint16_t flags)
{
    engine::Material* material = new engine::Material("test");
    material->m_flags = flags;
    material->m_diffuseMap = solidTexture(core::Color(255, 255, 255, 255));
    materials.push_back(material);
    return material;
}

engine::RenderableTexture* RendererD3D9Test::newTexture(const core::Image& image, bool mipmaps)
{
    engine::RenderableTexture* texture = renderer->createRenderableTexture();
    // Stored before the upload, so the fixture already holds the texture if createFromImage
    // throws.
    textures.push_back(texture);
    texture->createFromImage(image, mipmaps);
    return texture;
}

engine::RenderableTexture* RendererD3D9Test::solidTexture(const core::Color& colour)
{
    core::Image image(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            image.setPixel(x, y, colour);
    return newTexture(image);
}

core::Image RendererD3D9Test::frame(engine::RenderableTexture* target)
{
    renderer->beginRender();
    renderer->renderScene(scene.get(), camera.get(), target, -1);
    // Read before endRender, while the frame just drawn is still in the buffer.
    core::Image image = target ? readRenderBuffer(target) : readBackBuffer();
    renderer->endRender();
    return image;
}

core::Image RendererD3D9Test::readBackBuffer()
{
    d3d::ComPtr<d3d9::Surface9> surface;
    // With a resize swap chain the frame is taken from that chain and not from the device's own
    // back buffer.
    if (d3d::SwapChain* chain = renderer->getResizeSwapChain())
        EXPECT_EQ(d3d9::D3D_OK, chain->getSwapChain()->getBackBuffer(0, d3d9::BackBufferType::Mono, surface.receive()));
    else
        EXPECT_EQ(d3d9::D3D_OK, device()->getBackBuffer(0, 0, d3d9::BackBufferType::Mono, surface.receive()));
    if (!surface)
        return core::Image();
    return readRenderTarget(device(), surface.get());
}

core::Image RendererD3D9Test::readRenderBuffer(engine::RenderableTexture* buffer)
{
    // The downcast is unchecked: buffer must come from this back end. One without a 2D texture
    // gives an empty image.
    d3d::Texture2D* texture = static_cast<engine::RenderableTextureD3D9*>(buffer)->getTexture2D();
    if (!texture)
        return core::Image();
    d3d::ComPtr<d3d9::Surface9> surface(texture->getSurfaceLevel(0));
    return readRenderTarget(device(), surface.get());
}

} // namespace testing_support
