#include "engine/gl/SSAOFilterGL.h"

#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/scene/Camera.h"

#include <algorithm>
#include <cmath>

namespace engine {

const float kSSAOKernel[kSSAOKernelSize][2] = {
    {-0.167238f, -0.587782f}, {0.656897f, 0.598841f},  {0.247632f, -0.497313f}, {-0.091221f, 0.320609f},
    {-0.218438f, -0.040833f}, {-0.236171f, 0.146231f}, {0.07689f, 0.829778f},   {0.173343f, 0.348119f},
    {0.466236f, -0.180621f},  {0.414432f, 0.160552f},  {-0.709925f, 0.132708f}, {0.010252f, -0.110637f},
    {0.944444f, 0.0f},        {-0.468716f, 0.62068f},  {0.041056f, -0.037428f}, {-0.566811f, -0.350955f},
    {-0.100439f, -0.133003f}};

namespace {

const char* const kOcclusionDefines[] = {"USE_HIGH_QUALITY", nullptr};
const float kPixelRadius = 35.0f;
const float kBlurThreshold = 0.02f;

// A value in -1..1 as a byte: (0.5 v + 0.5) x 255, truncated and clamped.
uint8_t encodeUnit(float v)
{
    int b = int((0.5f * v + 0.5f) * 255.0f);
    return uint8_t(std::min(std::max(b, 0), 255));
}

Texture2DGL* newTarget(int width, int height, GLint internalFormat)
{
    return new Texture2DGL(width, height, 1, internalFormat, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_RGBA);
}

core::Vec3 unprojectCorner(const core::Mat4& inverseProjection, float x, float y)
{
    core::Vec4 p = core::Vec4(x, y, 0, 1) * inverseProjection;
    core::Vec3 v(p.x / p.w, p.y / p.w, p.z / p.w);
    return core::Vec3(v.x / v.z, v.y / v.z, v.z);
}

} // namespace

void ssaoRotationTexels(uint8_t out[64])
{
    static const int kIndices[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
    for (int i = 0; i < 16; ++i) {
        const float angle = float(kIndices[i]) * 3.1415927f * 2.0f * 0.0625f;
        const float c = std::cos(angle);
        const float s = std::sin(angle);
        out[4 * i + 0] = encodeUnit(c);
        out[4 * i + 1] = encodeUnit(-s);
        out[4 * i + 2] = encodeUnit(s);
        out[4 * i + 3] = encodeUnit(c);
    }
}

core::Vec2 ssaoScreenToView(const core::Mat4& inverseProjection, int width, int height)
{
    const core::Vec3 p0 = unprojectCorner(inverseProjection, -1, 1);
    const core::Vec3 p1 = unprojectCorner(inverseProjection, 1, -1);
    return core::Vec2((p1.x - p0.x) / float(std::max(width, 1)), (p0.y - p1.y) / float(std::max(height, 1)));
}

float ssaoIntensityParam(float intensity)
{
    const float value = intensity * 2.0f;
    return std::isfinite(value) ? value : 0.0f;
}

SSAOFilterGL::SSAOFilterGL(RenderContextGL* context, int width, int height)
    : m_context(context), m_width(0), m_height(0)
{
    createBuffers(width, height);
    m_programs[PrepareDepth].reset(new ProgramGL("shaders/gl/AmbientOcclusionPrepareDepth.vsh",
                                                 "shaders/gl/AmbientOcclusionPrepareDepth.fsh"));
    m_programs[Occlusion].reset(new ProgramGL("shaders/gl/AmbientOcclusion.vsh", "shaders/gl/AmbientOcclusion.fsh"));
    {
        ShaderStageGL vertex(compileShaderFile("shaders/gl/AmbientOcclusion.vsh", GL_VERTEX_SHADER, nullptr));
        ShaderStageGL fragment(
            compileShaderFile("shaders/gl/AmbientOcclusion.fsh", GL_FRAGMENT_SHADER, kOcclusionDefines));
        m_programs[HighQualityOcclusion].reset(new ProgramGL(vertex.get(), fragment.get()));
    }
    m_programs[BlurX].reset(new ProgramGL("shaders/gl/AmbientOcclusionBlur.vsh", "shaders/gl/AmbientOcclusionBlurX.fsh"));
    m_programs[BlurY].reset(new ProgramGL("shaders/gl/AmbientOcclusionBlur.vsh", "shaders/gl/AmbientOcclusionBlurY.fsh"));

    uint8_t texels[64];
    ssaoRotationTexels(texels);
    m_rotationTexture.reset(new Texture2DGL(4, 4, 1, GL_RGBA8, GL_NEAREST, GL_NEAREST, GL_REPEAT, GL_RGBA));
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels);
    checkGLError("SSAOFilterGL");
}

// The textures go first, then the programs; each checks that its context still exists.
SSAOFilterGL::~SSAOFilterGL()
{
    m_rotationTexture.reset();
    m_blurTexture.reset();
    m_occlusionTexture.reset();
    m_depthTexture.reset();
    for (int i = ProgramCount - 1; i >= 0; --i)
        m_programs[i].reset();
}

void SSAOFilterGL::createBuffers(int width, int height)
{
    m_width = std::max(width, 1);
    m_height = std::max(height, 1);
    m_depthTexture.reset(newTarget(m_width, m_height, GL_R16F));
    m_occlusionTexture.reset(newTarget(m_width, m_height, GL_RGBA16F));
    m_blurTexture.reset(newTarget(m_width, m_height, GL_RG16F));
    checkGLError("SSAOFilterGL::createBuffers");
}

void SSAOFilterGL::beginPass(TextureGL* target, Program program)
{
    m_context->setRenderTargets(target, nullptr, 0, 0);
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    m_context->setBlendMode(0);
    m_context->setProgram(m_programs[program].get());
}

void SSAOFilterGL::prepareDepth(TextureGL* geometryBuffer)
{
    if (!geometryBuffer)
        return;
    beginPass(m_depthTexture.get(), PrepareDepth);
    ProgramGL* program = m_programs[PrepareDepth].get();
    m_context->setTexture("g_geometryBuffer", geometryBuffer, -1, -1, 0);
    glUniform2f(program->findUniform("g_invScreenSize"), 1.0f / float(m_width), 1.0f / float(m_height));
    m_context->drawFullscreenQuad();
    checkGLError("SSAOFilterGL::prepareDepth");
}

void SSAOFilterGL::apply(Camera* camera, TextureGL* geometryBuffer, TextureGL* frameBuffer)
{
    if (!camera || !geometryBuffer || !frameBuffer)
        return;
    const core::Vec2 invSize(1.0f / float(m_width), 1.0f / float(m_height));
    const core::Vec2 screenToView = ssaoScreenToView(camera->getInverseProjectionMatrix(), m_width, m_height);

    const Program occlusion = m_quality > 0 ? HighQualityOcclusion : Occlusion;
    beginPass(m_occlusionTexture.get(), occlusion);
    ProgramGL* program = m_programs[occlusion].get();
    m_context->setTexture("g_geometryBuffer", geometryBuffer, -1, -1, 0);
    m_context->setTexture("g_depthBuffer", m_depthTexture.get(), -1, -1, 1);
    m_context->setTexture("g_rotTex", m_rotationTexture.get(), -1, -1, 2);
    glActiveTexture(GL_TEXTURE0);
    glUniformMatrix4fv(program->findUniform("g_invProjectionMatrix"), 1, GL_FALSE,
                       camera->getInverseProjectionMatrix().m);
    glUniform1f(program->findUniform("g_invNear"), 1.0f / camera->getNear());
    glUniform2fv(program->findUniform("g_samples"), kSSAOKernelSize, &kSSAOKernel[0][0]);
    glUniform1f(program->findUniform("g_pixRadius"), kPixelRadius);
    glUniform2f(program->findUniform("g_screenToView"), screenToView.x, screenToView.y);
    glUniform2f(program->findUniform("g_invScreenSize"), invSize.x, invSize.y);
    glUniform1f(program->findUniform("g_ssaoIntensity"), ssaoIntensityParam(m_intensity));
    m_context->drawFullscreenQuad();
    checkGLError("SSAOFilterGL occlusion");

    const float horizontal[8] = {-2 * invSize.x, 0, -invSize.x, 0, invSize.x, 0, 2 * invSize.x, 0};
    blurPass(BlurX, m_occlusionTexture.get(), m_blurTexture.get(), horizontal);
    const float vertical[8] = {0, -2 * invSize.y, 0, -invSize.y, 0, invSize.y, 0, 2 * invSize.y};
    blurPass(BlurY, m_blurTexture.get(), frameBuffer, vertical);
}

void SSAOFilterGL::blurPass(Program which, TextureGL* source, TextureGL* target, const float offsets[8])
{
    beginPass(target, which);
    // The vertical pass multiplies the frame buffer by the visibility.
    if (which == BlurY)
        m_context->setBlendMode(2);
    ProgramGL* program = m_programs[which].get();
    m_context->setTexture("g_ssaoBuffer", source, -1, -1, 0);
    glUniform1f(program->findUniform("g_threshold"), kBlurThreshold);
    glUniform2fv(program->findUniform("g_offset"), 4, offsets);
    glUniform2f(program->findUniform("g_invScreenSize"), 1.0f / float(m_width), 1.0f / float(m_height));
    m_context->drawFullscreenQuad();
    checkGLError(which == BlurX ? "SSAOFilterGL blur X" : "SSAOFilterGL blur Y");
}

} // namespace engine
