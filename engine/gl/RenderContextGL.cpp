/*
 * Wraps the OpenGL calls for render targets, blending, textures, uniforms and draws, and owns the
 * few GL objects they share. A subclass makes a context current and calls initialize, which checks
 * the driver and builds the objects; releaseResources deletes them while that context is still
 * current. For a draw, setProgram comes first, because the texture, parameter and skinning setters
 * write uniforms to the program in use. Dynamic vertices go through allocStreamVertices, which
 * leaves the stream buffer mapped, and then drawStreamVertices, which unmaps and draws. Program
 * and blend mode are cached to skip repeated calls, so changing either directly through GL leaves
 * the cache stale.
 */
#include "engine/gl/RenderContextGL.h"

#include "core/src/Debug"
#include "core/src/Exception"
#include "engine/assets/Material.h"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderableMeshGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/Skeleton.h"
#include "platform/DisplayModes.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

namespace engine {

// Turns a 0..1 depth into GL's -1..1 range, as z' = 2z - w. With w = 1, a depth of 0.25 becomes
// -0.5. The RenderContextGL constructor fills it in.
core::Mat4 g_glDepthRangeMatrix;
// 0 means the driver lacks the extension, and setSamplerState then leaves the anisotropy parameter
// alone. Otherwise it is the driver's limit, capped at 8 by checkGLCapabilities.
float g_glMaxAnisotropy = 0.0f;

namespace {

// 64 bones of three rows.
float s_skinningPalette[RenderContextGL::kMaxSkinnedBones * 3 * 4];

struct BlendPair
{
    GLenum source;
    GLenum destination;
};
// Indexed by the mode given to setBlendMode. Row 0 only keeps the numbering, since mode 0 switches
// blending off instead of using its factors.
const BlendPair kBlendModes[7] = {
    {GL_ONE, GL_ZERO},
    {GL_ONE, GL_ONE},
    {GL_DST_COLOR, GL_ZERO},
    {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
    {GL_ONE_MINUS_DST_COLOR, GL_ONE},
    {GL_SRC_ALPHA, GL_ONE},
    {GL_ONE, GL_ONE_MINUS_SRC_ALPHA},
};

struct FilterEntry
{
    GLint minFilter;
    GLint magFilter;
    bool anisotropic;
};
// Indexed by the filter argument of setSamplerState. Rows 0 and 1 read no mipmaps while 2 to 5 do,
// and the fallback for single-level textures relies on this order.
const FilterEntry kFilters[6] = {
    {GL_NEAREST, GL_NEAREST, false},
    {GL_LINEAR, GL_LINEAR, false},
    {GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, false},
    {GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR, false},
    {GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, false},
    {GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, true},
};

// Each row holds the wrap modes for S, T and R, in that order.
const GLint kAddressModes[6][3] = {
    {GL_REPEAT, GL_REPEAT, GL_REPEAT},
    {GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE},
    {GL_REPEAT, GL_CLAMP_TO_EDGE, GL_REPEAT},
    {GL_CLAMP_TO_EDGE, GL_REPEAT, GL_REPEAT},
    {GL_REPEAT, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE},
    {GL_CLAMP_TO_EDGE, GL_REPEAT, GL_CLAMP_TO_EDGE},
};

const GLenum kMaxAnisotropyParameter = 0x84FE;      // GL_TEXTURE_MAX_ANISOTROPY_EXT
const GLenum kMaxAnisotropyQuery = 0x84FF;          // GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT

const char* glErrorName(GLenum code)
{
    switch (code) {
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    default: return "unknown error";
    }
}

// glGetString gives null on an error, which becomes an empty string here. An empty version then
// parses as 0 and is refused by checkGLCapabilities.
core::String glString(GLenum name)
{
    const GLubyte* text = glGetString(name);
    return core::String(text ? reinterpret_cast<const char*>(text) : "");
}

} // namespace

// Reads one recorded error flag. GL keeps a flag until it is read, so the failure may come from an
// earlier unchecked call than the operation named in the message.
void checkGLError(const char* operation)
{
    GLenum code = glGetError();
    if (code == GL_NO_ERROR)
        return;
    std::printf("GL error: %s failed (%s 0x%04X)\n", operation, glErrorName(code), unsigned(code));
    std::fflush(stdout);
    throw core::Exception("GL error: %s failed (%s 0x%04X)", operation, glErrorName(code), unsigned(code));
}

// Reads the leading "major.minor" and ignores the rest: "3.2.0 Core" gives 3 + 2 * 0.1 = 3.2,
// stopping at the second dot. Text that doesn't start with a digit gives 0, so "OpenGL ES 3.2"
// counts as version 0.
float parseGLVersion(const char* version)
{
    if (!version)
        return 0.0f;
    // By hand, so that no locale's decimal comma can get in the way.
    double value = 0.0;
    const char* p = version;
    bool digits = false;
    while (*p >= '0' && *p <= '9') {
        value = value * 10.0 + (*p++ - '0');
        digits = true;
    }
    if (!digits)
        return 0.0f;
    if (*p == '.') {
        double scale = 0.1;
        for (++p; *p >= '0' && *p <= '9'; ++p, scale *= 0.1)
            value += (*p - '0') * scale;
    }
    return float(value);
}

// Makes no GL calls itself, working only from the values in caps. Returns the anisotropy to use,
// or 0 without the extension, and throws when the version or the draw buffer count is too low. The
// driver strings are printed before the first check so that a refusal still leaves them in the
// log.
float checkGLCapabilities(const GLCapabilities& caps)
{
    debugPrint("GL_VERSION: %s\n", caps.version.c_str());
    float version = parseGLVersion(caps.version.c_str());
    debugPrint("GL_VENDOR: %s\n", caps.vendor.c_str());
    debugPrint("GL_RENDERER: %s\n", caps.renderer.c_str());
    debugPrint("GL_SHADING_LANGUAGE_VERSION: %s\n", caps.shadingLanguageVersion.c_str());
    debugPrint("GL_EXTENSIONS: ");
    for (const core::String& extension : caps.extensions)
        debugPrint("%s ", extension.c_str());
    debugPrint("\n");
    // 3.2 as a float is a hair above 3.2 in double; compare in float.
    if (version < 3.2f)
        throw core::Exception("OpenGL 3.2 or higher required");
    debugPrint("GL_MAX_VERTEX_UNIFORM_COMPONENTS: %d\n", caps.maxVertexUniformComponents);
    if (caps.maxDrawBuffers < 2)
        throw core::Exception("Multiple render target rendering not supported");
    float anisotropy = 0.0f;
    for (const core::String& extension : caps.extensions)
        if (extension == "GL_EXT_texture_filter_anisotropic")
            anisotropy = caps.maxAnisotropy;
    debugPrint("GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT: %f\n", anisotropy);
    // A limit of 16 gives 8, a limit of 4 stays 4.
    return anisotropy >= 8.0f ? 8.0f : anisotropy;
}

GLCapabilities queryGLCapabilities()
{
    GLCapabilities caps;
    caps.version = glString(GL_VERSION);
    caps.vendor = glString(GL_VENDOR);
    caps.renderer = glString(GL_RENDERER);
    caps.shadingLanguageVersion = glString(GL_SHADING_LANGUAGE_VERSION);
    GLint count = 0;
    // A core profile no longer returns the extensions as one string, so they are counted and
    // fetched by index.
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    bool anisotropic = false;
    for (GLint i = 0; i < count; ++i) {
        const GLubyte* name = glGetStringi(GL_EXTENSIONS, GLuint(i));
        caps.extensions.push_back(core::String(name ? reinterpret_cast<const char*>(name) : ""));
        if (caps.extensions[i] == "GL_EXT_texture_filter_anisotropic")
            anisotropic = true;
    }
    glGetIntegerv(GL_MAX_VERTEX_UNIFORM_COMPONENTS, &caps.maxVertexUniformComponents);
    glGetIntegerv(GL_MAX_DRAW_BUFFERS, &caps.maxDrawBuffers);
    // Without the extension this enum is invalid, and the query would leave an error for the next
    // checkGLError to report.
    if (anisotropic)
        glGetFloatv(kMaxAnisotropyQuery, &caps.maxAnisotropy);
    return caps;
}

// Appends each size once, however many display modes share it at other colour depths or rates.
// Sizes already in the list on entry count as known, and modes under 15 bits per pixel are
// skipped.
void enumerateDisplayResolutions(core::Array<DisplayResolution>& list)
{
    for (const platform::DisplayMode& mode : platform::displayModes()) {
        if (mode.bitsPerPixel < 15)
            continue;
        bool known = false;
        for (const DisplayResolution& r : list)
            known = known || (r.width == mode.width && r.height == mode.height);
        if (!known) {
            DisplayResolution r;
            r.width = mode.width;
            r.height = mode.height;
            list.push_back(r);
        }
    }
}

// Makes no GL calls, because the subclass has no context yet when this runs. The GL objects wait
// for initialize.
RenderContextGL::RenderContextGL()
    : m_frameStamp(0), m_currentProgram(nullptr),
      m_currentBlendMode(0), m_streamBuffer(0), m_streamOffset(0), m_quadIndexBuffer(0), m_framebuffer(0),
      m_fullscreenQuadBuffer(0), m_fullscreenQuadVertexArray(0), m_boundTargetHeight(0)
{
    g_glDepthRangeMatrix = core::Mat4();
    g_glDepthRangeMatrix.m[10] = 2.0f;
    g_glDepthRangeMatrix.m[14] = -1.0f;
}

// Deletes no GL objects: by now the subclass's destructor has run and its context may be gone. The
// subclass must call releaseResources before it destroys the context.
RenderContextGL::~RenderContextGL() {}

// Raised when a RenderContextEGL is destroyed. A ProgramGL stores the value it was created under,
// which tells programs of an earlier context from current ones.
int g_glContextGeneration = 0;

void RenderContextGL::setDefaultRenderTarget()
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    checkGLError("setRenderTarget");
    m_boundTargetHeight = 0;
}

void RenderContextGL::resize(int, int) {}

// Needs a current context with the GL entry points loaded. It can throw partway; the names created
// so far are then in the members, and releaseResources deletes just those.
void RenderContextGL::initialize()
{
    // Cleared first so that a throw from the check doesn't leave the value of an earlier context.
    g_glMaxAnisotropy = 0.0f;
    g_glMaxAnisotropy = checkGLCapabilities(queryGLCapabilities());

    glGenFramebuffers(1, &m_framebuffer);

    glGenBuffers(1, &m_streamBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, m_streamBuffer);
    glBufferData(GL_ARRAY_BUFFER, kStreamBufferSize, nullptr, GL_STREAM_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    m_streamOffset = 0;

    // The element binding belongs to the vertex array: write the indices with none bound.
    glBindVertexArray(0);
    glGenBuffers(1, &m_quadIndexBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_quadIndexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, kMaxQuads * 6 * 2, nullptr, GL_STATIC_DRAW);
    uint16_t* indices = static_cast<uint16_t*>(glMapBuffer(GL_ELEMENT_ARRAY_BUFFER, GL_WRITE_ONLY));
    if (!indices)
        throw core::Exception("Could not map the quad index buffer");
    // Two triangles per quad, sharing the diagonal from corner 0 to corner 2: quad 1 has base 4
    // and gets 4 5 6 and 4 6 7. Indices are 16 bits, so kMaxQuads can't go past 16384, whose last
    // vertex is 65535.
    for (int i = 0; i < kMaxQuads; ++i) {
        uint16_t base = uint16_t(4 * i);
        uint16_t* q = indices + 6 * i;
        q[0] = base;
        q[1] = uint16_t(base + 1);
        q[2] = uint16_t(base + 2);
        q[3] = base;
        q[4] = uint16_t(base + 2);
        q[5] = uint16_t(base + 3);
    }
    glUnmapBuffer(GL_ELEMENT_ARRAY_BUFFER);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);

    // Corners in clip space, clockwise from the top left, in the order the triangle fan of
    // drawFullscreenQuad expects.
    const float quad[8] = {-1, 1, 1, 1, 1, -1, -1, -1};
    glGenBuffers(1, &m_fullscreenQuadBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, m_fullscreenQuadBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    glGenVertexArrays(1, &m_fullscreenQuadVertexArray);
    glBindVertexArray(m_fullscreenQuadVertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, m_fullscreenQuadBuffer);
    glEnableVertexAttribArray(0);
    // The vertex array records the buffer bound at this call, so unbinding the buffer below
    // doesn't affect it. The stride of 8 is two floats.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    checkGLError("initialize");
}

bool RenderContextGL::hasExtension(const char* name) const
{
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const GLubyte* extension = glGetStringi(GL_EXTENSIONS, GLuint(i));
        if (extension && std::strcmp(reinterpret_cast<const char*>(extension), name) == 0)
            return true;
    }
    return false;
}

// One framebuffer object is reattached for each set of targets. All four attachments are written
// each time, with 0 for an absent one, so nothing stays attached from the previous call. If the
// combination is incomplete this throws with the framebuffer still bound.
void RenderContextGL::setRenderTargets(TextureGL* colour0, TextureGL* colour1, GLuint depthBuffer,
                                       GLuint stencilBuffer)
{
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, stencilBuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour0 ? colour0->m_name : 0, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, colour1 ? colour1->m_name : 0, 0);
    m_boundTargetHeight = colour0 ? colour0->m_height : 0;
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
        throw core::Exception("Could not set render targets (glCheckFramebufferStatus returned %d)", int(status));
    checkGLError("setRenderTarget");
}

