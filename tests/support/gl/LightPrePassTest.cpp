/*
 * Suite setup mounts the shader folders and initialises one renderer that the cases share, and
 * SetUp puts its settings back to known values before each case. A case fills the scene through
 * the add helpers, draws with render or frame, then probes the window, the float buffers or the
 * stencil on the CPU. wallPoint and falloffOracle supply the expected side of such a comparison.
 * Images count rows from the top, while the float and stencil probes count them from the bottom.
 */
#include "support/gl/LightPrePassTest.h"

#include "core/src/Exception"
#include "engine/gl/LightRenderersGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/RenderableMeshGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/RendererDefaultsGL.h"
#include "engine/scene/DebugDraw.h"
#include "engine/scene/Node.h"
#include "engine/scene/Tonemapper.h"
#include "support/DebugCapture.h"
#include "support/gl/RendererTest.h"

#include <algorithm>

namespace testing_support {

core::ScopedPtr<engine::RendererGL> LightPrePassTest::s_renderer;

namespace {

// Mounting passes raw pointers to these, so they have to stay alive until TearDownTestSuite has
// unmounted them.
core::ScopedPtr<FolderFileSystem> s_shaders;
core::ScopedPtr<FolderFileSystem> s_testShaders;

} // namespace

// The caller owns the returned mesh; addMesh takes it over. The two vertices on the line x = 0
// exist twice because the left quad ends there with u = 1 and the right one starts with u = 0.
engine::Mesh* twoSegmentQuad(float h)
{
    engine::Mesh* mesh = new engine::Mesh(8);
    const float positions[24] = {-h, h, 0, 0, h, 0, 0, -h, 0, -h, -h, 0, 0, h, 0, h, h, 0, h, -h, 0, 0, -h, 0};
    float normals[24], texcoords[16];
    for (int v = 0; v < 8; ++v) {
        normals[3 * v] = normals[3 * v + 1] = 0;
        normals[3 * v + 2] = -1;
        // Corners run top left, top right, bottom right, bottom left in both quads. Vertex 6 has v
        // % 4 = 2, so it gets (1, 1), the bottom right.
        texcoords[2 * v] = (v % 4 == 1 || v % 4 == 2) ? 1.0f : 0.0f;
        texcoords[2 * v + 1] = (v % 4 >= 2) ? 1.0f : 0.0f;
    }
    mesh->setVertexArray(engine::Mesh::Position, engine::Float, 3, positions);
    mesh->setVertexArray(engine::Mesh::Normal, engine::Float, 3, normals);
    mesh->setVertexArray(engine::Mesh::Texcoord, engine::Float, 2, texcoords);
    const uint32_t indices[12] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
    mesh->setIndices(indices, 12);
    mesh->addSegment().primitiveCount = 2;
    engine::MeshSegment& second = mesh->addSegment();
    // Counted in indices, not triangles: the first quad uses entries 0 to 5 of the index array.
    second.firstIndex = 6;
    second.primitiveCount = 2;
    return mesh;
}

// At half the range x = 0.5 and the result is 0.75 * 0.75 = 0.5625. The early return is needed
// because the formula rises again past the range: d = 2 * range would give 9.
float falloffOracle(float d, float range)
{
    if (d >= range)
        return 0;
    float x = d / range;
    return (1 - x * x) * (1 - x * x);
}

// The folders are mounted before init, which loads its shaders through them. Paths under
// "shaders/gl/test" also begin with the product's prefix, so the two mounts overlap.
void LightPrePassTest::SetUpTestSuite()
{
    s_testShaders.reset(new FolderFileSystem("shaders/gl/test", glTestDataPath("shaders")));
    s_shaders.reset(new FolderFileSystem("shaders/gl", std::string(DELVHOLD_DATA_DIR) + "/shaders/gl"));
    core::FileSystem::mount(s_testShaders.get(), 0);
    core::FileSystem::mount(s_shaders.get(), 1);
    s_renderer.reset(new engine::RendererGL(debugContextOptions()));
    engine::RendererSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    try {
        DebugCapture quiet;
        s_renderer->init(settings);
    } catch (const core::Exception& e) {
        ADD_FAILURE() << "init: " << e.getMessage();
        // With no renderer left, the first assertion in SetUp stops every case instead of letting
        // it draw with a half-initialised one.
        s_renderer.reset();
    }
}

// The debug callback comes off while the context still exists, so messages raised during the
// renderer's destruction are not reported through it. The folders are unmounted before they are
// deleted.
void LightPrePassTest::TearDownTestSuite()
{
    if (s_renderer.get() && s_renderer->getContext())
        glDebugMessageCallback(nullptr, nullptr);
    s_renderer.reset();
    core::FileSystem::unmount(s_shaders.get());
    core::FileSystem::unmount(s_testShaders.get());
    s_shaders.reset();
    s_testShaders.reset();
}

void LightPrePassTest::SetUp()
{
    // A failed assertion returns from SetUp with scene and camera still empty. GoogleTest then
    // skips the test body but still runs TearDown, which copes with that.
    ASSERT_TRUE(s_renderer.get() != nullptr);
    ASSERT_TRUE(s_renderer->getLightPrePassRenderer() != nullptr);
    engine::DebugDraw::clearQueues();
    installGLDebugOutput();
    engine::RendererGL& r = *s_renderer;
    if (r.getSettings().width != kWidth || r.getSettings().height != kHeight)
        r.resizeRenderBuffers(kWidth, kHeight);
    // The renderer outlives the case, so a test that changes a setting not listed in this function
    // has to restore it itself, or the change leaks into the next case.
    r.m_clearColor = core::Color(0, 0, 0, 255);
    r.m_occlusionCulling = false;
    r.m_ambientOcclusion = r.m_fog = false;
    r.setRefractionBuffer(nullptr);
    r.m_debugFlags = 0;
    r.m_diffuseMapping = r.m_normalMapping = r.m_renderMeshes = true;
    r.setViewport(0, 0, kWidth, kHeight);
    r.getTonemapper()->m_saturation = 1.0f;
    r.getLightPrePassRenderer()->getPointLightRenderer()->setVolumeMinArea(engine::kLightVolumeMinArea);
    r.getLightPrePassRenderer()->getSpotLightRenderer()->setVolumeMinArea(engine::kLightVolumeMinArea);
    scene.reset(engine::Scene::createSimpleScene());
    // The ratio is height over width, 90 / 160 = 0.5625; without the casts the integer division
    // would give 0.
    camera.reset(new engine::Camera(1.2f, float(kHeight) / float(kWidth), 0.5f, 100.0f));
}

// The scene goes before the materials and textures its entities use. All of them are released
// here, while the suite's renderer still holds the GL context.
void LightPrePassTest::TearDown()
{
    engine::DebugDraw::clearQueues();
    scene.reset();
    materials.clear();
    textures.clear();
}

// The fixture's list keeps the texture alive, so the returned pointer is good until TearDown.
engine::RenderableTexture* LightPrePassTest::colourTexture(const core::Color& colour)
{
    core::Image image(1, 1);
    image.setPixel(0, 0, colour);
    engine::RenderableTextureGL* texture = new engine::RenderableTextureGL();
    texture->createFromImage(image, false);
    textures.push_back(texture);
    return texture;
}

engine::Material* LightPrePassTest::newMaterial(uint16_t flags)
{
    engine::Material* material = new engine::Material("test");
    material->m_flags = flags;
    material->m_diffuseMap = engine::g_whiteTextureGL;
    materials.push_back(material);
    return material;
}

// Takes ownership of the mesh and deletes it on return, so the caller must not use the pointer
// again or pass the same mesh twice. The entity gets no material here; addQuad sets one.
engine::MeshEntity* LightPrePassTest::addMesh(engine::Mesh* mesh, const core::Vec3& position)
{
    std::unique_ptr<engine::Mesh> owned(mesh);
    engine::RenderableMeshGL* renderable = new engine::RenderableMeshGL();
    renderable->init(mesh, false);
    engine::MeshEntity* entity = new engine::MeshEntity(renderable);
    engine::Node* node = scene->addNode();
    node->setPosition(position);
    node->setRenderEntity(entity);
    return entity;
}

engine::MeshEntity* LightPrePassTest::addQuad(const core::Vec3& position, float halfSize, engine::Material* material,
                                              float angle)
{
    engine::MeshEntity* entity = addMesh(facingQuad(halfSize), position);
    entity->setMaterial(material ? material : newMaterial(engine::Material::Lighting | engine::Material::DoubleSided));
    // The entity has a node only once addMesh has attached it, so the turn has to come after that
    // call.
    if (angle != 0)
        entity->getNode()->setRotation(core::Mat3::makeRotation(core::Vec3(0, 1, 0), angle));
    return entity;
}

engine::LightEntity* LightPrePassTest::addLight(int type, const core::Vec3& position, const core::Vec3& colour)
{
    engine::LightEntity* light = new engine::LightEntity(type);
    light->m_lightColor = colour;
    // Specular is off unless a case turns it on, which leaves the diffuse term alone to compare
    // with.
    light->m_specular = false;
    engine::Node* node = scene->addNode();
    node->setPosition(position);
    node->setRenderEntity(light);
    return light;
}

void LightPrePassTest::render(engine::RenderableTexture* target)
{
    s_renderer->beginRender();
    s_renderer->renderScene(scene.get(), camera.get(), target, -1);
}

// Reads straight after drawing, with no buffer swap in between, since a swap may leave the back
// buffer undefined.
core::Image LightPrePassTest::frame()
{
    render();
    return readPixels(0, 0, kWidth, kHeight);
}

core::Image LightPrePassTest::readTarget(engine::RenderableTexture& target)
{
    const core::Image texels = readTexture(*static_cast<engine::RenderableTextureGL&>(target).getTexture());
    // Rendered rows count from the bottom.
    const int w = texels.getWidth(), h = texels.getHeight();
    core::Image image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // With h = 90, image row 0 takes texel row 89. Alpha is then forced to 255, so what
            // the buffer stored there cannot affect an image comparison.
            core::Color c = texels.getPixel(x, h - 1 - y);
            c.a = 255;
            image.setPixel(x, y, c);
        }
    return image;
}

