// Counts GL calls by swapping entries of the entry-point table while it lives.
#pragma once

#include "engine/gl/GL.h"

namespace testing_support {

// Each replacement entry counts the call, then forwards it, so rendering goes on unchanged. Only
// one counter may live at a time: a second would save the first's wrappers as the real entries,
// and those would then call themselves without end.
struct CallCounter
{
    static int blendFunc;
    static int enable;
    static int disable;
    static int drawElements;
    static GLsizei lastCount;
    static GLenum lastMode;
    static int uniform4fv;
    static GLsizei lastUniformCount;
    static PFNGLBLENDFUNCPROC realBlendFunc;
    static PFNGLENABLEPROC realEnable;
    static PFNGLDISABLEPROC realDisable;
    static PFNGLDRAWELEMENTSPROC realDrawElements;
    static PFNGLUNIFORM4FVPROC realUniform4fv;

    CallCounter()
    {
        blendFunc = enable = disable = drawElements = uniform4fv = 0;
        lastCount = lastUniformCount = 0;
        lastMode = 0;
        // The real entries must be saved before the table is changed, since the wrappers call
        // through these pointers.
        realBlendFunc = engine::g_gl.BlendFunc;
        realEnable = engine::g_gl.Enable;
        realDisable = engine::g_gl.Disable;
        realDrawElements = engine::g_gl.DrawElements;
        realUniform4fv = engine::g_gl.Uniform4fv;
        engine::g_gl.BlendFunc = [](GLenum s, GLenum d) { ++blendFunc; realBlendFunc(s, d); };
        engine::g_gl.Enable = [](GLenum c) { ++enable; realEnable(c); };
        engine::g_gl.Disable = [](GLenum c) { ++disable; realDisable(c); };
        // Keeps the arguments of the latest draw only: after draws of 6 and 36 indices,
        // drawElements is 2 and lastCount is 36.
        engine::g_gl.DrawElements = [](GLenum mode, GLsizei count, GLenum type, const void* offset) {
            ++drawElements;
            lastMode = mode;
            lastCount = count;
            realDrawElements(mode, count, type, offset);
        };
        engine::g_gl.Uniform4fv = [](GLint location, GLsizei count, const GLfloat* v) {
            ++uniform4fv;
            lastUniformCount = count;
            realUniform4fv(location, count, v);
        };
    }
    // Puts the table back but leaves the counts, which stay readable until the next construction
    // zeroes them.
    ~CallCounter()
    {
        engine::g_gl.BlendFunc = realBlendFunc;
        engine::g_gl.Enable = realEnable;
        engine::g_gl.Disable = realDisable;
        engine::g_gl.DrawElements = realDrawElements;
        engine::g_gl.Uniform4fv = realUniform4fv;
    }
};

} // namespace testing_support