// face runs from 0 to 5 in GL's order +X, -X, +Y, -Y, +Z, -Z, so face 3 is -Y. cube must not be
// null.
void RenderContextGL::setCubeFaceRenderTarget(TextureGL* cube, int face, GLuint depthBuffer, GLuint stencilBuffer)
{
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, stencilBuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face),
                           cube->m_name, 0);
    // Detaches a second colour target that an earlier setRenderTargets may have left on the shared
    // framebuffer.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, 0, 0);
    m_boundTargetHeight = cube->m_height;
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
        throw core::Exception("Could not set render targets (glCheckFramebufferStatus returned %d)", int(status));
    checkGLError("setRenderTarget");
}

void RenderContextGL::setMaterialCulling(const Material* material)
{
    if (material->m_flags & Material::DoubleSided)
        glDisable(GL_CULL_FACE);
    else
        glEnable(GL_CULL_FACE);
}

// The cached mode starts at 0, matching GL's initial state of blending disabled. Modes outside 1
// to 6 turn blending off.
void RenderContextGL::setBlendMode(int mode)
{
    if (mode == m_currentBlendMode)
        return;
    if (mode <= 0 || mode > 6) {
        glDisable(GL_BLEND);
    } else {
        glEnable(GL_BLEND);
        glBlendFunc(kBlendModes[mode].source, kBlendModes[mode].destination);
    }
    m_currentBlendMode = mode;
}

