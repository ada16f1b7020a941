/*
 * Bakes a light's shadow map into a new texture that the caller owns, and looks up a light's
 * existing baked map for the live passes. The bake borrows the light pre-pass renderer's pooled
 * depth buffer and temporary cube and runs the live shadow passes with static casters only. A
 * point light is rendered to the temporary cube and blurred into the result, while other types are
 * drawn straight into a 2D map. If asked, it then reads the texels back and derives one distance
 * per face.
 */
#include "engine/gl/StaticShadowBakeGL.h"

#include "core/src/ScopedPtr"
#include "engine/gl/LightPrePassRendererGL.h"
#include "engine/gl/PointShadowRendererGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/ShadowRendererGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/render/ShadowMath.h"
#include "engine/scene/Camera.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/Node.h"

#include <vector>

namespace engine {

TextureGL* staticShadowMapOf(LightEntity* light, GLenum target)
{
    RenderableTextureGL* texture = static_cast<RenderableTextureGL*>(light->getStaticShadowMap());
    TextureGL* gl = texture ? texture->getTexture() : nullptr;
    // Null also covers a map of the wrong kind, such as a 2D texture on a point light.
    return gl && gl->m_name != 0 && gl->m_target == target ? gl : nullptr;
}

TextureGL* bakeStaticShadowMap(RenderContextGL* context, LightPrePassRendererGL& lightPrePass, LightEntity* light,
                               int size, float* distances)
{
    ShadowRendererGL& shadows = *lightPrePass.getShadowRenderer();
    PointShadowRendererGL& pointShadows = *lightPrePass.getPointShadowRenderer();
    const float range = light->getLightRange();
    // A camera at the light with a 90 degree view as far as the range, standing in for the viewer
    // when casters are gathered.
    core::ScopedPtr<Camera> bakeCamera(new Camera(1.5707964f, 1.0f, 0.01f, range));
    bakeCamera->setPosition(light->getNode()->getLocalToWorldMatrix().translation());
    core::ScopedPtr<TextureGL> result;
    const bool point = light->getLightType() == LightEntity::Point;
    // A light that cannot take a live map bakes none either: every face reads 0.
    const bool usable = point ? pointShadowUsable(range) : spotShadowUsable(range, light->getSpotAngle());
    {
        const GLuint depth = lightPrePass.allocShadowDepthBuffer(size);
        if (point) {
            // Stays 0 for an unusable light, so every face is cleared to 0; otherwise bit f is set
            // when face f has a positive clip distance.
            int mask = 0;
            for (int face = 0; usable && face < 6; ++face)
                if (light->getClipDistance(face) > 0)
                    mask |= 1 << face;
            TextureCubeGL* cube = new TextureCubeGL(size, 1, GL_RG16);
            // Owned from here on, so an exception in the passes frees it.
            result.reset(cube);
            const ShadowCubePair temporary = lightPrePass.allocShadowCubeMap(size);
            pointShadows._RenderPointLightShadowMap(light, bakeCamera.get(), temporary.temporary, depth, true, mask);
            pointShadows.blurCubeMap(temporary.temporary, cube, 0.17453294f, mask);
        } else {
            Texture2DGL* map =
                new Texture2DGL(size, size, 1, GL_RG16, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_RGBA);
            result.reset(map);
            if (usable) {
                shadows._RenderSpotLightShadowMap(light, bakeCamera.get(), map, depth, true);
            } else {
                context->setRenderTargets(map, nullptr, 0, 0);
                glClearColor(0, 0, 0, 0);
                glClear(GL_COLOR_BUFFER_BIT);
            }
        }
    }
    // Null skips the read-back; otherwise six floats are written for a point light and one for
    // other types.
    if (distances) {
        const int faces = point ? 6 : 1;
        std::vector<uint16_t> texels(size_t(2) * size_t(size) * size_t(size));
        glBindTexture(result->m_target, result->m_name);
        // Texels are 4 bytes, so rows are packed without gaps.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        for (int f = 0; f < faces; ++f) {
            const GLenum target = point ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f) : GLenum(GL_TEXTURE_2D);
            glGetTexImage(target, 0, GL_RG, GL_UNSIGNED_SHORT, texels.data());
            distances[f] = bakedFaceDistance(texels.data(), size, 2, ShadowTexelKind::Unorm16, range);
        }
    }
    checkGLError("renderStaticShadowMap");
    return result.release();
}

} // namespace engine
