// Screen-space ambient occlusion of the light pre-pass frame. prepareDepth copies the geometry
// buffer's view depth into a one-channel texture every frame (the fog pass reads it too); apply
// computes occlusion with a 17-sample kernel turned per pixel by a 4 x 4 rotation texture,
// blurs it horizontally and then vertically onto the frame buffer, which it multiplies.
#pragma once

#include "core/src/ScopedPtr"
#include "engine/gl/GL.h"
#include "engine/scene/SSAOFilter.h"

#include <cstdint>

namespace engine {

class Camera;
class ProgramGL;
class RenderContextGL;
class Texture2DGL;
class TextureGL;

class SSAOFilterGL : public SSAOFilter
{
public:
    // The programs, in creation order.
    enum Program
    {
        PrepareDepth = 0,
        Occlusion,
        HighQualityOcclusion,
        BlurX,
        BlurY,
        ProgramCount
    };

    // Programs built after the buffers: their errors propagate.
    SSAOFilterGL(RenderContextGL* context, int width, int height);
    ~SSAOFilterGL() override;
    SSAOFilterGL(const SSAOFilterGL&) = delete;
    SSAOFilterGL& operator=(const SSAOFilterGL&) = delete;

    // Replaces the depth, occlusion and blur textures; both sizes at least 1.
    void createBuffers(int width, int height);
    void prepareDepth(TextureGL* geometryBuffer);
    // Darkens frameBuffer by the blurred occlusion; quality > 0 takes the high-quality program.
    void apply(Camera* camera, TextureGL* geometryBuffer, TextureGL* frameBuffer);

    ProgramGL* getProgram(Program p) const { return m_programs[p].get(); }
    Texture2DGL* getDepthTexture() const { return m_depthTexture.get(); }
    Texture2DGL* getOcclusionTexture() const { return m_occlusionTexture.get(); }
    Texture2DGL* getBlurTexture() const { return m_blurTexture.get(); }
    Texture2DGL* getRotationTexture() const { return m_rotationTexture.get(); }
    int getWidth() const { return m_width; }
    int getHeight() const { return m_height; }

private:
    // The common state of the passes, then the program and the target.
    void beginPass(TextureGL* target, Program program);
    void blurPass(Program program, TextureGL* source, TextureGL* target, const float offsets[8]);

    RenderContextGL* m_context;
    int32_t m_width;
    int32_t m_height;
    core::ScopedPtr<ProgramGL> m_programs[ProgramCount];
    core::ScopedPtr<Texture2DGL> m_depthTexture;
    core::ScopedPtr<Texture2DGL> m_occlusionTexture;
    core::ScopedPtr<Texture2DGL> m_blurTexture;
    core::ScopedPtr<Texture2DGL> m_rotationTexture;
};

} // namespace engine
