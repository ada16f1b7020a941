// The light pre-pass fixture of the GL shadow tests: shadows on at quality 0, back faces culled,
// and the shadow maps and the light buffer read back as floats.
#pragma once

#include "engine/gl/TextureGL.h"
#include "support/gl/LightPrePassTest.h"
#include "support/render/ShadowScenes.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace testing_support {

class ShadowTest : public ShadowSceneTest<LightPrePassTest>
{
protected:
    static constexpr float kTolerance = 2.0f / 255.0f;

    void SetUp() override
    {
        LightPrePassTest::SetUp();
        renderer().m_renderShadows = true;
        renderer().m_shadowQuality = 0;
        glCullFace(GL_BACK);
    }

    // The first channel of a face (or the 2D map), rows bottom-up, as 0..1.
    std::vector<float> readFace(const engine::TextureGL& texture, int face)
    {
        std::vector<uint16_t> texels(size_t(2) * size_t(texture.m_width) * size_t(texture.m_height));
        glBindTexture(texture.m_target, texture.m_name);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        const GLenum target =
            texture.m_target == GL_TEXTURE_CUBE_MAP ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face) : GLenum(GL_TEXTURE_2D);
        glGetTexImage(target, 0, GL_RG, GL_UNSIGNED_SHORT, texels.data());
        std::vector<float> first(texels.size() / 2);
        for (size_t i = 0; i < first.size(); ++i)
            first[i] = float(texels[2 * i]) / 65535.0f;
        return first;
    }
    // The lowest and the highest of readFace's values.
    std::pair<float, float> faceRange(const engine::TextureGL& texture, int face)
    {
        const std::vector<float> texels = readFace(texture, face);
        const auto range = std::minmax_element(texels.begin(), texels.end());
        return {*range.first, *range.second};
    }
    float red(int x, int y) { return lightTexel(x, y).r; }
};

} // namespace testing_support
