// A notebook-mode RendererD3D9 on the layer's headless device in strict mode (padded pitches,
// poisoned default-pool contents): every strict report that no ExpectD3D9Violation names fails
// the case. The product's shaders are mounted as "shaders/d3d9"; scenes are built through the
// Renderer interface only, and frames are read back with GetRenderTargetData.
#pragma once

#include "core/src/Image"
#include "core/src/ScopedPtr"
#include "core/src/SharedPtr"
#include "d3d/Direct3D.h"
#include "d3d/Textures.h"
#include "engine/assets/Material.h"
#include "engine/assets/Mesh.h"
#include "engine/d3d9/RenderContextD3D9.h"
#include "engine/d3d9/RendererD3D9.h"
#include "engine/scene/Camera.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/Scene.h"
#include "platform/d3d9/D3D9.h"
#include "support/d3d9/D3D9Test.h"
// facingQuad and channel, renderer-neutral.
#include "support/gl/RendererTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class FolderFileSystem;

// The loader's options for the module built with the tests.
d3d::Direct3D::Options builtD3D9Module();

// The working folder of the process's renderer cases: a temporary folder with a copy of
// data/shaders/d3d9 under "shaders/d3d9", made on first use and removed at exit. The compile
// caches land beside the copy, so only a process's first renderer compiles, and a case run from
// the checkout writes nothing into it.
const std::string& d3d9ShaderFolder();

// A 16-bit-a-channel render target read back through GetRenderTargetData, row 0 on top:
// G16R16 and A16B16G16R16 as 0..1, their F formats as half floats, in memory order (red first).
// channels receives 2 or 4.
std::vector<float> read16BitTarget(d3d9::Device9* device, d3d9::Surface9* target, int& channels);

// A one-channel 8-bit texture's level 0 (a video plane), row 0 first, packed; pitch gets the
// lock's pitch.
std::vector<uint8_t> readStaging(d3d::Texture2D& texture, int* pitch = nullptr);

class RendererD3D9Test : public ::testing::Test
{
protected:
    static constexpr int kWidth = 160;
    static constexpr int kHeight = 90;

    // A kWidth x kHeight renderer, a simple scene and a camera at the origin looking along +z.
    void SetUp() override;
    // Drains the reports, then releases scene, materials, textures and the renderer.
    void TearDown() override;

    // Replaces the renderer (and the scene, whose resources belong to the old one) by one of
    // that size; settings may adjust the rest. Fails the case when init throws.
    void makeRenderer(int width, int height, const engine::RendererSettings* settings = nullptr);
    void releaseRenderer();

    d3d9::Control9* control() const;
    d3d9::Device9* device() const { return context()->getDevice9(); }
    engine::RenderContextD3D9* context() const { return renderer->getContext(); }
    // Each report that no live ExpectD3D9Violation names fails the case; TearDown calls it too.
    void checkReports();

    // Through the Renderer interface. The fixture keeps materials and textures alive.
    engine::MeshEntity* addMesh(engine::Mesh* mesh, const core::Vec3& position, engine::Material* material);
    // A quad of half-size h facing the camera (testing_support::facingQuad); default material:
    // lit, white diffuse map, double sided.
    engine::MeshEntity* addQuad(const core::Vec3& position, float halfSize, engine::Material* material = nullptr);
    engine::LightEntity* addLight(int type, const core::Vec3& position, const core::Vec3& colour);
    // White diffuse map, the given flags.
    engine::Material* newMaterial(uint16_t flags);
    engine::RenderableTexture* newTexture(const core::Image& image, bool mipmaps = false);
    engine::RenderableTexture* solidTexture(const core::Color& colour);

    // beginRender, renderScene (scene, camera, target, -1), the target (or the back buffer) read
    // back, then endRender.
    core::Image frame(engine::RenderableTexture* target = nullptr);
    // The device's back buffer, or the resize swap chain's when there is one.
    core::Image readBackBuffer();
    // Level 0 of a render buffer made by createRenderBuffer.
    core::Image readRenderBuffer(engine::RenderableTexture* buffer);

    // makeRenderer's mode; a light pre-pass fixture clears it before SetUp.
    bool notebookMode = true;
    core::ScopedPtr<engine::RendererD3D9> renderer;
    core::ScopedPtr<engine::Scene> scene;
    std::unique_ptr<engine::Camera> camera;
    std::vector<core::SharedPtr<engine::Material>> materials;
    std::vector<core::SharedPtr<engine::RenderableTexture>> textures;

private:
    core::ScopedPtr<FolderFileSystem> m_shaders;
    std::filesystem::path m_workingFolder;
};

} // namespace testing_support
