// The harness of the Direct3D 9 layer's tests: the module opened by its built path, an off-screen
// strict 64 x 64 device per case, reports of the strict mode and GL errors failing the case unless
// an ExpectD3D9Violation names them, read-back of targets into core::Image, and BlobBuilder,
// which wraps hand-written GLSL bodies into the compiled-shader format.
#pragma once

#include "core/src/Image"
#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/ShaderBlob.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// Direct3DCreate9 of the built module, opened once per process; null when it cannot be opened.
d3d9::Direct3DCreate9Function loadDirect3DCreate9();

// An owned reference to a layer object; release() at the end of its scope.
template <class T>
class D3DRef
{
public:
    D3DRef() = default;
    explicit D3DRef(T* object) : m_object(object) {}
    ~D3DRef() { reset(); }
    D3DRef(const D3DRef&) = delete;
    D3DRef& operator=(const D3DRef&) = delete;
    D3DRef(D3DRef&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    // For creation calls: releases what is held and hands out the slot.
    T** out()
    {
        reset();
        return &m_object;
    }
    void reset()
    {
        if (m_object)
            m_object->release();
        m_object = nullptr;
    }

private:
    T* m_object = nullptr;
};

// While it lives, strict reports and GL errors containing the text are expected instead of
// failing the case; at least one must arrive before it ends.
class ExpectD3D9Violation
{
public:
    explicit ExpectD3D9Violation(const char* text);
    ~ExpectD3D9Violation();
    ExpectD3D9Violation(const ExpectD3D9Violation&) = delete;
    ExpectD3D9Violation& operator=(const ExpectD3D9Violation&) = delete;

    bool matches(const std::string& report);

private:
    std::string m_text;
    int m_count = 0;
    ExpectD3D9Violation* m_previous;
};

// Builds compiled shaders from GLSL bodies (see platform/d3d9/ShaderBlob.h for the names a
// body uses).
class BlobBuilder
{
public:
    static BlobBuilder vertex(const std::string& body);
    static BlobBuilder pixel(const std::string& body);

    BlobBuilder& input(uint32_t usage, uint32_t index = 0, uint32_t components = 4);
    BlobBuilder& output(uint32_t usage, uint32_t index = 0, uint32_t components = 4);
    BlobBuilder& registers(uint32_t count);
    BlobBuilder& sampler(uint32_t stage, uint32_t kind = d3d9::SamplerKind::Texture2D);
    BlobBuilder& constant(const d3d9::ShaderConstantRecord& record);

    std::vector<uint8_t> bytes() const { return d3d9::writeShaderBlob(m_blob); }
    const d3d9::ShaderBlob& blob() const { return m_blob; }

private:
    d3d9::ShaderBlob m_blob;
};

// Drains the layer's reports: each one that no live ExpectD3D9Violation names fails the case.
void checkD3D9Reports(d3d9::Control9* control);
// The control that ExpectD3D9Violation drains at its end; harnesses that make their own device
// set it in SetUp and clear it in TearDown.
void setD3D9ReportControl(d3d9::Control9* control);

// A target read back through GetRenderTargetData, RGBA, row 0 on top (X8R8G8B8 reads alpha 255).
core::Image readRenderTarget(d3d9::Device9* device, d3d9::Surface9* target);

class D3D9Test : public ::testing::Test
{
protected:
    static const int kWidth = 64;
    static const int kHeight = 64;

    void SetUp() override;
    void TearDown() override;

    d3d9::Control9* control() { return m_d3d->control(); }
    // Releases the harness's own objects and the device; the Direct3D object stays.
    void releaseDevice();
    // Another Direct3D object (a wrapper's) takes the harness's place, with a reference kept to
    // the harness's end: control() and the reports are then its own.
    void adoptDirect3D(d3d9::Direct3D9* d3d);
    // The parameters SetUp used: off-screen, kWidth x kHeight, A8R8G8B8, D24S8 automatic depth.
    static d3d9::PresentParameters9 defaultParameters();

    // A target (default: the back buffer) read back through GetRenderTargetData, RGBA, row 0 on top.
    core::Image readTarget(d3d9::Surface9* target = nullptr);
    // A float target (R16F, G16R16F, A16B16G16R16F, R32F...) as floats per texel, row 0 on top.
    std::vector<float> readFloatTarget(d3d9::Surface9* target, int channels);

    // Shaders from builders; fail the case when the layer refuses them.
    d3d9::VertexShader9* makeVertexShader(const BlobBuilder& builder);
    d3d9::PixelShader9* makePixelShader(const BlobBuilder& builder);
    d3d9::VertexBuffer9* makeVertexBuffer(const void* data, uint32_t bytes, uint32_t usage = 0,
                                          d3d9::Pool::Type pool = d3d9::Pool::Managed);
    d3d9::IndexBuffer9* makeIndexBuffer(const uint16_t* data, uint32_t count);
    d3d9::VertexDeclaration9* makeDeclaration(std::vector<d3d9::VertexElement9> elements);

    // A screen quad of two triangles in clip space: position (x, y, z, 1) and texcoord (u, v),
    // with u = 0..1 left to right and v = 0..1 top to bottom; the pass-through shaders below.
    struct QuadVertex {
        float x, y, z, w, u, v;
    };
    void drawQuad(float left, float top, float right, float bottom, float z, d3d9::PixelShader9* pixelShader,
                  d3d9::VertexShader9* vertexShader = nullptr);
    // Pass-through vertex shader of POSITION0 and TEXCOORD0; a pixel shader of one colour
    // register c0.
    d3d9::VertexShader9* passThroughVertexShader();
    d3d9::PixelShader9* constantColorPixelShader();

    d3d9::Direct3D9* m_d3d = nullptr;
    d3d9::Device9* m_device = nullptr;

private:
    D3DRef<d3d9::VertexShader9> m_passThrough;
    D3DRef<d3d9::PixelShader9> m_constantColor;
    D3DRef<d3d9::VertexDeclaration9> m_quadDeclaration;
    D3DRef<d3d9::VertexBuffer9> m_quadBuffer;
};

} // namespace testing_support
