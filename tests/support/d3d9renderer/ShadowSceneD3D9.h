// Shadow scenes on the light pre-pass RendererD3D9 harness: the shared casters, shadowed lights
// and bake room, cube faces and the light buffer read back as floats, and the point shadow
// renderer driven inside a scene with the harness camera.
#pragma once

#include "d3d/ComPtr.h"
#include "d3d/Textures.h"
#include "engine/d3d9/LightPrePassRendererD3D9.h"
#include "engine/d3d9/RenderContextD3D9.h"
#include "engine/scene/Node.h"
#include "support/d3d9renderer/RendererD3D9Test.h"
#include "support/render/ShadowScenes.h"

#include <functional>
#include <vector>

namespace testing_support {

class ShadowSceneD3D9Test : public ShadowSceneTest<RendererD3D9Test>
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

    // Inside a device scene.
    void inScene(const std::function<void()>& draw)
    {
        engine::RenderContextD3D9& c = *context();
        c.beginScene();
        draw();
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
