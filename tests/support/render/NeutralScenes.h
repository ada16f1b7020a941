// The cross-renderer table's scenes, built through the Renderer interface only, so that every
// back end draws the same ones. Each row builds into a NeutralScene on the renderer it is handed;
// the cross test renders it on each back end in turn and compares the two frames.
//
// The documented differences between the back ends, which the scenes avoid or show as rows:
// | difference | scene rule |
// |---|---|
// | grey fallback 128 (GL 64) | every material has a diffuse map, or the row expects the two values |
// | ambient adds only its first colour (GL: mean of three) | ambient lights with three equal colours |
// | notebook clear = trunc(sqrt(fog) x 255), alpha 0, from the opaque pass | fog colour whose root matches the clear colour, or compare only covered pixels |
// | notebook normal-map rule (needs a material normal map) | meshes without tangents in notebook scenes |
// | unsorted draws and constants per sub-mesh | no coplanar translucent overlaps whose order shows |
// | wireframe overlays (Direct3D 9 only) | wireframe off |
// | no specular term (no SPECULAR variants) | lights with Specular off |
// | directional draws always depth-tested | equal in effect with geometry everywhere; keep a sky region to prove it |
// | FXAA (Direct3D 9 only) | FXAA off |
// | fog particles depth-tested against scene depth | particles away from surfaces |
// | "g_clampToGroundPlane" height (GL 0.0) | ground clamp off, or a ground at height 0 |
// | all six clip planes (GL: plane 0 only) | clip mask 0 or 1 |
// | render-hack 8 ignored; 2D culling of single-sided materials | no hack 8; 2D rectangles not mirrored |
// | bake blur angle from the caller (GL: 10 degrees); directional ShadowMapSize ignored; cube pools 16..512 | bake with 10 degrees, ShadowMapSize 512 or 1024 |
// | Graphics samples at texel corners (no half-texel term) | Nearest filtering or flat colours in 2D draws |
// | alpha test: device GREATER 128 against the GL variant's threshold | alpha only 0 or 255 |
// | colour maps always sampled with sRGB decoding (GL decodes only a texture loaded with the sRGB flag) | textures loaded with sRGB true on both sides, or flat colours; one row loads a texture without the flag and expects the difference |
// | antialiased lines one pixel wide on GL, of their width on Direct3D 9 | width 1, or a row that expects the two |
// | 3D immediate-mode shapes drawn after renderScene are not hidden by the scene on GL's light pre-pass (its scene depth is its own buffer) | none after the scene, or a row that expects it |
//
// Two more rules follow from the Direct3D 9 conventions the layer keeps. 3D geometry lands half a
// pixel right and down of GL's (pixel centres at integer coordinates): the comparison masks pixels
// within one pixel of a depth edge of the GL frame, and scenes keep gentle ramps (texels magnified
// to some 20 pixels, low contrast, soft-edged translucent quads and particles, wide light cones).
// Direct3D 9's SetRenderTarget resets the viewport and GL's blit hands its source over as
// "sourceTex": 2D rows set the viewport after a target and give the material both parameters.
#pragma once

#include "core/src/Color"
#include "core/src/Image"
#include "core/src/ScopedPtr"
#include "core/src/SharedPtr"
#include "engine/assets/Font.h"
#include "engine/assets/Material.h"
#include "engine/assets/Mesh.h"
#include "engine/resources/RenderableTexture.h"
#include "engine/scene/Camera.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/ParticleSystem.h"
#include "engine/scene/Renderer.h"
#include "engine/scene/Scene.h"
#include "support/MemoryFileSystem.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// One row's scene on one renderer. Everything it made belongs to that renderer and goes before it.
struct NeutralScene
{
    explicit NeutralScene(engine::Renderer& r);
    ~NeutralScene();
    NeutralScene(const NeutralScene&) = delete;
    NeutralScene& operator=(const NeutralScene&) = delete;

    // A camera at the origin looking along +z, for width x height.
    void makeCamera(int width, int height);
    // Loaded from an A8R8G8B8 file with the sRGB flag (with a box-filtered mip chain when asked),
    // as both back ends decode those alike.
    engine::RenderableTexture* texture(const core::Image& image, bool mipmaps = false, bool sRGB = true);
    // A file of the given bytes under "cross/", loaded with the flag.
    engine::RenderableTexture* fileTexture(const std::string& bytes, bool sRGB = true);
    engine::RenderableTexture* solidTexture(const core::Color& colour);
    // The given diffuse map; a white one when null.
    engine::Material* material(uint16_t flags, engine::RenderableTexture* diffuse = nullptr);
    engine::MeshEntity* addMesh(engine::Mesh* mesh, const core::Vec3& position, engine::Material* material);
    // A quad of half-size h facing the camera, turned about y by angle.
    engine::MeshEntity* addQuad(const core::Vec3& position, float h, engine::Material* material, float angle = 0);
    // Its three colours equal, specular off.
    engine::LightEntity* addLight(int type, const core::Vec3& position, const core::Vec3& colour);