// glTexParameter acts on whatever is bound to the target on the active unit, so the texture must
// be bound there first, as setTexture and bindTexture do. A negative filter or address leaves that
// part unchanged, and values above 5 are taken as 5.
void RenderContextGL::setSamplerState(TextureGL* texture, int filter, int address)
{
    if (!texture)
        return;
    GLenum target = texture->m_target;
    if (filter >= 0) {
        if (filter > 5)
            filter = 5;
        // A mipmap filter needs a mip chain, so a single-level texture falls back to the plain
        // filters: 2 becomes 0, and 3, 4 and 5 become 1. That also turns off anisotropy for it.
        if (texture->m_levels == 1)
            filter = (filter == 0 || filter == 2) ? 0 : 1;
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, kFilters[filter].minFilter);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, kFilters[filter].magFilter);
        // The parameter stays with the texture object, so 1.0 is written to undo an earlier
        // anisotropic setting.
        if (g_glMaxAnisotropy > 0.0f)
            glTexParameterf(target, kMaxAnisotropyParameter, kFilters[filter].anisotropic ? g_glMaxAnisotropy : 1.0f);
    }
    if (address >= 0) {
        if (address > 5)
            address = 5;
        glTexParameteri(target, GL_TEXTURE_WRAP_S, kAddressModes[address][0]);
        glTexParameteri(target, GL_TEXTURE_WRAP_T, kAddressModes[address][1]);
        glTexParameteri(target, GL_TEXTURE_WRAP_R, kAddressModes[address][2]);
    }
}

