#include "support/gl/RendererTest.h"

#include "core/src/Exception"
#include "engine/gl/RendererDefaultsGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/scene/DebugDraw.h"
#include "engine/gl/GraphicsGL.h"
#include "engine/scene/Immediate.h"
#include "engine/scene/Node.h"
#include "engine/scene/ParticleEmitter.h"
#include "engine/scene/ParticleEntity.h"
#include "engine/scene/ParticleSystem.h"
#include "support/DebugCapture.h"

namespace testing_support {

engine::Mesh* facingQuad(float h, bool tangents)
{
    engine::Mesh* mesh = new engine::Mesh(4);
    // Clockwise seen from the camera at the origin looking along +z, x right, y up.
    const float positions[12] = {-h, h, 0, h, h, 0, h, -h, 0, -h, -h, 0};
    const float normals[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
    const float texcoords[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    mesh->setVertexArray(engine::Mesh::Position, engine::Float, 3, positions);
    mesh->setVertexArray(engine::Mesh::Normal, engine::Float, 3, normals);
    mesh->setVertexArray(engine::Mesh::Texcoord, engine::Float, 2, texcoords);
    if (tangents) {
        const float t[12] = {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0};
        const float b[12] = {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
        mesh->setVertexArray(engine::Mesh::Tangent, engine::Float, 3, t);
        mesh->setVertexArray(engine::Mesh::Bitangent, engine::Float, 3, b);
    }
    const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    mesh->setIndices(indices, 6);
    mesh->addSegment().primitiveCount = 2;
    return mesh;
}

void RendererGLTest::SetUp()
{
    engine::DebugDraw::clearQueues();
    m_testShaders.reset(new FolderFileSystem("shaders/gl/test", glTestDataPath("shaders")));
    m_shaders.reset(new FolderFileSystem("shaders/gl", std::string(DELVHOLD_DATA_DIR) + "/shaders/gl"));
    core::FileSystem::mount(m_testShaders.get(), 0);
    core::FileSystem::mount(m_shaders.get(), 1);
    engine::RendererGL::s_debugContexts = true;
    renderer.reset(new engine::RendererGL());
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
    installGLDebugOutput();
    renderer->m_clearColor = core::Color(0, 0, 0, 255);
    renderer->m_occlusionCulling = false;
    scene.reset(engine::Scene::createSimpleScene());
    camera.reset(new engine::Camera(1.2f, float(kHeight) / float(kWidth), 0.5f, 100.0f));
}

void RendererGLTest::TearDown()
{
    engine::DebugDraw::clearQueues();
    scene.reset();
    materials.clear();
    if (renderer.get() && renderer->getContext())
        glDebugMessageCallback(nullptr, nullptr);
    renderer.reset();
    engine::RendererGL::s_debugContexts = false;
    core::FileSystem::unmount(m_shaders.get());
    core::FileSystem::unmount(m_testShaders.get());
}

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
    std::unique_ptr<engine::Mesh> mesh(facingQuad(halfSize));
    engine::RenderableMeshGL* renderable = new engine::RenderableMeshGL();
    renderable->init(mesh.get(), false);
    engine::MeshEntity* entity = new engine::MeshEntity(renderable);
    entity->setMaterial(material ? material : newMaterial(engine::Material::Lighting | engine::Material::DoubleSided));
    engine::Node* node = scene->addNode();
    node->setPosition(position);
    node->setRenderEntity(entity);
    return entity;
}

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

namespace {

engine::RenderableTextureGL* checkerTexture()
{
    core::Image image(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            image.setPixel(x, y, ((x / 2 + y / 2) & 1) ? core::Color(240, 200, 40, 255) : core::Color(40, 90, 220, 255));
    engine::RenderableTextureGL* texture = new engine::RenderableTextureGL();
    texture->createFromImage(image, true);
    return texture;
}

} // namespace

void NotebookScene::build(int width, int height)
{
    scene.reset(engine::Scene::createSimpleScene());
    camera.reset(new engine::Camera(1.2f, float(height) / float(width), 0.5f, 100.0f));
    textures.push_back(checkerTexture());
    auto quad = [&](const core::Vec3& position, float h, uint16_t flags, float angle) {
        std::unique_ptr<engine::Mesh> mesh(facingQuad(h));
        engine::RenderableMeshGL* renderable = new engine::RenderableMeshGL();
        renderable->init(mesh.get(), false);
        engine::Material* material = new engine::Material("scene");
        material->m_flags = flags;
        material->m_diffuseMap = textures[0].get();
        materials.push_back(material);
        engine::MeshEntity* entity = new engine::MeshEntity(renderable);
        entity->setMaterial(material);
        engine::Node* node = scene->addNode();
        node->setPosition(position);
        node->setRotation(core::Mat3::makeRotation(core::Vec3(0, 1, 0), angle));
        node->setRenderEntity(entity);
        return entity;
    };
    const uint16_t lit = engine::Material::Lighting | engine::Material::DoubleSided;
    quad(core::Vec3(0, 0, 12), 8, lit, 0);
    quad(core::Vec3(-2.5f, 0.5f, 7), 1.2f, lit, 0.6f);
    quad(core::Vec3(2.5f, -0.5f, 7), 1.2f, lit, -0.6f);
    quad(core::Vec3(0.5f, 0, 5), 1, uint16_t(engine::BlendMode::Translucent), 0);
    materials.back()->m_diffuseMap = nullptr;

    auto light = [&](int type, const core::Vec3& position, const core::Vec3& colour) {
        engine::LightEntity* l = new engine::LightEntity(type);
        l->m_lightColor = l->m_lightColor2 = l->m_lightColor3 = colour;
        engine::Node* node = scene->addNode();
        node->setPosition(position);
        node->setRenderEntity(l);
        return l;
    };
    light(engine::LightEntity::Ambient, core::Vec3(), core::Vec3(0.15f, 0.15f, 0.2f));
    light(engine::LightEntity::Directional, core::Vec3(), core::Vec3(0.6f, 0.55f, 0.5f))
        ->getNode()
        ->setRotation(core::Mat3::makeRotation(core::Vec3(1, 1, 0).normalized(), 0.7f));
    light(engine::LightEntity::Point, core::Vec3(-1, 1, 9), core::Vec3(1, 0.3f, 0.2f))->setLightRange(8);

    engine::ParticleEmitter* emitter = new engine::ParticleEmitter();
    emitter->m_spawnBurst = true;
    emitter->m_maxParticles = 8;
    emitter->m_boxMin = core::Vec3(-1.5f, -1.5f, 6);
    emitter->m_boxMax = core::Vec3(1.5f, -1, 6);
    emitter->m_lifetime.min = emitter->m_lifetime.max = 100;
    emitter->m_size.min = emitter->m_size.max = 0.4f;
    emitter->m_randomInitialRotation = false;
    emitter->m_color[0] = core::Vec3(0.3f, 1, 0.4f);
    particles = new engine::ParticleSystem();
    particles->addParticleEmitter(emitter);
    engine::ParticleEntity* entity = new engine::ParticleEntity(particles.get());
    scene->addNode()->setRenderEntity(entity);
    entity->update(0, false);
}

void drawUiFrame()
{
    engine::Renderer* renderer = engine::g_currentRenderer;
    engine::immediate::beginDraw();
    engine::immediate::fillRect(core::Vec2(4, 4), core::Vec2(40, 20), core::Color(200, 40, 40, 255));
    engine::immediate::drawRect(core::Vec2(50, 4), core::Vec2(90, 24), core::Color(255, 255, 255, 255));
    engine::immediate::drawLine(core::Vec2(4, 30), core::Vec2(150, 40), core::Color(40, 220, 40, 255));
    const core::Vec2 triangle[3] = {core::Vec2(100, 50), core::Vec2(150, 50), core::Vec2(125, 85)};
    engine::immediate::fillPolygon(triangle, 3, core::Color(60, 60, 240, 160));
    engine::immediate::drawText("Delvhold 38", 6, 70, engine::g_defaultFontGL, core::Color(255, 255, 0, 255), 64);
    engine::immediate::flush();
    engine::immediate::endDraw();

    core::SharedPtr<engine::RenderableTexture> checker(checkerTexture());
    engine::g_graphics->drawRect(checker.get(), core::Vec2(60, 40), core::Vec2(32, 16), nullptr);
    // Shared: the default material keeps the last texture it drew.
    core::SharedPtr<engine::RenderableTexture> buffer(renderer->createRenderBuffer(16, 16, 0));
    engine::g_graphics->blit(checker.get(), buffer.get(), nullptr);
    engine::g_graphics->setRenderTarget(nullptr);
    glViewport(0, 0, renderer->m_viewport.width, renderer->m_viewport.height);
    engine::g_graphics->drawRect(buffer.get(), core::Vec2(10, 40), core::Vec2(16, 16), nullptr);
}

int channel(const core::Image& image, int x, int y, int c)
{
    core::Color p = image.getPixel(x, y);
    return c == 0 ? p.r : c == 1 ? p.g : c == 2 ? p.b : p.a;
}

} // namespace testing_support
