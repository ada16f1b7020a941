// A notebook-mode RendererGL on an off-screen debug context, the product's shaders mounted as
// "shaders/gl", and a small scene builder: quads facing the camera, lights and materials.
#pragma once

#include "core/src/ScopedPtr"
#include "core/src/SharedPtr"
#include "engine/assets/Material.h"
#include "engine/assets/Mesh.h"
#include "engine/gl/RenderableMeshGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/RendererGL.h"
#include "engine/scene/Camera.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/ParticleSystem.h"
#include "engine/scene/Scene.h"
#include "support/gl/GLTest.h"
#include "support/render/NotebookScene.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace testing_support {

class RendererGLTest : public ::testing::Test
{
protected:
    static constexpr int kWidth = 160;
    static constexpr int kHeight = 90;

    void SetUp() override;
    void TearDown() override;

    // A mesh entity of a quad at the position with its own material (default: lit, white,
    // double sided); the scene owns the node.
    engine::MeshEntity* addQuad(const core::Vec3& position, float halfSize, engine::Material* material = nullptr);
    engine::LightEntity* addLight(int type, const core::Vec3& position, const core::Vec3& colour);
    engine::Material* newMaterial(uint16_t flags);
    // One frame: beginRender, renderScene, then the framebuffer read back before any swap.
    core::Image frame();
    core::Image readBack() { return readPixels(0, 0, kWidth, kHeight); }
    // A texture of one colour, kept for the case.
    engine::RenderableTextureGL* texture(int width, int height, core::Color colour);

    core::ScopedPtr<engine::RendererGL> renderer;
    core::ScopedPtr<engine::Scene> scene;
    std::unique_ptr<engine::Camera> camera;
    std::vector<core::SharedPtr<engine::Material>> materials;
    std::vector<core::SharedPtr<engine::RenderableTexture>> textures;

private:
    core::ScopedPtr<FolderFileSystem> m_shaders;
    core::ScopedPtr<FolderFileSystem> m_testShaders;
};

// The channel of the pixel at (x, y), top-left origin.
int channel(const core::Image& image, int x, int y, int c);

} // namespace testing_support