// Looks the sampler up by name on each call, and unlike bindTexture needs a non-null texture.
// Without a current program the texture is still bound but no sampler is pointed at the unit.
void RenderContextGL::setTexture(const char* samplerName, TextureGL* texture, int filter, int address, int unit)
{
    glActiveTexture(GL_TEXTURE0 + GLenum(unit));
    glBindTexture(texture->m_target, texture->m_name);
    if (m_currentProgram)
        glUniform1i(m_currentProgram->findUniform(samplerName), unit);
    setSamplerState(texture, filter, address);
}

// location must belong to the program in use. A null texture returns early, leaving the unit with
// its earlier binding.
void RenderContextGL::bindTexture(TextureGL* texture, int unit, GLint location, int filter, int address)
{
    if (!texture)
        return;
    glActiveTexture(GL_TEXTURE0 + GLenum(unit));
    glBindTexture(texture->m_target, texture->m_name);
    glUniform1i(location, unit);
    setSamplerState(texture, filter, address);
}

void RenderContextGL::setMaterialParameters(const Material* material, int firstUnit)
{
    if (!material || !m_currentProgram)
        return;
    // Units are handed out only to textures that are present. With firstUnit 4 and three texture
    // parameters, the second one empty, the first gets unit 4 and the third unit 5.
    int unit = firstUnit;
    for (int i = 0; i < material->m_numParameters && i < Material::kMaxParameters; ++i) {
        const ShaderParameter& p = material->m_parameters[i];
        const char* name = p.name.c_str();
        switch (p.type) {
        case ShaderParameter::Texture: {
            RenderableTextureGL* texture = static_cast<RenderableTextureGL*>(p.texture.get());
            if (texture && texture->getTexture()) {
                setTexture(name, texture->getTexture(), p.filter, p.address, unit);
                ++unit;
            }
            break;
        }
        case ShaderParameter::Float:
            glUniform1f(m_currentProgram->findUniform(name), p.value[0]);
            break;
        case ShaderParameter::Float2:
            glUniform2f(m_currentProgram->findUniform(name), p.value[0], p.value[1]);
            break;
        case ShaderParameter::Float3:
            glUniform3f(m_currentProgram->findUniform(name), p.value[0], p.value[1], p.value[2]);
            break;
        case ShaderParameter::Float4:
            glUniform4f(m_currentProgram->findUniform(name), p.value[0], p.value[1], p.value[2], p.value[3]);
            break;
        default:
            break;
        }
    }
}

