// PointShadowRendererGL in the light pre-pass frame: the cube faces against OpenGL's layout, the
// face masks and the occluded faces.
#include "engine/gl/PointShadowRendererGL.h"
#include "engine/scene/Node.h"
#include "engine/scene/OccluderEntity.h"
#include "support/gl/ShadowTest.h"
#include "support/render/ShadowScenes.h"

#include <algorithm>
#include <cmath>
#include <vector>

using core::Vec3;
using engine::LightEntity;
using testing_support::cubeDirection;
using testing_support::kCubeAxes;
using testing_support::ShadowTest;

namespace {

// Renders shadow cubes for point lights and reads the faces back as distance divided by light
// range, with 1 where nothing was drawn and 0 on a face that was left out. The first test checks
// which texel a caster lands on, the other two which faces are drawn at all. Face f is bit f of
// the mask, and the mask a render leaves in m_visibleCubeFaces is compared with
// getVisibleCubeFaces.
TEST_F(ShadowTest, SixFacesLandWhereOpenGLLooksThemUp)
{
    const Vec3 light(0, 0, 10);
    const int size = 64;
    for (int face = 0; face < 6; ++face) {
        SCOPED_TRACE(::testing::Message() << "face " << face);
        // The other five faces are expected to be empty, so casters from earlier rounds must not
        // remain in the scene.
        SetUp();
        // Off the face's centre towards both of its other axes.
        const Vec3 a = kCubeAxes[(face / 2 * 2 + 2) % 6], b = kCubeAxes[(face / 2 * 2 + 4) % 6];
        // The unequal offsets 0.4 and 0.25 keep the caster off the centre and the diagonals, so a
        // mirrored or transposed face would show it at another texel. Both are well below 1, which
        // keeps it inside this face's pyramid.
        const Vec3 direction = (kCubeAxes[face] + a * 0.4f + b * 0.25f).normalized();
        addCaster(light + direction * 3, 0.3f, direction);
        LightEntity* point = addShadowLight(LightEntity::Point, light, Vec3(0, 0, 1), 10, size);
        render();
        ASSERT_EQ(63, point->m_visibleCubeFaces);
        const engine::TextureCubeGL* cube = lpp().allocShadowCubeMap(size).cube;
        for (int f = 0; f < 6; ++f) {
            std::vector<float> texels = readFace(*cube, f);
            auto nearest = std::min_element(texels.begin(), texels.end());
            if (f != face) {
                EXPECT_EQ(1.0f, *nearest) << "face " << f;
                continue;
            }
            // The caster stands 3 away from a light of range 10, hence 0.3.
            EXPECT_NEAR(0.3f, *nearest, 1.0f / 500);
            const int i = int(nearest - texels.begin());
            // Texel centres are mapped to -1..1: column 0 of 64 gives 2 * 0.5 / 64 - 1 = -0.984.
            // The limit of 4 / 64 radians below is about two texels at the face's centre.
            const float s = 2.0f * (float(i % size) + 0.5f) / size - 1, t = 2.0f * (float(i / size) + 0.5f) / size - 1;
            const Vec3 found = cubeDirection(f, s, t).normalized();
            EXPECT_GT(core::dot(found, direction), std::cos(4.0f / size));
        }
        TearDown();
    }
}

TEST_F(ShadowTest, FaceMasksFollowTheCameraAndLimitTheWork)
{
    // Behind the camera: the faces towards its frustum are kept.
    LightEntity* light = addShadowLight(LightEntity::Point, Vec3(0, 0, -3), Vec3(0, 0, 1), 4, 32);
    addCaster(Vec3(0, 0, -1.5f), 0.3f);
    addCaster(Vec3(0, 0, -4.5f), 0.3f);
    addQuad(Vec3(0, 0, 0.8f), 3);
    // Zeroed first, so that the comparison after the render proves the frame wrote the mask.
    light->m_visibleCubeFaces = 0;
    render();
    const int mask = light->getVisibleCubeFaces(camera.get());
    EXPECT_EQ(mask, light->m_visibleCubeFaces);
    ASSERT_TRUE(mask & (1 << 4));
    ASSERT_FALSE(mask & (1 << 5));
    // Only the caster at z -1.5 counts; the one at -4.5 lies towards face 5, which the mask leaves
    // out.
    EXPECT_EQ(1, engine::g_renderStats.shadowSegments);
    const engine::TextureCubeGL* cube = lpp().allocShadowCubeMap(32).cube;
    for (int f = 0; f < 6; ++f) {
        const auto [low, high] = faceRange(*cube, f);
        if (!(mask & (1 << f))) {
            EXPECT_EQ(0.0f, high) << f;
        } else {
            EXPECT_EQ(1.0f, high) << f;
            if (f == 4) {
                EXPECT_NEAR(1.5f / 4, low, 0.01f);
            }
        }
    }

    // No face: nothing at all.
    for (int f = 0; f < 6; ++f)
        light->setClipDistance(f, 0);
    // The light now stands 0.4 in front of the quad, well within its range of 4, so the black
    // pixel below comes from the empty mask and not from distance.
    light->getNode()->setPosition(Vec3(0, 0, 0.4f));
    render();
    EXPECT_EQ(0, light->getVisibleCubeFaces(camera.get()));
    EXPECT_EQ(0, engine::g_renderStats.shadowSegments);
    EXPECT_EQ(0.0f, red(80, 45));
}

// A light straddling an occluder wall: the culler drops the +Z face whose pyramid lies behind it.
TEST_F(ShadowTest, OccludedFacesAreClearedAndDrawNothing)
{
    const std::vector<Vec3> points = {Vec3(-20, -20, 0), Vec3(20, -20, 0), Vec3(20, 20, 0), Vec3(-20, 20, 0)};
    core::SharedPtr<engine::Mesh> wall(new engine::Mesh(4));
    wall->setVertexArray(engine::Mesh::Position, engine::Float, 3, points.data());
    // Both windings of the two triangles are listed, so the wall has a front on either side.
    const uint32_t indices[] = {0, 1, 2, 0, 2, 3, 2, 1, 0, 3, 2, 0};
    wall->setIndices(indices, 12);
    engine::Node* node = scene->addNode();
    node->setPosition(Vec3(0, 0, 10));
    node->setRenderEntity(new engine::OccluderEntity(wall.get()));
    // The light is 0.2 behind the wall with a range of 1: the +Z pyramid lies wholly behind it,
    // while the -Z one reaches through to the caster 0.6 away.
    LightEntity* light = addShadowLight(LightEntity::Point, Vec3(2, 0, 10.2f), Vec3(0, 0, 1), 1, 32);
    addCaster(Vec3(2, 0, 9.6f), 0.1f);
    addCaster(Vec3(2, 0, 10.7f), 0.1f);
    renderer().m_occlusionCulling = true;
    render();
    renderer().m_occlusionCulling = false;
    const int faces = light->getVisibleCubeFaces(camera.get());
    // The mask without occlusion must contain +Z, otherwise its absence from the rendered mask
    // would prove nothing about the culler.
    ASSERT_TRUE(faces & 16);
    EXPECT_EQ(faces & ~16, light->m_visibleCubeFaces);
    EXPECT_EQ(1, engine::g_renderStats.shadowSegments);
    const engine::TextureCubeGL* cube = lpp().allocShadowCubeMap(32).cube;
    for (int f = 0; f < 6; ++f) {
        const auto [low, high] = faceRange(*cube, f);
        EXPECT_EQ(f == 4 ? 0.0f : 1.0f, high) << f;
        if (f == 5) {
            EXPECT_NEAR(0.6f, low, 0.01f);
        }
    }
}

} // namespace
