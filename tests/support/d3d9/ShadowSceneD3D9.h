// Shadow scenes on the light pre-pass RendererD3D9 harness: casters and shadowed lights built
// through the Renderer interface, cube faces and the light buffer read back as floats, and the
// point shadow renderer driven inside a scene with the harness camera.
#pragma once

#include "d3d/ComPtr.h"
#include "d3d/Textures.h"
#include "engine/d3d9/LightPrePassRendererD3D9.h"
#include "engine/d3d9/RenderContextD3D9.h"
#include "engine/scene/Node.h"
#include "support/d3d9/RendererD3D9Test.h"

#include <functional>
#include <vector>

namespace testing_support {

// Direct3D's cube rule (the same as OpenGL's): face coordinates (s, t) in -1..1, t growing down
// the rows, give this direction.
inline core::Vec3 cubeDirection(int face, float s, float t)
{
    switch (face) {
    case 0: return core::Vec3(1, -t, -s);
    case 1: return core::Vec3(-1, -t, s);
    case 2: return core::Vec3(s, 1, t);
    case 3: return core::Vec3(s, -1, -t);
    case 4: return core::Vec3(s, -t, 1);
    default: return core::Vec3(-s, -t, -1);
    }
}

const core::Vec3 kCubeAxes[6] = {core::Vec3(1, 0, 0), core::Vec3(-1, 0, 0), core::Vec3(0, 1, 0),
                                 core::Vec3(0, -1, 0), core::Vec3(0, 0, 1),  core::Vec3(0, 0, -1)};

class ShadowSceneD3D9Test : public RendererD3D9Test
{
protected:
    ShadowSceneD3D9Test() { notebookMode = false; }

    void SetUp() override
    {
        RendererD3D9Test::SetUp();
        renderer->m_renderShadows = true;
        renderer->m_shadowQuality = 0;
    }

    engine::LightPrePassRendererD3D9& lpp() const { return *renderer->getLightPrePassRenderer(); }

    // A double-sided square caster of half-size h whose face looks back along direction.
    engine::MeshEntity* addCaster(const core::Vec3& position, float h, const core::Vec3& direction = core::Vec3(0, 0, 1))
    {
        engine::MeshEntity* caster = addQuad(position, h,
                                             newMaterial(engine::Material::Lighting | engine::Material::CastShadow |
                                                         engine::Material::DoubleSided));
        core::Mat3 rotation;
        rotation.setFromDirection(direction.normalized());
        caster->getNode()->setRotation(rotation);
        return caster;
    }

    engine::LightEntity* addShadowLight(int type, const core::Vec3& position, const core::Vec3& direction, float range,
                                        int size)
    {
        engine::LightEntity* light = addLight(type, position, core::Vec3(1, 1, 1));
        light->setLightRange(range);
        light->m_castShadow = true;
        light->m_shadowMapSize = size;
        core::Mat3 rotation;
        rotation.setFromDirection(direction.normalized());
        light->getNode()->setRotation(rotation);
        return light;
    }

    // Inside a scene, with the harness camera and scene as the context's.
    void inScene(const std::function<void()>& draw)
    {
        engine::RenderContextD3D9& c = *context();
        c.beginScene();
        c.m_currentScene = scene.get();
        c.m_currentCamera = camera.get();
        draw();
        c.m_currentScene = nullptr;
        c.m_currentCamera = nullptr;
        c.endScene();
    }

    // Every channel of one face of a cube (or of a map), row 0 on top.
    std::vector<float> readFace(d3d::BaseTexture* texture, int face, int& channels)
    {
        d3d::ComPtr<d3d9::Surface9> surface;
        if (d3d::TextureCube* cube = dynamic_cast<d3d::TextureCube*>(texture))
            surface.reset(cube->getCubeMapSurface(face, 0));
        else
            surface.reset(static_cast<d3d::Texture2D*>(texture)->getSurfaceLevel(0));
        return read16BitTarget(device(), surface.get(), channels);
    }

    // The first channel of one face.
    std::vector<float> firstChannel(d3d::BaseTexture* texture, int face)
    {
        int channels = 0;
        const std::vector<float> all = readFace(texture, face, channels);
        std::vector<float> first;
        for (size_t i = 0; i < all.size(); i += size_t(channels))
            first.push_back(all[i]);
        return first;
    }

    // Red of the light buffer at a pixel, as the last frame left it.
    float lightRed(int x, int y)
    {
        d3d::ComPtr<d3d9::Surface9> surface(lpp().getLightBuffer()->getSurfaceLevel(0));
        int channels = 0;
        const std::vector<float> texels = read16BitTarget(device(), surface.get(), channels);
        return texels[(size_t(y) * size_t(kWidth) + size_t(x)) * size_t(channels)];
    }
};

} // namespace testing_support