// Each bone takes 12 floats, uploaded as three vec4 rows, so 20 bones are 60 vectors. A missing
// skeleton or program leaves the uniform as it was.
void RenderContextGL::setSkinningMatrices(MeshEntity* meshEntity)
{
    Skeleton* skeleton = meshEntity ? meshEntity->getSkeleton() : nullptr;
    if (!skeleton || !m_currentProgram)
        return;
    int bones = skeleton->getBoneCount();
    if (bones <= 0)
        return;
    if (bones <= kMaxSkinnedBones) {
        skeleton->getSkinningMatrices(meshEntity, s_skinningPalette, m_frameStamp);
    } else {
        // The palette holds 64 bones: compute all, upload the first 64.
        static std::set<const Skeleton*> warned;
        // insert reports true only the first time a skeleton is seen, so the warning isn't
        // repeated on each draw.
        if (warned.insert(skeleton).second)
            debugPrint("WARNING! skeleton has %d bones, only %d are skinned\n", bones, kMaxSkinnedBones);
        // getSkinningMatrices writes all the bones, which would overrun the fixed palette, so they
        // go to a temporary buffer first.
        std::vector<float> all(size_t(bones) * 12);
        skeleton->getSkinningMatrices(meshEntity, all.data(), m_frameStamp);
        std::memcpy(s_skinningPalette, all.data(), sizeof s_skinningPalette);
        bones = kMaxSkinnedBones;
    }
    glUniform4fv(m_currentProgram->getUniformLocation(U_SkinningMatrices), 3 * bones, s_skinningPalette);
}

