#include "support/render/NeutralScenes.h"

#include "core/src/Geometry"
#include "core/src/Mat"
#include "engine/resources/RenderableMesh.h"
#include "engine/scene/DebugDraw.h"
#include "engine/scene/FogFilter.h"
#include "engine/scene/Graphics.h"
#include "engine/scene/Immediate.h"
#include "engine/scene/Node.h"
#include "engine/scene/ParticleEmitter.h"
#include "engine/scene/ParticleEntity.h"
#include "engine/scene/SSAOFilter.h"
#include "engine/scene/Skeleton.h"
#include "engine/scene/Tonemapper.h"
#include "support/DdsBuilder.h"
#include "support/render/HostileLights.h"
#include "support/render/NotebookScene.h"

#include <algorithm>
#include <cmath>

namespace testing_support {

namespace {

// The box filter of a mip level (a side of 1 stays 1).
core::Image halved(const core::Image& image)
{
    const int w = std::max(1, image.getWidth() / 2), h = std::max(1, image.getHeight() / 2);
    core::Image out(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sum[4] = {0, 0, 0, 0};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const core::Color p = image.getPixel(std::min(2 * x + dx, image.getWidth() - 1),
                                                         std::min(2 * y + dy, image.getHeight() - 1));
                    sum[0] += p.r, sum[1] += p.g, sum[2] += p.b, sum[3] += p.a;
                }
            out.setPixel(x, y, core::Color(uint8_t(sum[0] / 4), uint8_t(sum[1] / 4), uint8_t(sum[2] / 4),
                                           uint8_t(sum[3] / 4)));
        }
    return out;
}

} // namespace

using core::Vec3;
using engine::LightEntity;
using engine::Material;

NeutralScene::NeutralScene(engine::Renderer& r) : renderer(r)
{
    core::FileSystem::mount(&files, 0);
}

NeutralScene::~NeutralScene()
{
    // The scene's entities hold meshes, materials and textures of the renderer.
    scene.reset();
    particles.clear();
    materials.clear();
    textures.clear();
    fonts.clear();
    core::FileSystem::unmount(&files);
}

void NeutralScene::makeCamera(int width, int height)
{
    if (!scene)
        scene.reset(engine::Scene::createSimpleScene());
    camera.reset(new engine::Camera(1.2f, float(height) / float(width), 0.5f, 100.0f));
}

engine::RenderableTexture* NeutralScene::texture(const core::Image& image, bool mipmaps, bool sRGB)
{
    DdsBuilder dds(uint32_t(image.getWidth()), uint32_t(image.getHeight()));
    core::Image level = image;
    for (;;) {
        for (int y = 0; y < level.getHeight(); ++y)
            for (int x = 0; x < level.getWidth(); ++x) {
                const core::Color p = level.getPixel(x, y);
                dds.data += std::string{char(p.b), char(p.g), char(p.r), char(p.a)};
            }
        if (!mipmaps || (level.getWidth() == 1 && level.getHeight() == 1))
            break;
        level = halved(level);
        ++dds.mipMapCount;
    }
    return fileTexture(dds.bytes(), sRGB);
}

engine::RenderableTexture* NeutralScene::fileTexture(const std::string& bytes, bool sRGB)
{
    const std::string name = "cross/texture" + std::to_string(textures.size()) + ".dds";
    files.add(name, bytes);
    engine::RenderableTexture* t = renderer.createRenderableTexture();
    textures.push_back(t);
    t->loadFromFile(name.c_str(), 0, sRGB);
    return t;
}

