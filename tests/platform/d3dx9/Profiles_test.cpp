// The shader profiles from a device's caps.
#include "platform/d3dx9/D3DX9.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace d3d9;

// A device that answers only GetDeviceCaps.
class CapsDevice final : public Device9 {
public:
    // Copied out on each query, so a test can change the versions between calls and keep using the
    // same device.
    Caps9 caps;
    // Set apart from the caps, so a failing query can be staged while the caps still hold usable
    // versions.
    HResult answer = D3D_OK;

    // The caps are written before the result is returned, even when the result is a failure. A
    // caller that ignored the result would still find a plausible version in its struct.
    HResult getDeviceCaps(Caps9* out) override
    {
        *out = caps;
        return answer;
    }
    // The device lives on the test's stack, so nothing is counted: both calls report one reference
    // and release never destroys it.
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
    Control9* control() override { return nullptr; }
    // From here on the calls that return an HResult fail and leave their out parameters unwritten.
    // The profile functions can therefore get their answer from nothing but the caps.
    HResult testCooperativeLevel() override { return d3d9::E_FAIL; }
    HResult reset(PresentParameters9*) override { return d3d9::E_FAIL; }
    HResult present(const Rect9*, const Rect9*, const WindowHandle*, const void*) override { return d3d9::E_FAIL; }
    HResult getBackBuffer(uint32_t, uint32_t, BackBufferType::Type, Surface9**) override { return d3d9::E_FAIL; }
    HResult createAdditionalSwapChain(PresentParameters9*, SwapChain9**) override { return d3d9::E_FAIL; }
    HResult getDepthStencilSurface(Surface9**) override { return d3d9::E_FAIL; }
    HResult setDepthStencilSurface(Surface9*) override { return d3d9::E_FAIL; }
    HResult setRenderTarget(uint32_t, Surface9*) override { return d3d9::E_FAIL; }
    HResult beginScene() override { return d3d9::E_FAIL; }
    HResult endScene() override { return d3d9::E_FAIL; }
    HResult clear(uint32_t, const Rect9*, uint32_t, Color, float, uint32_t) override { return d3d9::E_FAIL; }
    HResult setViewport(const Viewport9*) override { return d3d9::E_FAIL; }
    HResult setScissorRect(const Rect9*) override { return d3d9::E_FAIL; }
    HResult setClipPlane(uint32_t, const float*) override { return d3d9::E_FAIL; }
    HResult setRenderState(RenderState::Type, uint32_t) override { return d3d9::E_FAIL; }
    HResult setSamplerState(uint32_t, SamplerState::Type, uint32_t) override { return d3d9::E_FAIL; }
    HResult setTexture(uint32_t, BaseTexture9*) override { return d3d9::E_FAIL; }
    HResult createTexture(uint32_t, uint32_t, uint32_t, uint32_t, Format::Type, Pool::Type, Texture9**, void**) override
    { return d3d9::E_FAIL; }
    HResult createCubeTexture(uint32_t, uint32_t, uint32_t, Format::Type, Pool::Type, CubeTexture9**, void**) override
    { return d3d9::E_FAIL; }
    HResult createVolumeTexture(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, Format::Type, Pool::Type,
                                VolumeTexture9**, void**) override
    { return d3d9::E_FAIL; }
    HResult createVertexBuffer(uint32_t, uint32_t, uint32_t, Pool::Type, VertexBuffer9**, void**) override
    { return d3d9::E_FAIL; }
    HResult createIndexBuffer(uint32_t, uint32_t, Format::Type, Pool::Type, IndexBuffer9**, void**) override
    { return d3d9::E_FAIL; }
    HResult createVertexDeclaration(const VertexElement9*, VertexDeclaration9**) override { return d3d9::E_FAIL; }
    HResult setVertexDeclaration(VertexDeclaration9*) override { return d3d9::E_FAIL; }
    HResult createVertexShader(const void*, size_t, VertexShader9**) override { return d3d9::E_FAIL; }
    HResult createPixelShader(const void*, size_t, PixelShader9**) override { return d3d9::E_FAIL; }
    HResult setVertexShader(VertexShader9*) override { return d3d9::E_FAIL; }
    HResult setPixelShader(PixelShader9*) override { return d3d9::E_FAIL; }
    HResult setVertexShaderConstantF(uint32_t, const float*, uint32_t) override { return d3d9::E_FAIL; }
    HResult setPixelShaderConstantF(uint32_t, const float*, uint32_t) override { return d3d9::E_FAIL; }
    HResult setStreamSource(uint32_t, VertexBuffer9*, uint32_t, uint32_t) override { return d3d9::E_FAIL; }
    HResult setIndices(IndexBuffer9*) override { return d3d9::E_FAIL; }
    HResult drawPrimitive(PrimitiveType::Type, uint32_t, uint32_t) override { return d3d9::E_FAIL; }
    HResult drawIndexedPrimitive(PrimitiveType::Type, int32_t, uint32_t, uint32_t, uint32_t, uint32_t) override
    { return d3d9::E_FAIL; }
    HResult createDepthStencilSurface(uint32_t, uint32_t, Format::Type, MultiSample::Type, uint32_t, bool,
                                      Surface9**, void**) override
    { return d3d9::E_FAIL; }
    HResult createOffscreenPlainSurface(uint32_t, uint32_t, Format::Type, Pool::Type, Surface9**, void**) override
    { return d3d9::E_FAIL; }
    HResult getFrontBufferData(uint32_t, Surface9*) override { return d3d9::E_FAIL; }
    HResult getRenderTargetData(Surface9*, Surface9*) override { return d3d9::E_FAIL; }
    HResult updateTexture(BaseTexture9*, BaseTexture9*) override { return d3d9::E_FAIL; }
    // This return type has no failure code, so zero memory is reported instead.
    uint32_t getAvailableTextureMem() override { return 0; }};