void RenderContextGL::setProgram(ProgramGL* program)
{
    if (program == m_currentProgram)
        return;
    // getProgram may first have to finish a build left by a batch, and can throw. The cached
    // pointer is set afterwards, so a failure leaves both GL and the cache on the previous
    // program.
    glUseProgram(program ? program->getProgram() : 0);
    m_currentProgram = program;
}

// Hands out consecutive ranges of one buffer. On success the buffer stays mapped until
// drawStreamVertices, so each successful call must be followed by one before the next allocation.
// Null means a bad size or a failed mapping, and outOffset is then not written.
void* RenderContextGL::allocStreamVertices(int byteCount, int& outOffset)
{
    if (byteCount < 0 || byteCount > kStreamBufferSize)
        return nullptr;
    glBindBuffer(GL_ARRAY_BUFFER, m_streamBuffer);
    if (m_streamOffset + byteCount > kStreamBufferSize) {
        // With 100 bytes left and 160 wanted, the buffer gets fresh storage and the offset
        // restarts at 0. Draws still pending keep reading the old storage. This is what allows the
        // unsynchronized mapping below: a range is never handed out twice from the same storage.
        glBufferData(GL_ARRAY_BUFFER, kStreamBufferSize, nullptr, GL_STREAM_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, m_streamBuffer);
        m_streamOffset = 0;
    }
    void* data = glMapBufferRange(GL_ARRAY_BUFFER, m_streamOffset, byteCount,
                                  GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT);
    if (!data)
        return nullptr;
    outOffset = m_streamOffset;
    m_streamOffset += byteCount;
    return data;
}

// Draws start at vertex 0, so the caller's attribute pointers must already include the offset from
// allocStreamVertices. The buffer is unmapped even for an unknown primitive, which draws nothing.
void RenderContextGL::drawStreamVertices(int primitive, int vertexCount)
{
    glBindBuffer(GL_ARRAY_BUFFER, m_streamBuffer);
    glUnmapBuffer(GL_ARRAY_BUFFER);
    switch (primitive) {
    case BatchPoints: glDrawArrays(GL_POINTS, 0, vertexCount); break;
    case BatchLines: glDrawArrays(GL_LINES, 0, vertexCount); break;
    case BatchTriangles: glDrawArrays(GL_TRIANGLES, 0, vertexCount); break;
    case BatchQuads:
        // This binding is stored in the vertex array currently bound, replacing its own element
        // buffer.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_quadIndexBuffer);
        // Leftover vertices are dropped: 10 vertices make 2 quads and 12 indices. The index buffer
        // covers at most 4 * kMaxQuads vertices.
        glDrawElements(GL_TRIANGLES, (vertexCount / 4) * 6, GL_UNSIGNED_SHORT, nullptr);
        break;
    default: break;
    }
}

void RenderContextGL::drawFullscreenQuad()
{
    glBindVertexArray(m_fullscreenQuadVertexArray);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

void RenderContextGL::drawMesh(const RenderableMeshGL* mesh)
{
    glBindVertexArray(mesh->getVertexArray());
    for (const SubMeshGL& sub : mesh->getSubMeshes())
        mesh->drawSubMesh(sub);
}

// Needs the context still current. Names that are 0 are skipped and the rest are zeroed
// afterwards, so it works after a half-finished initialize and does no harm when called twice.
void RenderContextGL::releaseResources()
{
    if (m_framebuffer)
        glDeleteFramebuffers(1, &m_framebuffer);
    if (m_streamBuffer)
        glDeleteBuffers(1, &m_streamBuffer);
    if (m_quadIndexBuffer)
        glDeleteBuffers(1, &m_quadIndexBuffer);
    if (m_fullscreenQuadBuffer)
        glDeleteBuffers(1, &m_fullscreenQuadBuffer);
    if (m_fullscreenQuadVertexArray)
        glDeleteVertexArrays(1, &m_fullscreenQuadVertexArray);
    m_framebuffer = m_streamBuffer = m_quadIndexBuffer = m_fullscreenQuadBuffer = m_fullscreenQuadVertexArray = 0;
    m_currentProgram = nullptr;
}

} // namespace engine
