// The process-wide table of OpenGL entry points, fetched once through EGL when the first
// context is current. Members drop the "gl" prefix; platform/gl/GL.h maps the usual names onto
// them, and a test may swap an entry to watch the calls.
#pragma once

#include <GL/glcorearb.h>

namespace platform {

// The GL back end's own functions first, then the OpenGL 1.1 ones it calls, then those that the
// tests and the debug output use, then those of the Direct3D 9 layer.
#define PLATFORM_GL_ENTRY_POINTS(X) \
    X(PFNGLGENBUFFERSPROC, GenBuffers) \
    X(PFNGLBINDBUFFERPROC, BindBuffer) \
    X(PFNGLBUFFERDATAPROC, BufferData) \
    X(PFNGLMAPBUFFERPROC, MapBuffer) \
    X(PFNGLMAPBUFFERRANGEPROC, MapBufferRange) \
    X(PFNGLUNMAPBUFFERPROC, UnmapBuffer) \
    X(PFNGLDELETEBUFFERSPROC, DeleteBuffers) \
    X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers) \
    X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer) \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, FramebufferRenderbuffer) \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D) \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus) \
    X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers) \
    X(PFNGLGENRENDERBUFFERSPROC, GenRenderbuffers) \
    X(PFNGLBINDRENDERBUFFERPROC, BindRenderbuffer) \
    X(PFNGLRENDERBUFFERSTORAGEPROC, RenderbufferStorage) \
    X(PFNGLDELETERENDERBUFFERSPROC, DeleteRenderbuffers) \
    X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays) \
    X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray) \
    X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays) \
    X(PFNGLDRAWBUFFERSPROC, DrawBuffers) \
    X(PFNGLDRAWRANGEELEMENTSPROC, DrawRangeElements) \
    X(PFNGLCREATESHADERPROC, CreateShader) \
    X(PFNGLDELETESHADERPROC, DeleteShader) \
    X(PFNGLSHADERSOURCEPROC, ShaderSource) \
    X(PFNGLCOMPILESHADERPROC, CompileShader) \
    X(PFNGLGETSHADERIVPROC, GetShaderiv) \
    X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog) \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram) \
    X(PFNGLDELETEPROGRAMPROC, DeleteProgram) \
    X(PFNGLATTACHSHADERPROC, AttachShader) \
    X(PFNGLDETACHSHADERPROC, DetachShader) \
    X(PFNGLLINKPROGRAMPROC, LinkProgram) \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv) \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation) \
    X(PFNGLGETSTRINGIPROC, GetStringi) \
    X(PFNGLUNIFORM1FPROC, Uniform1f) \
    X(PFNGLUNIFORM2FPROC, Uniform2f) \
    X(PFNGLUNIFORM3FPROC, Uniform3f) \
    X(PFNGLUNIFORM4FPROC, Uniform4f) \
    X(PFNGLUNIFORM1FVPROC, Uniform1fv) \
    X(PFNGLUNIFORM2FVPROC, Uniform2fv) \
    X(PFNGLUNIFORM3FVPROC, Uniform3fv) \
    X(PFNGLUNIFORM4FVPROC, Uniform4fv) \
    X(PFNGLUNIFORM1IPROC, Uniform1i) \
    X(PFNGLUNIFORM2IPROC, Uniform2i) \
    X(PFNGLUNIFORM3IPROC, Uniform3i) \
    X(PFNGLUNIFORM4IPROC, Uniform4i) \
    X(PFNGLUNIFORM1IVPROC, Uniform1iv) \
    X(PFNGLUNIFORM2IVPROC, Uniform2iv) \
    X(PFNGLUNIFORM3IVPROC, Uniform3iv) \
    X(PFNGLUNIFORM4IVPROC, Uniform4iv) \
    X(PFNGLUNIFORMMATRIX2FVPROC, UniformMatrix2fv) \
    X(PFNGLUNIFORMMATRIX3FVPROC, UniformMatrix3fv) \
    X(PFNGLUNIFORMMATRIX4FVPROC, UniformMatrix4fv) \
    X(PFNGLUSEPROGRAMPROC, UseProgram) \
    X(PFNGLVALIDATEPROGRAMPROC, ValidateProgram) \
    X(PFNGLBINDATTRIBLOCATIONPROC, BindAttribLocation) \
    X(PFNGLBINDFRAGDATALOCATIONPROC, BindFragDataLocation) \
    X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog) \
    X(PFNGLACTIVETEXTUREPROC, ActiveTexture) \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray) \
    X(PFNGLDISABLEVERTEXATTRIBARRAYPROC, DisableVertexAttribArray) \
    X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer) \
    X(PFNGLTEXIMAGE3DPROC, TexImage3D) \
    X(PFNGLCOMPRESSEDTEXIMAGE2DPROC, CompressedTexImage2D) \
    X(PFNGLCOMPRESSEDTEXIMAGE3DPROC, CompressedTexImage3D) \
    X(PFNGLGENERATEMIPMAPPROC, GenerateMipmap) \
    X(PFNGLSTENCILFUNCSEPARATEPROC, StencilFuncSeparate) \
    X(PFNGLSTENCILOPSEPARATEPROC, StencilOpSeparate) \
    X(PFNGLVIEWPORTPROC, Viewport) \
    X(PFNGLSCISSORPROC, Scissor) \
    X(PFNGLCLEARPROC, Clear) \
    X(PFNGLCLEARCOLORPROC, ClearColor) \
    X(PFNGLCLEARDEPTHPROC, ClearDepth) \
    X(PFNGLCLEARSTENCILPROC, ClearStencil) \
    X(PFNGLGETERRORPROC, GetError) \
    X(PFNGLGETSTRINGPROC, GetString) \
    X(PFNGLGETINTEGERVPROC, GetIntegerv) \
    X(PFNGLGETFLOATVPROC, GetFloatv) \
    X(PFNGLENABLEPROC, Enable) \
    X(PFNGLDISABLEPROC, Disable) \
    X(PFNGLISENABLEDPROC, IsEnabled) \
    X(PFNGLBLENDFUNCPROC, BlendFunc) \
    X(PFNGLDEPTHMASKPROC, DepthMask) \
    X(PFNGLDEPTHFUNCPROC, DepthFunc) \
    X(PFNGLCOLORMASKPROC, ColorMask) \
    X(PFNGLSTENCILMASKPROC, StencilMask) \
    X(PFNGLSTENCILFUNCPROC, StencilFunc) \
    X(PFNGLSTENCILOPPROC, StencilOp) \
    X(PFNGLFRONTFACEPROC, FrontFace) \
    X(PFNGLCULLFACEPROC, CullFace) \
    X(PFNGLGENTEXTURESPROC, GenTextures) \
    X(PFNGLDELETETEXTURESPROC, DeleteTextures) \
    X(PFNGLBINDTEXTUREPROC, BindTexture) \
    X(PFNGLTEXPARAMETERIPROC, TexParameteri) \
    X(PFNGLTEXPARAMETERFPROC, TexParameterf) \
    X(PFNGLGETTEXPARAMETERIVPROC, GetTexParameteriv) \
    X(PFNGLGETTEXPARAMETERFVPROC, GetTexParameterfv) \
    X(PFNGLGETTEXLEVELPARAMETERIVPROC, GetTexLevelParameteriv) \
    X(PFNGLTEXIMAGE2DPROC, TexImage2D) \
    X(PFNGLTEXSUBIMAGE2DPROC, TexSubImage2D) \
    X(PFNGLGETTEXIMAGEPROC, GetTexImage) \
    X(PFNGLPIXELSTOREIPROC, PixelStorei) \
    X(PFNGLREADPIXELSPROC, ReadPixels) \
    X(PFNGLDRAWARRAYSPROC, DrawArrays) \
    X(PFNGLDRAWELEMENTSPROC, DrawElements) \
    X(PFNGLFINISHPROC, Finish) \
    X(PFNGLFLUSHPROC, Flush) \
    X(PFNGLREADBUFFERPROC, ReadBuffer) \
    X(PFNGLDRAWBUFFERPROC, DrawBuffer) \
    X(PFNGLGETBUFFERSUBDATAPROC, GetBufferSubData) \
    X(PFNGLGETACTIVEUNIFORMPROC, GetActiveUniform) \
    X(PFNGLDEBUGMESSAGECALLBACKPROC, DebugMessageCallback) \
    X(PFNGLDEBUGMESSAGECONTROLPROC, DebugMessageControl) \
    X(PFNGLISPROGRAMPROC, IsProgram) \
    X(PFNGLISSHADERPROC, IsShader) \
    X(PFNGLISBUFFERPROC, IsBuffer) \
    X(PFNGLISVERTEXARRAYPROC, IsVertexArray) \
    X(PFNGLISTEXTUREPROC, IsTexture) \
    X(PFNGLISRENDERBUFFERPROC, IsRenderbuffer) \
    X(PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC, GetFramebufferAttachmentParameteriv) \
    X(PFNGLGETUNIFORMIVPROC, GetUniformiv) \
    X(PFNGLGETUNIFORMFVPROC, GetUniformfv) \
    X(PFNGLGETACTIVEATTRIBPROC, GetActiveAttrib) \
    X(PFNGLGETATTRIBLOCATIONPROC, GetAttribLocation) \
    X(PFNGLGETFRAGDATALOCATIONPROC, GetFragDataLocation) \
    X(PFNGLGETBUFFERPARAMETERIVPROC, GetBufferParameteriv) \
    X(PFNGLGETVERTEXATTRIBIVPROC, GetVertexAttribiv) \
    X(PFNGLDRAWELEMENTSBASEVERTEXPROC, DrawElementsBaseVertex) \
    X(PFNGLGENSAMPLERSPROC, GenSamplers) \
    X(PFNGLDELETESAMPLERSPROC, DeleteSamplers) \
    X(PFNGLBINDSAMPLERPROC, BindSampler) \
    X(PFNGLSAMPLERPARAMETERIPROC, SamplerParameteri) \
    X(PFNGLSAMPLERPARAMETERFPROC, SamplerParameterf) \
    X(PFNGLBLITFRAMEBUFFERPROC, BlitFramebuffer) \
    X(PFNGLPOLYGONMODEPROC, PolygonMode) \
    X(PFNGLPOLYGONOFFSETPROC, PolygonOffset) \
    X(PFNGLCOLORMASKIPROC, ColorMaski) \
    X(PFNGLDEPTHRANGEPROC, DepthRange) \
    X(PFNGLBUFFERSUBDATAPROC, BufferSubData) \
    X(PFNGLTEXSUBIMAGE3DPROC, TexSubImage3D) \
    X(PFNGLCOMPRESSEDTEXSUBIMAGE2DPROC, CompressedTexSubImage2D) \
    X(PFNGLCOMPRESSEDTEXSUBIMAGE3DPROC, CompressedTexSubImage3D)

