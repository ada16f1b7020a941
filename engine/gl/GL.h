// OpenGL for the back end: the entry-point table under the usual names.
#pragma once

#include "engine/gl/GLEntryPoints.h"

namespace engine {
// Bumped when a GL context is destroyed: GL objects made under an older generation died with
// their context, so their owners skip the GL deletes.
//
// Two lifetime rules follow. Objects a script may hold past its renderer (textures, meshes,
// programs, the fog filter's vertex array, the video player) note the generation they were made
// under and check it before each GL delete. Objects the renderer owns alone (passes, filters'
// targets, pools, the stream buffer) need no check: RendererGL::release deletes them while the
// context is still current, before it deletes the context.
extern int g_glContextGeneration;
}

#define glGenBuffers engine::g_gl.GenBuffers
#define glBindBuffer engine::g_gl.BindBuffer
#define glBufferData engine::g_gl.BufferData
#define glMapBuffer engine::g_gl.MapBuffer
#define glMapBufferRange engine::g_gl.MapBufferRange
#define glUnmapBuffer engine::g_gl.UnmapBuffer
#define glDeleteBuffers engine::g_gl.DeleteBuffers
#define glGenFramebuffers engine::g_gl.GenFramebuffers
#define glBindFramebuffer engine::g_gl.BindFramebuffer
#define glFramebufferRenderbuffer engine::g_gl.FramebufferRenderbuffer
#define glFramebufferTexture2D engine::g_gl.FramebufferTexture2D
#define glCheckFramebufferStatus engine::g_gl.CheckFramebufferStatus
#define glDeleteFramebuffers engine::g_gl.DeleteFramebuffers
#define glGenRenderbuffers engine::g_gl.GenRenderbuffers
#define glBindRenderbuffer engine::g_gl.BindRenderbuffer
#define glRenderbufferStorage engine::g_gl.RenderbufferStorage
#define glDeleteRenderbuffers engine::g_gl.DeleteRenderbuffers
#define glGenVertexArrays engine::g_gl.GenVertexArrays
#define glBindVertexArray engine::g_gl.BindVertexArray
#define glDeleteVertexArrays engine::g_gl.DeleteVertexArrays
#define glDrawBuffers engine::g_gl.DrawBuffers
#define glDrawRangeElements engine::g_gl.DrawRangeElements
#define glCreateShader engine::g_gl.CreateShader
#define glDeleteShader engine::g_gl.DeleteShader
#define glShaderSource engine::g_gl.ShaderSource
#define glCompileShader engine::g_gl.CompileShader
#define glGetShaderiv engine::g_gl.GetShaderiv
#define glGetShaderInfoLog engine::g_gl.GetShaderInfoLog
#define glCreateProgram engine::g_gl.CreateProgram
#define glDeleteProgram engine::g_gl.DeleteProgram
#define glAttachShader engine::g_gl.AttachShader
#define glDetachShader engine::g_gl.DetachShader
#define glLinkProgram engine::g_gl.LinkProgram
#define glGetProgramiv engine::g_gl.GetProgramiv
#define glGetUniformLocation engine::g_gl.GetUniformLocation
#define glGetStringi engine::g_gl.GetStringi
#define glUniform1f engine::g_gl.Uniform1f
#define glUniform2f engine::g_gl.Uniform2f
#define glUniform3f engine::g_gl.Uniform3f
#define glUniform4f engine::g_gl.Uniform4f
#define glUniform1fv engine::g_gl.Uniform1fv
#define glUniform2fv engine::g_gl.Uniform2fv
#define glUniform3fv engine::g_gl.Uniform3fv
#define glUniform4fv engine::g_gl.Uniform4fv
#define glUniform1i engine::g_gl.Uniform1i
#define glUniform2i engine::g_gl.Uniform2i
#define glUniform3i engine::g_gl.Uniform3i
#define glUniform4i engine::g_gl.Uniform4i
#define glUniform1iv engine::g_gl.Uniform1iv
#define glUniform2iv engine::g_gl.Uniform2iv
#define glUniform3iv engine::g_gl.Uniform3iv
#define glUniform4iv engine::g_gl.Uniform4iv
#define glUniformMatrix2fv engine::g_gl.UniformMatrix2fv
#define glUniformMatrix3fv engine::g_gl.UniformMatrix3fv
#define glUniformMatrix4fv engine::g_gl.UniformMatrix4fv
#define glUseProgram engine::g_gl.UseProgram
#define glValidateProgram engine::g_gl.ValidateProgram
#define glBindAttribLocation engine::g_gl.BindAttribLocation
#define glBindFragDataLocation engine::g_gl.BindFragDataLocation
#define glGetProgramInfoLog engine::g_gl.GetProgramInfoLog
#define glActiveTexture engine::g_gl.ActiveTexture
#define glEnableVertexAttribArray engine::g_gl.EnableVertexAttribArray
#define glDisableVertexAttribArray engine::g_gl.DisableVertexAttribArray
#define glVertexAttribPointer engine::g_gl.VertexAttribPointer
#define glTexImage3D engine::g_gl.TexImage3D
#define glCompressedTexImage2D engine::g_gl.CompressedTexImage2D
#define glCompressedTexImage3D engine::g_gl.CompressedTexImage3D
#define glGenerateMipmap engine::g_gl.GenerateMipmap
#define glStencilFuncSeparate engine::g_gl.StencilFuncSeparate
#define glStencilOpSeparate engine::g_gl.StencilOpSeparate
#define glViewport engine::g_gl.Viewport
#define glScissor engine::g_gl.Scissor
#define glClear engine::g_gl.Clear
#define glClearColor engine::g_gl.ClearColor
#define glClearDepth engine::g_gl.ClearDepth
#define glClearStencil engine::g_gl.ClearStencil
#define glGetError engine::g_gl.GetError
#define glGetString engine::g_gl.GetString
#define glGetIntegerv engine::g_gl.GetIntegerv
#define glGetFloatv engine::g_gl.GetFloatv
#define glEnable engine::g_gl.Enable
#define glDisable engine::g_gl.Disable
#define glIsEnabled engine::g_gl.IsEnabled
#define glBlendFunc engine::g_gl.BlendFunc
#define glDepthMask engine::g_gl.DepthMask
#define glDepthFunc engine::g_gl.DepthFunc
#define glColorMask engine::g_gl.ColorMask
#define glStencilMask engine::g_gl.StencilMask
#define glStencilFunc engine::g_gl.StencilFunc
#define glStencilOp engine::g_gl.StencilOp
#define glFrontFace engine::g_gl.FrontFace
#define glCullFace engine::g_gl.CullFace
#define glGenTextures engine::g_gl.GenTextures
#define glDeleteTextures engine::g_gl.DeleteTextures
#define glBindTexture engine::g_gl.BindTexture
#define glTexParameteri engine::g_gl.TexParameteri
#define glTexParameterf engine::g_gl.TexParameterf
#define glGetTexParameteriv engine::g_gl.GetTexParameteriv
#define glGetTexParameterfv engine::g_gl.GetTexParameterfv
#define glGetTexLevelParameteriv engine::g_gl.GetTexLevelParameteriv
#define glTexImage2D engine::g_gl.TexImage2D
#define glTexSubImage2D engine::g_gl.TexSubImage2D
#define glGetTexImage engine::g_gl.GetTexImage
#define glPixelStorei engine::g_gl.PixelStorei
#define glReadPixels engine::g_gl.ReadPixels
#define glDrawArrays engine::g_gl.DrawArrays
#define glDrawElements engine::g_gl.DrawElements
#define glFinish engine::g_gl.Finish
#define glFlush engine::g_gl.Flush
#define glReadBuffer engine::g_gl.ReadBuffer
#define glDrawBuffer engine::g_gl.DrawBuffer
#define glGetBufferSubData engine::g_gl.GetBufferSubData
#define glGetActiveUniform engine::g_gl.GetActiveUniform
#define glDebugMessageCallback engine::g_gl.DebugMessageCallback
#define glDebugMessageControl engine::g_gl.DebugMessageControl
#define glIsProgram engine::g_gl.IsProgram
#define glIsShader engine::g_gl.IsShader
#define glIsBuffer engine::g_gl.IsBuffer
#define glIsVertexArray engine::g_gl.IsVertexArray
#define glIsTexture engine::g_gl.IsTexture
#define glIsRenderbuffer engine::g_gl.IsRenderbuffer
#define glGetFramebufferAttachmentParameteriv engine::g_gl.GetFramebufferAttachmentParameteriv
#define glGetUniformiv engine::g_gl.GetUniformiv
#define glGetUniformfv engine::g_gl.GetUniformfv
#define glGetActiveAttrib engine::g_gl.GetActiveAttrib
#define glGetAttribLocation engine::g_gl.GetAttribLocation
#define glGetFragDataLocation engine::g_gl.GetFragDataLocation
#define glGetBufferParameteriv engine::g_gl.GetBufferParameteriv
#define glGetVertexAttribiv engine::g_gl.GetVertexAttribiv
