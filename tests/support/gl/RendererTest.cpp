/*
 * Each case gets its own renderer, scene and camera, built in SetUp and taken down in TearDown, so
 * changes to renderer settings do not carry over to the next case. A case places quads and lights
 * as scene nodes, then calls frame to draw the scene to the window and get it back as an image.
 * channel picks single values out of that image.
 */
#include "support/gl/RendererTest.h"

#include "core/src/Exception"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/RendererDefaultsGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/scene/DebugDraw.h"
#include "engine/scene/Node.h"
#include "engine/scene/ParticleEmitter.h"
#include "engine/scene/ParticleEntity.h"
#include "engine/scene/ParticleSystem.h"
#include "support/DebugCapture.h"

namespace testing_support {

// The folders are mounted before init because the renderer loads its shaders through them. If init
// throws, FAIL returns at once with no scene or camera; GoogleTest skips the test body and still
// calls TearDown.
void RendererGLTest::SetUp()
{
    engine::DebugDraw::clearQueues();
    m_testShaders.reset(new FolderFileSystem("shaders/gl/test", glTestDataPath("shaders")));
    m_shaders.reset(new FolderFileSystem("shaders/gl", std::string(DELVHOLD_DATA_DIR) + "/shaders/gl"));
    core::FileSystem::mount(m_testShaders.get(), 0);
    core::FileSystem::mount(m_shaders.get(), 1);
    renderer.reset(new engine::RendererGL(debugContextOptions()));
    engine::RendererSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.notebookMode = true;
    try {
        DebugCapture quiet;
        renderer->init(settings);
    } catch (const core::Exception& e) {
        FAIL() << "init: " << e.getMessage();
    }
    // This needs a current context, which exists only once init has succeeded.
    installGLDebugOutput();
    renderer->m_clearColor = core::Color(0, 0, 0, 255);
    renderer->m_occlusionCulling = false;
    scene.reset(engine::Scene::createSimpleScene());
    camera.reset(new engine::Camera(1.2f, float(kHeight) / float(kWidth), 0.5f, 100.0f));
}

// The scene and its materials go while the renderer still exists. The context check covers an init
// that failed early, when there is no callback to remove. The folders are unmounted last, and the
// objects behind them live on until the fixture itself is destroyed.
void RendererGLTest::TearDown()
{
    engine::DebugDraw::clearQueues();
    scene.reset();
    materials.clear();
    if (renderer.get() && renderer->getContext())
        glDebugMessageCallback(nullptr, nullptr);
    renderer.reset();
    core::FileSystem::unmount(m_shaders.get());
    core::FileSystem::unmount(m_testShaders.get());
}

// The fixture's list holds the material, so the returned pointer is good until TearDown clears it.
engine::Material* RendererGLTest::newMaterial(uint16_t flags)
{
    engine::Material* material = new engine::Material("test");
    material->m_flags = flags;
    material->m_diffuseMap = engine::g_whiteTextureGL;
    materials.push_back(material);
    return material;
}

engine::MeshEntity* RendererGLTest::addQuad(const core::Vec3& position, float halfSize, engine::Material* material)
{
    // The mesh is only a source for init and is deleted on return; the entity keeps the renderable
    // made from it.
    std::unique_ptr<engine::Mesh> mesh(facingQuad(halfSize));
    engine::RenderableMeshGL* renderable = new engine::RenderableMeshGL();
    renderable->init(mesh.get(), false);
    engine::MeshEntity* entity = new engine::MeshEntity(renderable);
    // Without a material each quad gets one of its own, so changing it affects no other quad. A
    // material passed in may be shared between several.
    entity->setMaterial(material ? material : newMaterial(engine::Material::Lighting | engine::Material::DoubleSided));
    engine::Node* node = scene->addNode();
    node->setPosition(position);
    node->setRenderEntity(entity);
    return entity;
}

// Leaves the light's specular setting at its default, unlike the helper of the same name in
// LightPrePassTest.
engine::LightEntity* RendererGLTest::addLight(int type, const core::Vec3& position, const core::Vec3& colour)
{
    engine::LightEntity* light = new engine::LightEntity(type);
    light->m_lightColor = colour;
    engine::Node* node = scene->addNode();
    node->setPosition(position);
    node->setRenderEntity(light);
    return light;
}

core::Image RendererGLTest::frame()
{
    renderer->beginRender();
    renderer->renderScene(scene.get(), camera.get(), nullptr, -1);
    return readBack();
}

// A c of 0, 1 or 2 picks red, green or blue; any other value gives alpha.
int channel(const core::Image& image, int x, int y, int c)
{
    core::Color p = image.getPixel(x, y);
    return c == 0 ? p.r : c == 1 ? p.g : c == 2 ? p.b : p.a;
}

engine::RenderableTextureGL* RendererGLTest::texture(int width, int height, core::Color colour)
{
    core::Image image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, colour);
    engine::RenderableTextureGL* t = new engine::RenderableTextureGL();
    t->createFromImage(image, false);
    textures.push_back(t);
    return t;
}

} // namespace testing_support