// One function pointer per line of the list above, so the list is the single place to add a
// function. X(PFNGLCLEARPROC, Clear) becomes the member "PFNGLCLEARPROC Clear = nullptr;" here,
// and in loadGLEntryPoints an assignment to g_gl.Clear from the address of "glClear". The second
// argument must therefore be the exact GL name without its prefix: a misspelt one still compiles
// and is looked up as spelt. The first must be that function's own type, because the loader's
// reinterpret_cast accepts a mismatched one without a word and the call would then pass its
// arguments wrongly.
struct GLEntryPoints
{
// The null initialisers are constants, so g_gl is filled with nulls before the constructors of
// static objects run, whatever the order of the source files. A constructor that looks at the
// table early finds null pointers rather than garbage, and no later initialisation of g_gl wipes
// what the loader has stored. Until loadGLEntryPoints has run, a call through a member is a call
// through a null pointer: the table has no fallback function that would report it.
#define PLATFORM_GL_MEMBER(type, name) type name = nullptr;
    // The list is used without a semicolon since each expansion brings its own. All members land
    // on this one line, so a compiler error about a single entry, such as an unknown PFNGL type,
    // is reported here and has to be traced back by the name it mentions. An entry listed twice
    // declares the same member twice and is rejected here, though the loader's assignments alone
    // would accept it. Members follow the order of the list, so adding or moving an entry shifts
    // their offsets, and each source file that includes this header must be rebuilt together.
    PLATFORM_GL_ENTRY_POINTS(PLATFORM_GL_MEMBER)
#undef PLATFORM_GL_MEMBER
};

// Declared here and defined once in GLEntryPoints.cpp, so the files that include this header share
// the same pointers. The object is plain writable memory without a lock: loading, or swapping an
// entry, has to be finished before another thread calls through it. The first load assigns each
// listed member and later ones assign none. A replacement put in before the first load is thus
// overwritten, while one put in afterwards stays for the rest of the process, and calling the
// loader again does not bring the original back. A test saves g_gl.Clear, stores its own function,
// and writes the saved pointer back when done.
extern GLEntryPoints g_gl;

// Fills g_gl once per process; a context must be current. eglGetProcAddress answers every name
// (Mesa serves the 1.1 functions too), so the version check is the only capability guard.
void loadGLEntryPoints();

} // namespace platform