// Reads the whole texture back on each call, so a loop over many texels is slow. With a width of
// 160, texel (3, 2) starts at float (2 * 160 + 3) * 4 = 1292. The coordinates must lie inside the
// texture.
Rgba LightPrePassTest::texel(const engine::TextureGL& texture, int x, int yUp)
{
    std::vector<float> texels = readFloatTexture(texture);
    size_t i = (size_t(yUp) * size_t(texture.m_width) + size_t(x)) * 4;
    return Rgba{texels[i], texels[i + 1], texels[i + 2], texels[i + 3]};
}

// glReadPixels takes stencil from the bound framebuffer, so the shared depth-stencil buffer is
// bound first, with the light buffer as colour. These targets stay set on return.
std::vector<uint8_t> LightPrePassTest::readStencil()
{
    s_renderer->getContext()->setRenderTargets(lpp().getLightBuffer(), nullptr, lpp().getDepthStencilBuffer(),
                                               lpp().getDepthStencilBuffer());
    std::vector<uint8_t> stencil(size_t(kWidth) * kHeight);
    // The vector holds exactly kWidth * kHeight bytes. Under the default alignment of 4, a width
    // such as 162 would be padded to 164 bytes a row and overrun it.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil.data());
    return stencil;
}

// The viewport's y counts from the top, so it is first turned into a bottom-up offset: y = 10 and
// height 40 in a 90-row window give 40. Screen coordinates run from 0 to 1 with y downwards; for
// the full window, texel (80, 45) maps to about (0.503, 0.494).
core::Vec3 LightPrePassTest::wallPoint(int x, int yUp, float wallZ)
{
    const engine::Renderer::Viewport& v = s_renderer->m_viewport;
    const float vyUp = float(kHeight - v.y - v.height);
    core::Vec2 screen((float(x) + 0.5f - float(v.x)) / float(v.width), 1.0f - (float(yUp) + 0.5f - vyUp) / float(v.height));
    core::Ray ray = camera->getViewRay(screen);
    // Scales the ray until its z reaches the wall, so the direction need not have unit length, but
    // its z must not be 0.
    return ray.origin + ray.direction * ((wallZ - ray.origin.z) / ray.direction.z);
}

} // namespace testing_support