engine::RenderableTexture* NeutralScene::solidTexture(const core::Color& colour)
{
    core::Image image(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            image.setPixel(x, y, colour);
    return texture(image);
}

engine::Material* NeutralScene::material(uint16_t flags, engine::RenderableTexture* diffuse)
{
    Material* m = new Material("cross");
    m->m_flags = flags;
    m->m_diffuseMap = diffuse ? diffuse : solidTexture(core::Color(255, 255, 255, 255));
    materials.push_back(m);
    return m;
}

engine::MeshEntity* NeutralScene::addMesh(engine::Mesh* mesh, const Vec3& position, Material* m)
{
    std::unique_ptr<engine::Mesh> owned(mesh);
    engine::RenderableMesh* renderable = renderer.createRenderableMesh();
    renderable->init(owned.get(), false);
    engine::MeshEntity* entity = new engine::MeshEntity(renderable);
    entity->setMaterial(m);
    engine::Node* node = scene->addNode();
    node->setPosition(position);
    node->setRenderEntity(entity);
    return entity;
}

engine::MeshEntity* NeutralScene::addQuad(const Vec3& position, float h, Material* m, float angle)
{
    engine::MeshEntity* entity = addMesh(facingQuad(h), position, m);
    if (angle != 0)
        entity->getNode()->setRotation(core::Mat3::makeRotation(Vec3(0, 1, 0), angle));
    return entity;
}

LightEntity* NeutralScene::addLight(int type, const Vec3& position, const Vec3& colour)
{
    LightEntity* light = new LightEntity(type);
    light->m_lightColor = light->m_lightColor2 = light->m_lightColor3 = colour;
    light->m_specular = false;
    light->m_castShadow = false;
    engine::Node* node = scene->addNode();
    node->setPosition(position);
    node->setRenderEntity(light);
    return light;
}

namespace {

const uint16_t kLit = Material::Lighting | Material::DoubleSided;

engine::RenderableTexture* checkerOf(NeutralScene& s, int size, const core::Color& odd, const core::Color& even)
{
    core::Image image(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            image.setPixel(x, y, ((x + y) & 1) ? odd : even);
    return s.texture(image, true);
}

// A 4 x 4 checker with mipmaps, in low contrast. Direct3D 9 samples the scene half a pixel away
// from GL, which moves a magnified texel ramp by half a pixel: the ramps must stay gentle
// (a texel over about 20 pixels, neighbours some 60 apart after sRGB decoding).
engine::RenderableTexture* checker(NeutralScene& s, int size = 4)
{
    return checkerOf(s, size, core::Color(190, 170, 130, 255), core::Color(130, 150, 190, 255));
}

// The checker at half its contrast, about its mean grey, for frames busy enough that the
// half-pixel shift of every ramp adds up past the mean bound.
engine::RenderableTexture* paleChecker(NeutralScene& s, int size = 4)
{
    return checkerOf(s, size, core::Color(175, 165, 145, 255), core::Color(145, 155, 175, 255));
}

// The checker's two colours in size columns of equal rows, with mipmaps: a ramp along u only.
engine::RenderableTexture* stripes(NeutralScene& s, int size)
{
    core::Image image(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            image.setPixel(x, y, (x & 1) ? core::Color(190, 170, 130, 255) : core::Color(130, 150, 190, 255));
    return s.texture(image, true);
}

// White, its alpha falling from peak at the centre to 0 at the rim: soft edges that no depth
// edge hides. The rim is the edge texels' centres, so that a quad's edge never shows a step.
engine::RenderableTexture* softDisc(NeutralScene& s, int peak)
{
    core::Image image(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const float r = std::sqrt((x - 7.5f) * (x - 7.5f) + (y - 7.5f) * (y - 7.5f)) / 7.5f;
            image.setPixel(x, y, core::Color(255, 255, 255, uint8_t(std::lround(peak * std::max(0.0f, 1 - r)))));
        }
    return s.texture(image, true);
}

void aim(LightEntity* light, const Vec3& axis, float angle)
{
    light->getNode()->setRotation(core::Mat3::makeRotation(axis.normalized(), angle));
}

// A burst of eight particles that lives through the frame, away from every surface. The quads
// overlap, so each one's opacity adds up where they stack.
void particleBurst(NeutralScene& s, const Vec3& boxMin, const Vec3& boxMax, float size = 2.0f,
                   float opacity = 0.15f)
{
    engine::ParticleEmitter* emitter = new engine::ParticleEmitter();
    emitter->m_spawnBurst = true;
    emitter->m_maxParticles = 8;
    emitter->m_boxMin = boxMin;
    emitter->m_boxMax = boxMax;
    emitter->m_lifetime.min = emitter->m_lifetime.max = 100;
    emitter->m_size.min = emitter->m_size.max = size;
    emitter->m_randomInitialRotation = false;
    emitter->m_color[0] = Vec3(0.3f, 1, 0.4f);
    emitter->m_opacity = opacity;
    emitter->m_texture = softDisc(s, 255);
    engine::ParticleSystem* system = new engine::ParticleSystem();
    system->addParticleEmitter(emitter);
    s.particles.push_back(system);
    engine::ParticleEntity* entity = new engine::ParticleEntity(system);
    s.scene->addNode()->setRenderEntity(entity);
    entity->update(0, false);
}

// A lit checker wall filling the frame at z = 12, a square of sky left open at the top left.
void wallWithSky(NeutralScene& s)
{
    Material* wall = s.material(kLit, checker(s));
    s.addQuad(Vec3(1.5f, -1, 12), 8, wall);
}

// Direct3D 9's frame is GL's moved half a pixel right and down, so the mean difference is half
// the frame's mean slope: a frame this full at 160 x 90 keeps its contrasts low (pale checkers,
// faint discs, a large unlit quad) and its stacked particles wide and faint.
void notebook(NeutralScene& s, int width, int height)
{
    s.makeCamera(width, height);
    Material* wall = s.material(kLit, paleChecker(s));
    s.addQuad(Vec3(0, 0, 12), 8, wall);
    s.addQuad(Vec3(-2.5f, 0.5f, 7), 1.6f, s.material(kLit, paleChecker(s, 2)), 0.6f);
    s.addQuad(Vec3(2.5f, -0.5f, 7), 1.6f, s.material(kLit), -0.6f);
    // Unlit: the texture as it is.
    s.addQuad(Vec3(0, 2.2f, 8), 2, s.material(Material::DoubleSided, paleChecker(s, 2)));
    // One translucent quad in each layer, apart from each other.
    Material* glass = s.material(uint16_t(engine::BlendMode::Translucent), softDisc(s, 30));
    s.addQuad(Vec3(-2.6f, -1.2f, 6), 1.8f, glass)->setRenderHack(2);
    Material* tint = s.material(uint16_t(engine::BlendMode::Translucent), softDisc(s, 30));
    s.addQuad(Vec3(2.6f, 1.4f, 6), 1.8f, tint);

    s.addLight(LightEntity::Ambient, Vec3(), Vec3(0.15f, 0.15f, 0.2f));
    aim(s.addLight(LightEntity::Directional, Vec3(), Vec3(0.5f, 0.45f, 0.4f)), Vec3(1, 1, 0), 0.7f);
    LightEntity* primary = s.addLight(LightEntity::Point, Vec3(-1, 1, 9), Vec3(1, 0.3f, 0.2f));
    primary->setLightRange(8);
    primary->m_primaryLight = true;
    // Twenty points over the wall; the nearest sixteen are drawn on both back ends.
    for (int i = 0; i < 20; ++i) {
        const float x = -6 + float(i % 5) * 3, y = -3 + float(i / 5) * 2;
        const Vec3 colour(0.2f + 0.04f * float(i % 5), 0.3f, 0.5f - 0.02f * float(i));
        s.addLight(LightEntity::Point, Vec3(x, y, 10.5f), colour)->setLightRange(2.5f);
    }
    particleBurst(s, Vec3(-1.5f, -1.5f, 5), Vec3(1.5f, -1, 5), 4.0f, 0.05f);
}

void ui2D(NeutralScene& s, int, int)
{
    s.fonts.emplace_back(new engine::Font(1));
    engine::Font* font = s.fonts.back().get();
    engine::RenderableTexture* tiles = checker(s);
    // Nearest: Direct3D 9's Graphics samples at texel corners. GL's blit also hands its source
    // over as "sourceTex", on the same texture object, so that parameter is Nearest too.
    Material* nearest = s.material(0, tiles);
    nearest->setTextureFilter("g_sourceTex", int(engine::TextureFilter::Nearest));
    nearest->setTextureFilter("sourceTex", int(engine::TextureFilter::Nearest));
    // The blit's source is flat: at texel corners a magnified texel boundary has no agreed side.
    engine::RenderableTexture* flat = s.solidTexture(core::Color(200, 80, 160, 255));
    engine::RenderableTexture* buffer = s.renderer.createRenderBuffer(16, 16, 0);
    s.textures.push_back(buffer);
    engine::Renderer* renderer = &s.renderer;
    s.draw2D = [font, tiles, flat, nearest, buffer, renderer] {
        namespace im = engine::immediate;
        im::beginDraw();
        im::fillRect(core::Vec2(4, 4), core::Vec2(40, 20), core::Color(200, 40, 40, 255));
        // Lines end where each API's last-pixel rule leaves them, and Direct3D 9 runs its rows the
        // other way up: no line ends on a pixel that another line does not also cover.
        im::drawLine(core::Vec2(4, 30), core::Vec2(150, 40), core::Color(40, 220, 40, 255));
        for (int i = 0; i < 8; ++i)
            im::drawPoint(100 + 4 * i, 30, core::Color(255, 160, 0, 255));
        const core::Vec2 triangle[3] = {core::Vec2(100, 50), core::Vec2(150, 50), core::Vec2(125, 85)};
        im::fillPolygon(triangle, 3, core::Color(60, 60, 240, 160));
        im::drawText("Delvhold 58", 6, 70, font, core::Color(255, 255, 0, 255), 64);
        im::flush();
        im::endDraw();
        engine::g_graphics->drawRect(tiles, core::Vec2(60, 40), core::Vec2(32, 16), nearest);
        // Direct3D 9's SetRenderTarget resets the viewport to the target, GL's keeps it: set both.
        engine::g_graphics->setRenderTarget(buffer);
        engine::g_graphics->setViewport(0, 0, 16, 16);
        // GL's default program samples "g_sourceTex", which its blit leaves as it was.
        nearest->setTexture("g_sourceTex", flat);
        engine::g_graphics->blit(flat, buffer, nearest);
        engine::g_graphics->setRenderTarget(nullptr);
        engine::g_graphics->setViewport(0, 0, renderer->m_viewport.width, renderer->m_viewport.height);
        engine::g_graphics->drawRect(buffer, core::Vec2(10, 40), core::Vec2(16, 16), nearest);
    };
}

// Every light type unshadowed over a wall with a sky region, and a quad in front of it.
void lightTypes(NeutralScene& s, int width, int height)
{
    s.makeCamera(width, height);
    wallWithSky(s);
    s.addQuad(Vec3(-1, 0, 8), 1.2f, s.material(kLit), 0.5f);
    s.addLight(LightEntity::Ambient, Vec3(), Vec3(0.1f, 0.1f, 0.15f));
    aim(s.addLight(LightEntity::Directional, Vec3(), Vec3(0.4f, 0.35f, 0.3f)), Vec3(1, 1, 0), 0.7f);
    s.addLight(LightEntity::Point, Vec3(2, 1, 10), Vec3(0.2f, 0.9f, 0.3f))->setLightRange(4);
    // A wide cone far from the wall: its rim's ramp spans many pixels.
    LightEntity* spot = s.addLight(LightEntity::Spot, Vec3(-2, 1, 2), Vec3(0.8f, 0.4f, 0.2f));
    spot->setLightRange(14);
    spot->setSpotAngle(1.2f);
}

void subViewport(NeutralScene& s, int width, int height)
{
    lightTypes(s, width, height);
    s.renderer.setViewport(40, 20, 80, 45);
    s.camera.reset(new engine::Camera(1.2f, 45.0f / 80.0f, 0.5f, 100.0f));
}

// Lights reaching past the frame's edges (their scissors clipped), and the camera inside a
// point light's sphere.
void scissoredLights(NeutralScene& s, int width, int height)
{
    s.makeCamera(width, height);
    s.addQuad(Vec3(0, 0, 12), 8, s.material(kLit, checker(s)));
    s.addLight(LightEntity::Point, Vec3(-7, 0, 11), Vec3(0.9f, 0.3f, 0.2f))->setLightRange(5);
    s.addLight(LightEntity::Point, Vec3(5, 4, 11), Vec3(0.2f, 0.3f, 0.9f))->setLightRange(5);
    s.addLight(LightEntity::Point, Vec3(0, 0, 1), Vec3(0.3f, 0.3f, 0.3f))->setLightRange(14);
}

void dissolve(NeutralScene& s, int width, int height)
{
    s.makeCamera(width, height);
    s.addQuad(Vec3(0, 0, 12), 8, s.material(kLit, checker(s)));
    // The dissolve edge is a hard threshold on the bilinear noise, so Direct3D 9's half pixel
    // moves it: along an edge the depth mask hides that, but where the threshold closes a
    // feature smaller than a pixel, only one back end has it. A quarter of the noise's side
    // across the quad magnifies its texels to some 15 pixels, and in this stretch of it no pixel
    // away from an edge samples within four steps of the threshold, at its centre or its corner.
    Material* m = s.material(kLit, s.solidTexture(core::Color(220, 220, 60, 255)));
    m->m_texcoordScaleOffset = core::Vec4(0.25f, 0.25f, 0.15f, 0.15f);
    s.addQuad(Vec3(0, 0, 8), 4, m)->m_dissolve = 0.5f;
    s.addLight(LightEntity::Ambient, Vec3(), Vec3(0.3f, 0.3f, 0.3f));
    aim(s.addLight(LightEntity::Directional, Vec3(), Vec3(0.5f, 0.5f, 0.5f)), Vec3(1, 1, 0), 0.5f);
}

void emissive(NeutralScene& s, int width, int height)
{
    s.makeCamera(width, height);
    s.addQuad(Vec3(0, 0, 12), 8, s.material(kLit, s.solidTexture(core::Color(80, 80, 80, 255))));
    Material* glow = s.material(kLit, checker(s, 2));
    glow->m_emissiveMap = s.solidTexture(core::Color(0, 200, 200, 255));
    s.addQuad(Vec3(-2.2f, 0, 8), 2, glow);
    Material* lamp = s.material(kLit, s.solidTexture(core::Color(255, 255, 255, 255)));
    lamp->m_emissiveMap = checker(s, 2);
    s.addQuad(Vec3(2.2f, 0, 8), 2, lamp);
    s.addLight(LightEntity::Ambient, Vec3(), Vec3(0.2f, 0.2f, 0.2f));
}

// Leaves of alpha 0 and 255 only, as both alpha-test rules agree there.
void foliage(NeutralScene& s, int width, int height)
{
    s.makeCamera(width, height);
    s.addQuad(Vec3(0, 0, 12), 8, s.material(kLit, s.solidTexture(core::Color(90, 60, 40, 255))));
    // The cut-out texels keep the leaf colour, so filtering brings no fringe of another colour.
    core::Image leaves(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool leaf = ((x * 3 + y * 5) % 7) < 4 && (2 * x - 7) * (2 * x - 7) + (2 * y - 7) * (2 * y - 7) < 56;
            leaves.setPixel(x, y, core::Color(70, 160, 80, leaf ? 255 : 0));
        }
    Material* m = s.material(kLit | Material::AlphaTest, s.texture(leaves));
    s.addQuad(Vec3(0, 0, 8), 2.5f, m);
    s.addLight(LightEntity::Ambient, Vec3(), Vec3(0.4f, 0.4f, 0.4f));
    aim(s.addLight(LightEntity::Directional, Vec3(), Vec3(0.5f, 0.5f, 0.5f)), Vec3(1, 0, 0), 0.4f);
}

// A strip of 64 segments, vertex i weighted to bone i / 2; the bones bend it into an arc.
void skinned(NeutralScene& s, int width, int height)
{
    s.makeCamera(width, height);
    // The lit wall's value stays clear of a rounding boundary: Direct3D 9's frame buffer holds
    // ten bits (which llvmpipe fills rounding down), GL's half floats, so a flat colour just above
    // a boundary comes out one lower on Direct3D 9 everywhere and fills the mean.
    s.addQuad(Vec3(0, 0, 14), 9, s.material(kLit, s.solidTexture(core::Color(64, 64, 96, 255))));
    const int kBones = 64;
    const int columns = kBones + 1;
    std::vector<float> positions, normals, texcoords, weights;
    std::vector<uint32_t> bones;
    for (int i = 0; i < columns; ++i)
        for (int row = 0; row < 2; ++row) {
            const float x = -4 + 8 * float(i) / float(kBones);
            positions.insert(positions.end(), {x, row ? -0.4f : 0.4f, 0});
            normals.insert(normals.end(), {0, 0, -1});
            texcoords.insert(texcoords.end(), {float(i) / float(kBones), float(row)});
            bones.insert(bones.end(), {uint32_t(std::min(i, kBones - 1)), 0, 0, 0});
            weights.insert(weights.end(), {1, 0, 0, 0});
        }
    engine::Mesh* mesh = new engine::Mesh(columns * 2);
    mesh->setVertexArray(engine::Mesh::Position, engine::Float, 3, positions.data());
    mesh->setVertexArray(engine::Mesh::Normal, engine::Float, 3, normals.data());
    mesh->setVertexArray(engine::Mesh::Texcoord, engine::Float, 2, texcoords.data());
    mesh->setVertexArray(engine::Mesh::BoneIndices, engine::UInt32, 4, bones.data());
    mesh->setVertexArray(engine::Mesh::BoneWeights, engine::Float, 4, weights.data());
    std::vector<uint32_t> indices;
    for (int i = 0; i < kBones; ++i) {
        const uint32_t a = uint32_t(2 * i), b = a + 1, c = a + 2, d = a + 3;
        indices.insert(indices.end(), {a, c, d, a, d, b});
    }
    mesh->setIndices(indices.data(), int(indices.size()));
    mesh->addSegment().primitiveCount = kBones * 2;
    // Stripes along the strip only: across it a texel spans some 5 pixels, too steep a ramp for
    // Direct3D 9's half pixel.
    engine::MeshEntity* entity = s.addMesh(mesh, Vec3(0, 0, 9), s.material(kLit, stripes(s, 4)));
    engine::Skeleton* skeleton = new engine::Skeleton();
    for (int i = 0; i < kBones; ++i) {
        engine::Node* bone = s.scene->addNode();
        const float x = -4 + 8 * float(i) / float(kBones);
        // Lifts each bone's stretch of the strip onto a parabola, turned a little.
        bone->setPosition(Vec3(0, 2.5f - 0.25f * x * x, 9));
        bone->setRotation(core::Mat3::makeRotation(Vec3(0, 0, 1), -0.12f * x));
        skeleton->addBone(bone, core::Mat4x3());
    }
    entity->setSkeleton(skeleton);
    entity->m_skinning = true;
    s.addLight(LightEntity::Ambient, Vec3(), Vec3(0.4f, 0.4f, 0.4f));
    aim(s.addLight(LightEntity::Directional, Vec3(), Vec3(0.5f, 0.5f, 0.5f)), Vec3(1, 1, 0), 0.5f);
}

void inverseCulling(NeutralScene& s, int width, int height)
{
    s.makeCamera(width, height);
    s.addQuad(Vec3(0, 0, 12), 8, s.material(Material::Lighting, checker(s)));
    // Single-sided: the mirrored camera sees only what a normal one culls.
    s.addQuad(Vec3(-2, 0, 8), 1.5f, s.material(Material::Lighting, s.solidTexture(core::Color(240, 80, 80, 255))), 3.1416f);
    s.addQuad(Vec3(2, 0, 8), 1.5f, s.material(Material::Lighting, s.solidTexture(core::Color(80, 240, 80, 255))));
    s.addLight(LightEntity::Ambient, Vec3(), Vec3(0.6f, 0.6f, 0.6f));
    core::Mat4 mirror;
    mirror.m[0] = -1;
    s.camera->setProjectionMatrix(s.camera->getProjectionMatrix() * mirror);
    s.camera->setInverseCulling(true);
}

// Plane 0 keeps x < 1 in world space.
void clipPlane(NeutralScene& s, int width, int height)
{
    s.makeCamera(width, height);
    s.addQuad(Vec3(0, 0, 12), 8, s.material(kLit, checker(s)));
    s.addQuad(Vec3(0, 0, 8), 2.5f, s.material(kLit, s.solidTexture(core::Color(240, 200, 80, 255))), 0.4f);
    s.addLight(LightEntity::Ambient, Vec3(), Vec3(0.6f, 0.6f, 0.6f));
    s.camera->setUserClipPlane(0, core::Plane(Vec3(-1, 0, 0), 1));
    s.camera->setUserClipPlaneMask(1);
}

// A DXT1 or DXT5 file of size x size texels with its whole mip chain: 4 x 4 blocks of one colour
// each, neighbours in low contrast, every level a little darker than the one above; DXT5 blocks
// carry alpha 160.
std::string dxtFile(bool dxt5, int size)
{
    DdsBuilder dds{uint32_t(size), uint32_t(size)};
    dds.withFourCC(DdsBuilder::fourCC(dxt5 ? "DXT5" : "DXT1"));
    int levels = 0;
    for (int side = size, level = 0; side >= 1; side /= 2, ++level, ++levels) {
        const int blocks = std::max(1, side / 4);
        for (int by = 0; by < blocks; ++by)
            for (int bx = 0; bx < blocks; ++bx) {
                const bool odd = ((bx + by) & 1) != 0;
                const int r = (odd ? 18 : 17) - level, g = (odd ? 44 : 46) - 2 * level, b = (odd ? 21 : 22) - level;
                const uint16_t colour = uint16_t(r << 11 | g << 5 | b);
                if (dxt5)
                    dds.data += std::string{char(160), char(160), 0, 0, 0, 0, 0, 0};
                // colour0 = colour1 and every index 0: the block is that colour.
                dds.data += std::string{char(colour & 0xFF), char(colour >> 8), char(colour & 0xFF), char(colour >> 8), 0, 0, 0, 0};
            }
    }
    dds.mipMapCount = uint32_t(levels);
    return dds.bytes();
}

void dxtTextures(NeutralScene& s, int width, int height)
{
    s.makeCamera(width, height);
    // Both quads fill the frame: their silhouettes would round apart under the half-pixel rule.
    s.addQuad(Vec3(0, 0, 12), 20, s.material(kLit, s.fileTexture(dxtFile(false, 16))));
    Material* glass = s.material(uint16_t(engine::BlendMode::Translucent), s.fileTexture(dxtFile(true, 16)));
    s.addQuad(Vec3(0, 0, 8), 14, glass);
    s.addLight(LightEntity::Ambient, Vec3(), Vec3(0.5f, 0.5f, 0.5f));
    aim(s.addLight(LightEntity::Directional, Vec3(), Vec3(0.4f, 0.4f, 0.4f)), Vec3(1, 1, 0), 0.6f);
}

// Post effects, each switched on the way a script does: the renderer's switches and the
// settings of its own filters.

// Two flat walls under an ambient light, meeting in a vertical crease at z = 12 that points away
// from the camera: the occlusion gathers along the crease and fades over the kernel's radius; a
// plane occludes nothing. Both walls look alike, so the crease is no colour edge.
void ssaoCrease(NeutralScene& s, int width, int height)
{
    s.makeCamera(width, height);
    // The material half drawn before the occlusion pass is the one that receives it.
    Material* wall = s.material(kLit | Material::AmbientOcclusion, s.solidTexture(core::Color(200, 190, 170, 255)));
    s.addQuad(Vec3(-6.4f, 0, 9.3f), 7, wall, 0.4f);
    s.addQuad(Vec3(6.4f, 0, 9.3f), 7, wall, -0.4f);
    s.addLight(LightEntity::Ambient, Vec3(), Vec3(0.8f, 0.8f, 0.8f));
    s.renderer.m_ambientOcclusion = true;
    s.renderer.getSSAOFilter()->m_intensity = 1;
}

// The plain occlusion program, of the first eight kernel samples.
void ssaoCreasePlain(NeutralScene& s, int width, int height)
{
    ssaoCrease(s, width, height);
    s.renderer.getSSAOFilter()->m_quality = 0;
}

// The notebook path fogs by the fog filter's colour and range. Direct3D 9 clears to the root of
// the fog colour, GL to the clear colour: the row makes them one.
void notebookFog(NeutralScene& s, int width, int height)
{
    s.makeCamera(width, height);
    wallWithSky(s);
    s.addQuad(Vec3(-1.5f, 0.5f, 7), 1.2f, s.material(kLit, s.solidTexture(core::Color(200, 120, 90, 255))), 0.5f);
    s.addLight(LightEntity::Ambient, Vec3(), Vec3(0.3f, 0.3f, 0.3f));
    aim(s.addLight(LightEntity::Directional, Vec3(), Vec3(0.5f, 0.45f, 0.4f)), Vec3(1, 1, 0), 0.7f);
    engine::FogFilter* fog = s.renderer.getFogFilter();
    fog->m_fogColor = Vec3(0.25f, 0.36f, 0.49f);
    fog->m_fogRange = core::Vec2(4, 30);
    // trunc(sqrt(fog) x 255).
    s.renderer.m_clearColor = core::Color(127, 153, 178, 255);
}

// The refraction buffer holds the frame below the plane y = -0.4 and nothing above it. The plane
// crosses only surfaces facing the camera, whose depth does not change across a pixel, so both
// back ends put each pixel on the same side of it.
void waterRefraction(NeutralScene& s, int width, int height)
{
    s.makeCamera(width, height);
    wallWithSky(s);
    s.addQuad(Vec3(-2.5f, 1.5f, 8), 1, s.material(kLit, s.solidTexture(core::Color(200, 120, 90, 255))));
    s.addQuad(Vec3(2, -2, 8), 1, s.material(kLit, s.solidTexture(core::Color(90, 160, 200, 255))));
    s.addLight(LightEntity::Ambient, Vec3(), Vec3(0.3f, 0.3f, 0.3f));
    aim(s.addLight(LightEntity::Directional, Vec3(), Vec3(0.4f, 0.35f, 0.3f)), Vec3(1, 1, 0), 0.7f);
    engine::RenderableTexture* buffer = s.renderer.createRenderBuffer(width, height, 0);
    // As the script binding does: the renderer keeps one count of the buffer it draws into.
    s.renderer.setRefractionBuffer(buffer);
    s.renderer.m_refractionBuffer = buffer;
    s.renderer.setRefractionClipPlane(core::Plane(Vec3(0, 1, 0), 0.4f));
    s.readBack = buffer;
}

// Four faint fog particles apart from each other, floating well in front of every surface, so
// that neither back end's depth rule touches them, and clear of the lit quad on the left. Their
// fall-off stays gentle (some 3 levels a pixel), as Direct3D 9 draws them half a pixel away
// from GL.
void fogParticles(NeutralScene& s)
{
    engine::FogFilter* fog = s.renderer.getFogFilter();
    for (int i = 0; i < 4; ++i) {
        const float x = i < 2 ? 1.2f : 3.2f, y = i % 2 ? 0.9f : -0.9f;
        fog->m_particles.push_back(engine::FogParticle{x, y, 5.5f, 0.3f, 0.4f * float(i)});
    }
    fog->m_particleSize = 1.8f;
    fog->m_particleColor = Vec3(0.9f, 0.8f, 0.6f);
    fog->m_particleTexture = softDisc(s, 200);
}

void foggedScene(NeutralScene& s, int width, int height)
{
    lightTypes(s, width, height);
    s.renderer.m_fog = true;
    engine::FogFilter* fog = s.renderer.getFogFilter();
    fog->m_fogColor = Vec3(0.35f, 0.4f, 0.5f);
    fogParticles(s);
}

void linearFog(NeutralScene& s, int width, int height)
{
    foggedScene(s, width, height);
    engine::FogFilter* fog = s.renderer.getFogFilter();
    fog->m_fogMode = int32_t(engine::FogMode::Linear);
    fog->m_fogRange = core::Vec2(4, 30);
}

void expFog(NeutralScene& s, int width, int height)
{
    foggedScene(s, width, height);
    engine::FogFilter* fog = s.renderer.getFogFilter();
    fog->m_fogMode = int32_t(engine::FogMode::Exp);
    fog->m_fogDensity = 0.06f;
}

void tonemapSaturation(NeutralScene& s, int width, int height)
{
    lightTypes(s, width, height);
    s.renderer.getTonemapper()->m_saturation = 0.5f;
}

// Shadow rows. A shadow edge is not a depth edge, so no mask hides it: the lights that cast keep
// their share of the light small beside an ambient one, and each scene keeps its edges short.
const uint16_t kCaster = kLit | Material::CastShadow;

// A rotation whose +Z, the way a light shines, is dir.
core::Mat3 shiningAlong(const Vec3& dir)
{
    const Vec3 z = dir.normalized();
    const Vec3 x = core::cross(std::fabs(z.y) > 0.9f ? Vec3(1, 0, 0) : Vec3(0, 1, 0), z).normalized();
    return core::Mat3(x, core::cross(z, x), z);
}

// A caster square facing the camera, turned about y by angle and, in its own plane, by 0.6: no
// shadow edge runs along a row or a column of pixels, where half a pixel would flip the whole
// run.
engine::MeshEntity* addCaster(NeutralScene& s, const Vec3& position, float h, Material* m, float angle = 0)
{
    engine::MeshEntity* entity = s.addMesh(facingQuad(h), position, m);
    entity->getNode()->setRotation(core::Mat3::makeRotation(Vec3(0, 0, 1), 0.6f) *
                                   core::Mat3::makeRotation(Vec3(0, 1, 0), angle));
    return entity;
}

LightEntity* addShadowed(NeutralScene& s, int type, const Vec3& position, const Vec3& colour, int mapSize)
{
    LightEntity* light = s.addLight(type, position, colour);
    light->m_castShadow = true;
    light->m_shadowMapSize = mapSize;
    return light;
}

// Three walls side by side, each just past the start of one of the first three cascades (0.5,
// 8.9 and 20 with the camera's near and far), where the map's texels are largest on screen and
// the shadow edges softest; sky above, beside and below them. Before each, a square at nine
// tenths of its depth casts a shadow some ten pixels wide on it.
void directionalCascades(NeutralScene& s, int width, int height)
{
    s.makeCamera(width, height);
    Material* wall = s.material(kLit, s.solidTexture(core::Color(230, 230, 220, 255)));
    Material* caster = s.material(kCaster, s.solidTexture(core::Color(170, 180, 200, 255)));
    // Depth, then the centre's offset and the half-size in pixels from the frame's centre (a
    // pixel spans depth / 117 at that depth).
    const float walls[3][4] = {{2.5f, -50, 13, 25}, {9.5f, -2.5f, 11, 23}, {21.5f, 45, 11, 30}};
    for (const float* w : walls) {
        const float z = w[0], pixel = z / 117.0f;
        const Vec3 centre(w[1] * pixel, -w[2] * pixel, z);
        s.addQuad(centre, w[3] * pixel, wall);
        // Up and left of the wall's centre, as the light falls down and to the right.
        addCaster(s, (centre + Vec3(-3, 3, 0) * pixel) * 0.9f, 4 * pixel * 0.9f, caster);
    }
    s.addLight(LightEntity::Ambient, Vec3(), Vec3(0.35f, 0.35f, 0.35f));
    // ShadowMapSize 1024: the one map Direct3D 9 draws every cascade into.
    LightEntity* sun = addShadowed(s, LightEntity::Directional, Vec3(), Vec3(0.06f, 0.06f, 0.06f), 1024);
    sun->getNode()->setRotation(shiningAlong(Vec3(0.4f, -0.4f, 0.8f)));
}

// A wall near the camera lit by a shadowed point light from the left, where the cube's +X and +Z
// faces meet down the middle of the frame; a square between them casts across that seam. The
// light stands farther from the wall than the camera, so that the blurs' penumbrae span pixels.
// The casters are flagged static when asked, for a bake.
LightEntity* pointShadow(NeutralScene& s, int width, int height, int quality, float colour, bool staticCasters = false)
{
    s.makeCamera(width, height);
    s.renderer.m_shadowQuality = quality;
    Material* grey = s.material(kCaster, s.solidTexture(core::Color(200, 200, 190, 255)));
    Material* blue = s.material(kCaster, s.solidTexture(core::Color(170, 180, 200, 255)));
    engine::MeshEntity* casters[2] = {s.addQuad(Vec3(0, 0, 5), 4, grey),
                                      addCaster(s, Vec3(-1.2f, 0.1f, 3.8f), 0.45f, blue, 0.4f)};
    for (engine::MeshEntity* caster : casters)
        caster->setFlag(engine::MeshEntity::StaticShadow, staticCasters);
    s.addLight(LightEntity::Ambient, Vec3(), Vec3(0.3f, 0.3f, 0.3f));
    // 256: a pool size of both back ends.
    LightEntity* light = addShadowed(s, LightEntity::Point, Vec3(-6, 0.3f, -1), Vec3(colour, colour, colour), 256);
    light->setLightRange(16);
    return light;
}

void pointShadowQuality0(NeutralScene& s, int width, int height)
{
    pointShadow(s, width, height, 0, 0.2f);
}

void pointShadowQuality1(NeutralScene& s, int width, int height)
{
    pointShadow(s, width, height, 1, 0.33f);
}

// A wide shadowed cone on a wall, blurred (quality 1), a square in its way. ShadowMapSize 256: the
// whole of GL's pooled map, the top-left corner of Direct3D 9's.
void spotShadowBlurred(NeutralScene& s, int width, int height)
{
    s.makeCamera(width, height);
    s.renderer.m_shadowQuality = 1;
    s.addQuad(Vec3(0, 0, 12), 8, s.material(kCaster, s.solidTexture(core::Color(200, 200, 190, 255))));
    addCaster(s, Vec3(0.5f, 0.2f, 8), 1, s.material(kCaster, s.solidTexture(core::Color(170, 180, 200, 255))), 0.3f);
    s.addLight(LightEntity::Ambient, Vec3(), Vec3(0.3f, 0.3f, 0.3f));
    LightEntity* spot = addShadowed(s, LightEntity::Spot, Vec3(-1, 1, 2), Vec3(0.6f, 0.6f, 0.6f), 256);
    spot->setLightRange(16);
    spot->setSpotAngle(1.2f);
    spot->getNode()->setRotation(shiningAlong(Vec3(0.1f, -0.05f, 1)));
}

// The point scene's light with a map baked at 10 degrees on the renderer under test, from the
// casters flagged static.
void bakedPointMap(NeutralScene& s, int width, int height)
{
    pointShadow(s, width, height, 1, 0.6f, true)->renderStaticShadowMap(128, 10, 0, false);
}

} // namespace

const std::vector<NeutralRow>& neutralRows()
{
    static const std::vector<NeutralRow> rows = {
        {"Notebook", true, 160, 90, notebook},
        {"Ui2D", true, 160, 90, ui2D},
        {"LightPrePassLightTypes", false, 160, 90, lightTypes},
        {"LightPrePassSubViewport", false, 160, 90, subViewport},
        {"LightPrePassScissoredLights", false, 160, 90, scissoredLights},
        {"LightPrePassDissolve", false, 160, 90, dissolve},
        {"LightPrePassEmissiveMaps", false, 160, 90, emissive},
        {"NotebookAlphaTestedFoliage", true, 160, 90, foliage},
        {"LightPrePassAlphaTestedFoliage", false, 160, 90, foliage},
        {"LightPrePassSkinned64Bones", false, 160, 90, skinned},
        {"NotebookInverseCulling", true, 160, 90, inverseCulling},
        {"LightPrePassInverseCulling", false, 160, 90, inverseCulling},
        {"NotebookClipPlane", true, 160, 90, clipPlane},
        {"LightPrePassClipPlane", false, 160, 90, clipPlane},
        {"NotebookDxtTextures", true, 160, 90, dxtTextures},
        {"LightPrePassDxtTextures", false, 160, 90, dxtTextures},
        {"LightPrePassResized", false, 200, 100, lightTypes, true},
        {"NotebookResized", true, 200, 100, notebook, true},
        // The shadows.
        {"LightPrePassDirectionalCascades", false, 160, 90, directionalCascades, false, true},
        {"LightPrePassPointShadowQuality0", false, 160, 90, pointShadowQuality0, false, true},
        {"LightPrePassPointShadowQuality1", false, 160, 90, pointShadowQuality1, false, true},
        {"LightPrePassSpotShadowBlurred", false, 160, 90, spotShadowBlurred, false, true},
        {"LightPrePassBakedPointMap", false, 160, 90, bakedPointMap, false, true},
        // The post effects.
        {"LightPrePassSSAOCrease", false, 160, 90, ssaoCrease},
        {"LightPrePassSSAOCreasePlain", false, 160, 90, ssaoCreasePlain},
        {"LightPrePassWaterRefraction", false, 160, 90, waterRefraction},
        {"LightPrePassLinearFog", false, 160, 90, linearFog},
        {"LightPrePassExpFog", false, 160, 90, expFog},
        {"NotebookLinearFog", true, 160, 90, notebookFog},
        {"LightPrePassTonemapSaturation", false, 160, 90, tonemapSaturation},
        // A script's scene by the rules for one picture, and lights of values that are not finite.
        {"LightPrePassOnePictureProbe", false, 160, 90, buildOnePictureProbe},
        {"NotebookOnePictureProbe", true, 160, 90, buildOnePictureProbe},
        {"LightPrePassHostileLights", false, 160, 90, buildHostileLightsProbe},
    };
    return rows;
}

const core::Vec3 kAmbientColours[3] = {Vec3(0.2f, 0.4f, 0.6f), Vec3(0.6f, 0.2f, 0.2f), Vec3(0.4f, 0.6f, 0.1f)};

void buildLightTypes(NeutralScene& s, int width, int height)
{
    lightTypes(s, width, height);
}

void buildGreyFallback(NeutralScene& s, int width, int height)
{
    s.makeCamera(width, height);
    // Unlit, without a diffuse map: the fallback texture as it is.
    Material* m = s.material(Material::DoubleSided);
    m->m_diffuseMap = nullptr;
    s.addQuad(Vec3(0, 0, 8), 8, m);
}

const core::Color kUnflaggedTexel(200, 120, 60, 255);
const core::Color kProbeClearColour(0x8c, 0x99, 0xb3, 255);
const core::Color kProbeTexel(62, 132, 45, 255);
const float kProbeQuadX[4] = {-2.1f, -0.7f, 0.7f, 2.1f};
const float kProbeQuadHalfSize = 0.6f;
const core::Color kProbeLineColour(255, 40, 40, 255);
const core::Color kProbeWideLineColour(40, 255, 40, 255);
const core::Color kProbeDebugLineColour(40, 40, 255, 255);

void buildUnflaggedTexture(NeutralScene& s, int width, int height)
{
    s.makeCamera(width, height);
    core::Image image(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            image.setPixel(x, y, kUnflaggedTexel);
    s.addQuad(Vec3(0, 0, 8), 8, s.material(Material::DoubleSided, s.texture(image, false, false)));
}

namespace {

// Rows x, y, z: the camera's view turned to look straight down, its up along +z.
const core::Mat3 kLookingDown(Vec3(1, 0, 0), Vec3(0, 0, 1), Vec3(0, -1, 0));

void placeProbeCamera(engine::Camera& camera)
{
    camera.setPosition(Vec3(0, 5, 0));
    camera.setRotation(kLookingDown);
}

// A quad of half-size h on the ground y = 0, its normal up, with the given vertex colour when
// one is given.
engine::MeshEntity* addGroundQuad(NeutralScene& s, const Vec3& at, float h, Material* m, const core::Color* colour)
{
    engine::Mesh* mesh = facingQuad(h);
    if (colour) {
        uint8_t bytes[16];
        for (int v = 0; v < 4; ++v) {
            bytes[4 * v] = colour->r, bytes[4 * v + 1] = colour->g, bytes[4 * v + 2] = colour->b;
            bytes[4 * v + 3] = colour->a;
        }
        mesh->setVertexArray(engine::Mesh::Color, engine::UInt8, 4, bytes);
    }
    engine::MeshEntity* entity = s.addMesh(mesh, at, m);
    entity->getNode()->setRotation(kLookingDown);
    return entity;
}

// As a script makes it: every field the constructor's.
Material* defaultMaterial(NeutralScene& s)
{
    Material* m = new Material("x");
    s.materials.push_back(m);
    return m;
}

engine::RenderableTexture* probeMap(NeutralScene& s, bool sRGB)
{
    core::Image grass(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            grass.setPixel(x, y, kProbeTexel);
    return s.texture(grass, true, sRGB);
}

// The four quads: no map, white vertex colours, the map, the map with vertex colour 128. With
// a white map the first two have one, as the one-picture rules ask.
void textureQuads(NeutralScene& s, engine::RenderableTexture* map, engine::RenderableTexture* white)
{
    const core::Color whiteColour(255, 255, 255, 255), half(128, 128, 128, 255);
    for (int i = 0; i < 4; ++i) {
        Material* m = defaultMaterial(s);
        m->m_diffuseMap = i >= 2 ? map : white;
        addGroundQuad(s, Vec3(kProbeQuadX[i], 0, 0), kProbeQuadHalfSize, m,
                      i == 1 ? &whiteColour : i == 3 ? &half : nullptr);
    }
}

// The game's side of one picture: lights without specular, and on the notebook path a fog colour
// whose root Direct3D 9 clears to is the clear colour.
void onePicture(NeutralScene& s)
{
    for (int i = 0; i < s.scene->getNodeCount(); ++i) {
        engine::RenderEntity* e = s.scene->getNode(i)->getRenderEntity();
        if (e && e->getEntityType() == engine::RenderEntity::TypeLight)
            static_cast<LightEntity*>(e)->m_specular = false;
    }
    const core::Color c = kProbeClearColour;
    auto square = [](uint8_t v) { return ((v + 0.5f) / 255) * ((v + 0.5f) / 255); };
    s.renderer.getFogFilter()->m_fogColor = Vec3(square(c.r), square(c.g), square(c.b));
}

} // namespace

void buildProbeScene(NeutralScene& s, int width, int height)
{
    s.makeCamera(width, height);
    placeProbeCamera(*s.camera);
    s.renderer.m_clearColor = kProbeClearColour;
    LightEntity* sun = new LightEntity(LightEntity::Directional);
    const Vec3 z = Vec3(0, -1, 0.0001f).normalized();
    const Vec3 x = core::cross(Vec3(0, 0, 1), z).normalized();
    engine::Node* node = s.scene->addNode();
    node->setRotation(core::Mat3(x, core::cross(z, x), z));
    node->setRenderEntity(sun);
}

core::Vec2 probePixel(const Vec3& world, int width, int height)
{
    engine::Camera camera(1.2f, float(height) / float(width), 0.5f, 100.0f);
    placeProbeCamera(camera);
    const core::Vec4 p = core::Vec4(world.x, world.y, world.z, 1) * camera.getViewProjectionMatrix();
    return core::Vec2((p.x / p.w * 0.5f + 0.5f) * float(width), (0.5f - p.y / p.w * 0.5f) * float(height));
}

void buildDefaultMaterialProbe(NeutralScene& s, int width, int height)
{
    buildProbeScene(s, width, height);
    addGroundQuad(s, Vec3(), 1, defaultMaterial(s), nullptr);
}

void buildTextureProbe(NeutralScene& s, int width, int height)
{
    buildProbeScene(s, width, height);
    textureQuads(s, probeMap(s, false), nullptr);
}

void buildOnePictureProbe(NeutralScene& s, int width, int height)
{
    buildProbeScene(s, width, height);
    textureQuads(s, probeMap(s, true), s.solidTexture(core::Color(255, 255, 255, 255)));
    onePicture(s);
}

void buildHostileLightsProbe(NeutralScene& s, int width, int height)
{
    buildProbeScene(s, width, height);
    Material* m = defaultMaterial(s);
    m->m_diffuseMap = s.solidTexture(core::Color(200, 180, 150, 255));
    addGroundQuad(s, Vec3(), 2, m, nullptr);
    addHostileLights([&](int type, const Vec3& at, const Vec3& colour) {
        LightEntity* light = s.addLight(type, at, colour);
        // Lit from straight above: the directional ones as the sun, the others pointing down.
        light->getNode()->setPosition(Vec3(at.x, 1, at.z - 6));
        light->getNode()->setRotation(kLookingDown);
        return light;
    }, false);
    onePicture(s);
}

void buildLineProbe(NeutralScene& s, int width, int height)
{
    buildDefaultMaterialProbe(s, width, height);
    NeutralScene* scene = &s;
    s.draw2D = [scene] {
        namespace im = engine::immediate;
        // Queued before the renderer's first scene: the flush draws them inside it.
        engine::DebugDraw::drawLine3(Vec3(-0.8f, 0.2f, 0.3f), Vec3(0.8f, 0.2f, 0.3f), kProbeDebugLineColour);
        engine::DebugDraw::drawLine3(Vec3(-0.8f, -0.2f, -0.3f), Vec3(0.8f, -0.2f, -0.3f), kProbeDebugLineColour);
        scene->renderer.renderScene(scene->scene.get(), scene->camera.get(), nullptr, -1);
        im::beginDraw();
        im::setTransform(scene->camera->getViewProjectionMatrix());
        // Above the ground, and below it where the quad hides it.
        im::drawLine3D(Vec3(-0.8f, 0.2f, 0.5f), Vec3(0.8f, 0.2f, 0.5f), kProbeLineColour);
        im::drawLine3D(Vec3(-0.8f, -0.2f, -0.5f), Vec3(0.8f, -0.2f, -0.5f), kProbeLineColour);
        im::setIdentityTransform();
        im::setLineWidth(3);
        im::drawLineAntialiased(core::Vec2(10, 5), core::Vec2(150, 5), kProbeWideLineColour);
        im::flush();
        im::endDraw();
    };
}

void buildAmbientColours(NeutralScene& s, int width, int height)
{
    s.makeCamera(width, height);
    s.addQuad(Vec3(0, 0, 8), 8, s.material(kLit));
    LightEntity* ambient = s.addLight(LightEntity::Ambient, Vec3(), kAmbientColours[0]);
    ambient->m_lightColor2 = kAmbientColours[1];
    ambient->m_lightColor3 = kAmbientColours[2];
}

} // namespace testing_support