    engine::Renderer& renderer;
    core::ScopedPtr<engine::Scene> scene;
    std::unique_ptr<engine::Camera> camera;
    std::vector<core::SharedPtr<engine::Material>> materials;
    std::vector<core::SharedPtr<engine::RenderableTexture>> textures;
    std::vector<core::SharedPtr<engine::ParticleSystem>> particles;
    std::vector<std::unique_ptr<engine::Font>> fonts;
    MemoryFileSystem files;
    // When set, the row draws this between beginRender and the read-back of the back buffer
    // instead of rendering the scene into a render buffer.
    std::function<void()> draw2D;
    // When set, a render buffer of the frame's size that the row reads back and compares
    // instead of its frame: the output of a pass of its own (the water refraction buffer).
    engine::RenderableTexture* readBack = nullptr;
};

struct NeutralRow
{
    const char* name;
    bool notebook;
    // The frame's size; a row may resize the renderer to it from an init at 160 x 90.
    int width;
    int height;
    void (*build)(NeutralScene& scene, int width, int height);
    bool resize = false;
    bool shadows = false;
    // The window's size when the frame is a target of another size; 0 for the frame's.
    int windowWidth = 0;
    int windowHeight = 0;
};

// The rows that both back ends must draw alike.
const std::vector<NeutralRow>& neutralRows();

// The rows of documented differences, each checked by its own probes.
void buildGreyFallback(NeutralScene& s, int width, int height);
// The light-types row's scene: a checkered wall and a quad under an ambient, a directional, a
// point and a spot light, seen by a camera of width x height.
void buildLightTypes(NeutralScene& s, int width, int height);
// An ambient light of three different colours over a lit white wall: Direct3D 9 adds the first
// colour, GL the mean of the three.
void buildAmbientColours(NeutralScene& s, int width, int height);
extern const core::Vec3 kAmbientColours[3];
// An unlit wall of kUnflaggedTexel, its texture loaded without the sRGB flag.
void buildUnflaggedTexture(NeutralScene& s, int width, int height);
extern const core::Color kUnflaggedTexel;

// The probes of a scene as a script writes it: a camera 5 above the ground looking straight
// down, one directional light of the constructor's defaults (specular on) shining down, clear
// colour kProbeClearColour, no fog, and on the ground
// - buildDefaultMaterialProbe: one 2 x 2 quad of a material with every field its default;
// - buildTextureProbe: four quads of default materials at kProbeQuadX: no map; no map with white
//   vertex colours; a map of kProbeTexel loaded without the sRGB flag; that map with vertex
//   colour 128;
// - buildOnePictureProbe: the texture probe by the rules for one picture: a
//   white map on the first two quads, the map loaded with the flag, lights without specular,
//   the fog colour the square of the clear colour;
// - buildHostileLightsProbe: a mapped quad under the sun and the hostile lights, by those rules;
// - buildLineProbe: the default material probe rendered into the back buffer, then 3D lines in
//   kProbeLineColour above the ground and hidden under the quad, and an antialiased line of width
//   3 along row 5 in kProbeWideLineColour.
void buildProbeScene(NeutralScene& s, int width, int height);
void buildDefaultMaterialProbe(NeutralScene& s, int width, int height);
void buildTextureProbe(NeutralScene& s, int width, int height);
void buildOnePictureProbe(NeutralScene& s, int width, int height);
void buildHostileLightsProbe(NeutralScene& s, int width, int height);
void buildLineProbe(NeutralScene& s, int width, int height);
// Where a point of the ground lands in a probe's frame, in pixels from the top left.
core::Vec2 probePixel(const core::Vec3& world, int width, int height);
extern const core::Color kProbeClearColour;
extern const core::Color kProbeTexel;
extern const float kProbeQuadX[4];
extern const float kProbeQuadHalfSize;
extern const core::Color kProbeLineColour;
extern const core::Color kProbeWideLineColour;
extern const core::Color kProbeDebugLineColour;

} // namespace testing_support
