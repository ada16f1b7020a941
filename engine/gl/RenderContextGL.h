// The OpenGL device layer: one per GL renderer, handed to every GL sub-renderer. It caches the
// current program and blend mode, owns the framebuffer object for off-screen targets, the 1 MB
// streaming vertex buffer, the quad index buffer and the full-screen quad, applies the blend,
// filter and address tables and material parameters, uploads skinning palettes and checks GL
// errors. RenderContextEGL makes the context itself.
#pragma once

#include "core/src/Array"
#include "core/src/Mat"
#include "core/src/String"
#include "engine/gl/GL.h"
#include "engine/scene/ImmediateMode.h"

#include <cstdint>

namespace engine {

class Material;
class MeshEntity;
class ProgramGL;
class RenderableMeshGL;
class TextureGL;

// Maps the camera's 0..w depth to OpenGL's -w..w: identity but [2][2] = 2 and [3][2] = -1.
extern core::Mat4 g_glDepthRangeMatrix;
// Used by the Anisotropic filter; 0 until a context has been initialised.
extern float g_glMaxAnisotropy;

// Reads glGetError once; an error prints and throws "GL error: %s failed (%s 0x%04X)".
void checkGLError(const char* operation);

// What initialize reads of the driver, so that the rules can be checked without one.
struct GLCapabilities
{
    core::String version;
    core::String vendor;
    core::String renderer;
    core::String shadingLanguageVersion;
    core::Array<core::String> extensions;
    int maxVertexUniformComponents = 0;
    int maxDrawBuffers = 0;
    // Of GL_EXT_texture_filter_anisotropic, when listed.
    float maxAnisotropy = 0.0f;
};

// The leading decimal number of a GL_VERSION string; 0 when there is none.
float parseGLVersion(const char* version);
// Prints the capability log and throws "OpenGL 3.2 or higher required" or "Multiple render
// target rendering not supported"; returns the anisotropy to use (the reported one, at most 8;
// 0 without the extension).
float checkGLCapabilities(const GLCapabilities& caps);
// Of the current context.
GLCapabilities queryGLCapabilities();

struct DisplayResolution
{
    int32_t width = 0;
    int32_t height = 0;
};

// Appends the screen's modes of at least 15 bits per pixel, each size once, unsorted.
void enumerateDisplayResolutions(core::Array<DisplayResolution>& list);

// The filter or address of setSamplerState and bindTexture that keeps the texture's own.
const int kKeepSamplerState = -1;

class RenderContextGL
{
public:
    static const int kStreamBufferSize = 0x100000;
    static const int kMaxQuads = 0x4000;
    static const int kMaxSkinnedBones = 64;

    RenderContextGL();
    RenderContextGL(const RenderContextGL&) = delete;
    RenderContextGL& operator=(const RenderContextGL&) = delete;
    virtual ~RenderContextGL();

    // Binds framebuffer 0.
    virtual void setDefaultRenderTarget();
    // The height of the colour target bound by setRenderTargets or setCubeFaceRenderTarget; 0
    // for the window's framebuffer or a target without colour.
    int getBoundTargetHeight() const { return m_boundTargetHeight; }
    // The window's framebuffer follows the window: nothing to do here.
    virtual void resize(int width, int height);
    virtual void swapBuffers() = 0;

    // Capability checks, log, anisotropy and the shared buffers; the context must be current.
    void initialize();
    bool hasExtension(const char* name) const;

    // Textures or null; depthBuffer and stencilBuffer renderbuffer names or 0. Throws "Could not
    // set render targets (glCheckFramebufferStatus returned %d)" when incomplete.
    void setRenderTargets(TextureGL* colour0, TextureGL* colour1, GLuint depthBuffer, GLuint stencilBuffer);
    // Face 0..5 (+X, -X, +Y, -Y, +Z, -Z) of a cube as the only colour target; the same error.
    void setCubeFaceRenderTarget(TextureGL* cube, int face, GLuint depthBuffer, GLuint stencilBuffer);
    void setBlendMode(int mode);
    // On the texture bound to its target on the active unit; kKeepSamplerState (any negative
    // value) leaves that part.
    void setSamplerState(TextureGL* texture, int filter, int address);
    void setTexture(const char* samplerName, TextureGL* texture, int filter, int address, int unit);
    // The same at a known uniform location; nothing at all for a null texture.
    void bindTexture(TextureGL* texture, int unit, GLint location, int filter, int address);
    void setMaterialParameters(const Material* material, int firstUnit);
    // Culling off for a double-sided material, on otherwise.
    void setMaterialCulling(const Material* material);
    // At most 64 bones; a bigger skeleton warns once and skins its first 64.
    void setSkinningMatrices(MeshEntity* meshEntity);
    // The program rule: glUseProgram only when it differs from the cached one.
    void setProgram(ProgramGL* program);
    ProgramGL* getProgram() const { return m_currentProgram; }
    int getBlendMode() const { return m_currentBlendMode; }

    // A mapped range of the stream buffer and its offset, or null: also, with no GL call, for
    // more than the whole buffer.
    void* allocStreamVertices(int byteCount, int& outOffset);
    // A BatchPrimitive, the quads through the quad index buffer.
    void drawStreamVertices(int primitive, int vertexCount);
    void drawFullscreenQuad();
    // Every sub-mesh with its own primitive and index count.
    void drawMesh(const RenderableMeshGL* mesh);
    void releaseResources();

    GLuint getStreamBuffer() const { return m_streamBuffer; }
    int getStreamOffset() const { return m_streamOffset; }
    GLuint getQuadIndexBuffer() const { return m_quadIndexBuffer; }

    int32_t m_frameStamp;

protected:
    ProgramGL* m_currentProgram;
    int32_t m_currentBlendMode;
    GLuint m_streamBuffer;
    int32_t m_streamOffset;
    GLuint m_quadIndexBuffer;
    GLuint m_framebuffer;
    GLuint m_fullscreenQuadBuffer;
    GLuint m_fullscreenQuadVertexArray;
    int32_t m_boundTargetHeight;
};

} // namespace engine