// Gives a missing profile a printable name, so that both sides of a comparison are real strings:
// null matches null as "(null)", and a null against "vs_3_0" fails with a readable message.
const char* text(const char* profile) { return profile ? profile : "(null)"; }

// Walks pairs of version tokens through one device and compares both profiles, then checks the
// cases where no caps can be had: a device that reports an error and no device at all.
TEST(ShaderProfiles, FromTheCapsVersions)
{
    // Each stage is judged by its own token, as the mixed 3.0 and 2.0 row shows. Version 2.1 gives
    // the 2_0 profile, and versions below 2.0, or a zero token, give none.
    struct Case {
        uint32_t vertex, pixel;
        const char* vertexProfile;
        const char* pixelProfile;
    } cases[] = {
        {vsVersion(3, 0), psVersion(3, 0), "vs_3_0", "ps_3_0"},
        {vsVersion(2, 0), psVersion(2, 0), "vs_2_0", "ps_2_0"},
        {vsVersion(2, 1), psVersion(2, 1), "vs_2_0", "ps_2_0"},
        {vsVersion(3, 0), psVersion(2, 0), "vs_3_0", "ps_2_0"},
        {vsVersion(1, 1), psVersion(1, 4), nullptr, nullptr},
        {0, 0, nullptr, nullptr},
        // A token of the other stage is no version of this one.
        {psVersion(3, 0), vsVersion(3, 0), nullptr, nullptr},
    };
    CapsDevice device;
    for (const Case& k : cases) {
        device.caps.vertexShaderVersion = k.vertex;
        device.caps.pixelShaderVersion = k.pixel;
        // The failing token is printed in hexadecimal, because Direct3D 9 packs the stage into the
        // high word and the major and minor versions into the two low bytes.
        EXPECT_STREQ(text(k.vertexProfile), text(d3dx9::getVertexShaderProfile(&device))) << std::hex << k.vertex;
        EXPECT_STREQ(text(k.pixelProfile), text(d3dx9::getPixelShaderProfile(&device))) << std::hex << k.pixel;
    }
    // A version that would give vs_3_0 is put back first, so the null expected next can come only
    // from the failed query and not from the unusable token of the last case.
    device.caps.vertexShaderVersion = vsVersion(3, 0);
    device.answer = D3DERR_DEVICELOST;
    EXPECT_EQ(nullptr, d3dx9::getVertexShaderProfile(&device));
    // A null device must give a null profile for either stage rather than be dereferenced.
    EXPECT_EQ(nullptr, d3dx9::getVertexShaderProfile(nullptr));
    EXPECT_EQ(nullptr, d3dx9::getPixelShaderProfile(nullptr));
}

} // namespace
