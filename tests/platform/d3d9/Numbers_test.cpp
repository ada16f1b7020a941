// Direct3D 9's numbers, written from its public reference, against the layer's names: a caller
// that passes the layer a real Direct3D value must mean the same thing.
#include "platform/d3d9/D3D9.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace d3d9;

namespace {

// One comparison. Both sides are widened to 64 bits so that values of different enum and integer
// types fit in one list.
struct Number
{
    // The expression as written in the test, printed on a mismatch to tell which entry of a long
    // list failed.
    const char* name;
    uint64_t ours;
    uint64_t reference;
};

// Uses EXPECT rather than ASSERT, so one run reports each wrong number in the list instead of
// stopping at the first.
void expectNumbers(std::initializer_list<Number> numbers)
{
    for (const Number& n : numbers)
        EXPECT_EQ(n.ours, n.reference) << n.name;
}

// The # operator takes the argument's spelling before expansion, so the name reads like the
// source. The explicit casts are needed because scoped enums do not convert to integers by
// themselves. A comma inside parentheses, as in vsVersion(3, 0), does not split the argument.
#define N(ours, reference) Number{#ours, uint64_t(ours), uint64_t(reference)}

} // namespace

// Render states and sampler states are numbered separately and overlap: 7 is both ZEnable and
// MipFilter. A number therefore means something only together with the kind of state it is passed
// as.
TEST(D3D9Numbers, RenderAndSamplerStates)
{
    // The numbering has gaps, for example from 59 to 137, so each value is pinned on its own
    // rather than by its position. The last entry fixes the vertex sampler count too: 257 + count
    // - 1 = 260 holds only for a count of 4.
    expectNumbers({
        N(RenderState::ZEnable, 7), N(RenderState::FillMode, 8), N(RenderState::ZWriteEnable, 14),
        N(RenderState::AlphaTestEnable, 15), N(RenderState::SrcBlend, 19), N(RenderState::DestBlend, 20),
        N(RenderState::CullMode, 22), N(RenderState::ZFunc, 23), N(RenderState::AlphaRef, 24),
        N(RenderState::AlphaFunc, 25), N(RenderState::AlphaBlendEnable, 27), N(RenderState::StencilEnable, 52),
        N(RenderState::StencilFail, 53), N(RenderState::StencilZFail, 54), N(RenderState::StencilPass, 55),
        N(RenderState::StencilFunc, 56), N(RenderState::StencilRef, 57), N(RenderState::StencilMask, 58),
        N(RenderState::StencilWriteMask, 59), N(RenderState::Lighting, 137), N(RenderState::ClipPlaneEnable, 152),
        N(RenderState::ColorWriteEnable, 168), N(RenderState::ScissorTestEnable, 174),
        N(RenderState::TwoSidedStencilMode, 185), N(RenderState::CcwStencilFail, 186),
        N(RenderState::CcwStencilZFail, 187), N(RenderState::CcwStencilPass, 188),
        N(RenderState::CcwStencilFunc, 189), N(RenderState::ColorWriteEnable1, 190),
        N(RenderState::ColorWriteEnable2, 191), N(RenderState::ColorWriteEnable3, 192), N(RenderState::DepthBias, 195),
        N(SamplerState::AddressU, 1), N(SamplerState::AddressV, 2), N(SamplerState::AddressW, 3),
        N(SamplerState::MagFilter, 5), N(SamplerState::MinFilter, 6), N(SamplerState::MipFilter, 7),
        N(SamplerState::MaxAnisotropy, 10), N(SamplerState::SrgbTexture, 11), N(SamplerState::ElementIndex, 12),
        N(SamplerState::DMapOffset, 13),
        // Stages 0-15, then D3DDMAPSAMPLER 256 and D3DVERTEXTEXTURESAMPLER0-3 257-260.
        N(PixelSamplerCount, 16), N(VertexSamplerFirst, 257), N(VertexSamplerFirst + VertexSamplerCount - 1, 260),
    });
}

// These are the values stored in the states above and passed to draw and clear calls. Many of the
// sequences start at 1, but TexFilter and CubeFace start at 0, so an enum that begins at the wrong
// number would turn each value into its neighbour.
TEST(D3D9Numbers, StateValues)
{
    // The Clear values are single bits meant to be combined: target, depth and stencil together
    // make 1 | 2 | 4 = 7. That is why Stencil is 4 and not 3.
    expectNumbers({
        N(TexFilter::None, 0), N(TexFilter::Point, 1), N(TexFilter::Linear, 2), N(TexFilter::Anisotropic, 3),
        N(TexAddress::Wrap, 1), N(TexAddress::Mirror, 2), N(TexAddress::Clamp, 3), N(TexAddress::Border, 4),
        N(Blend::Zero, 1), N(Blend::One, 2), N(Blend::SrcColor, 3), N(Blend::InvSrcColor, 4),
        N(Blend::SrcAlpha, 5), N(Blend::InvSrcAlpha, 6), N(Blend::DestAlpha, 7), N(Blend::InvDestAlpha, 8),
        N(Blend::DestColor, 9), N(Blend::InvDestColor, 10),
        N(Cmp::Never, 1), N(Cmp::Less, 2), N(Cmp::Equal, 3), N(Cmp::LessEqual, 4), N(Cmp::Greater, 5),
        N(Cmp::NotEqual, 6), N(Cmp::GreaterEqual, 7), N(Cmp::Always, 8),
        N(StencilOp::Keep, 1), N(StencilOp::Zero, 2), N(StencilOp::Replace, 3), N(StencilOp::IncrSat, 4),
        N(StencilOp::DecrSat, 5), N(StencilOp::Invert, 6), N(StencilOp::Incr, 7), N(StencilOp::Decr, 8),
        N(Cull::None, 1), N(Cull::Cw, 2), N(Cull::Ccw, 3),
        N(Fill::Point, 1), N(Fill::Wireframe, 2), N(Fill::Solid, 3),
        N(PrimitiveType::PointList, 1), N(PrimitiveType::LineList, 2), N(PrimitiveType::LineStrip, 3),
        N(PrimitiveType::TriangleList, 4), N(PrimitiveType::TriangleStrip, 5), N(PrimitiveType::TriangleFan, 6),
        N(Clear::Target, 1), N(Clear::ZBuffer, 2), N(Clear::Stencil, 4),
        N(CubeFace::PositiveX, 0), N(CubeFace::NegativeX, 1), N(CubeFace::PositiveY, 2),
        N(CubeFace::NegativeY, 3), N(CubeFace::PositiveZ, 4), N(CubeFace::NegativeZ, 5),
    });
}

// Pool and ResourceType are plain enumerations, while Usage, Lock, Create and DevCaps hold bits
// that callers combine with OR, so a changed bit could collide with another flag.
TEST(D3D9Numbers, ResourcesDevicesAndCaps)
{
    // A shader version has 0xFFFE (vertex) or 0xFFFF (pixel) in the high half, then the major and
    // minor numbers in one byte each. vsVersion(2, 1) gives 0xFFFE0201; swapped bytes would give
    // 0xFFFE0102. PresentInterval::Immediate uses the top bit of 32, so a negative signed value
    // would sign-extend in the 64-bit comparison and fail.
    expectNumbers({
        N(Pool::Default, 0), N(Pool::Managed, 1), N(Pool::SystemMem, 2),
        N(Usage::RenderTarget, 0x1), N(Usage::DepthStencil, 0x2), N(Usage::WriteOnly, 0x8),
        N(Usage::Points, 0x40), N(Usage::Dynamic, 0x200),
        N(Lock::ReadOnly, 0x10), N(Lock::NoOverwrite, 0x1000), N(Lock::Discard, 0x2000),
        N(ResourceType::Surface, 1), N(ResourceType::Volume, 2), N(ResourceType::Texture, 3),
        N(ResourceType::VolumeTexture, 4), N(ResourceType::CubeTexture, 5),
        N(DevType::Hal, 1),
        N(Create::FpuPreserve, 0x2), N(Create::PureDevice, 0x10), N(Create::SoftwareVertexProcessing, 0x20),
        N(Create::HardwareVertexProcessing, 0x40),
        N(SwapEffect::Discard, 1),
        N(PresentInterval::Default, 0), N(PresentInterval::One, 1), N(PresentInterval::Immediate, 0x80000000u),
        N(DevCaps::HwTransformAndLight, 0x10000), N(DevCaps::PureDevice, 0x100000),
        N(PTextureCaps::NonPow2Conditional, 0x100),
        N(vsVersion(3, 0), 0xFFFE0300u), N(psVersion(3, 0), 0xFFFF0300u), N(vsVersion(2, 1), 0xFFFE0201u),
        N(psVersion(2, 0), 0xFFFF0200u), N(SdkVersion, 32),
    });
}

// Vertex declarations and resource formats carry these numbers as data, so a different value would
// misread a caller's declaration or pick another format.
TEST(D3D9Numbers, DeclarationsAndFormats)
{
    // The sequences skip numbers: DeclType goes from 8 to 17 and DeclUsage from 7 to 10. Entries
    // added to those enums need explicit values, or the ones after them shift.
    expectNumbers({
        N(DeclType::Float1, 0), N(DeclType::Float2, 1), N(DeclType::Float3, 2), N(DeclType::Float4, 3),
        N(DeclType::D3DColor, 4), N(DeclType::UByte4, 5), N(DeclType::Short2, 6), N(DeclType::Short4, 7),
        N(DeclType::UByte4N, 8), N(DeclType::Unused, 17),
        N(DeclUsage::Position, 0), N(DeclUsage::BlendWeight, 1), N(DeclUsage::BlendIndices, 2),
        N(DeclUsage::Normal, 3), N(DeclUsage::PSize, 4), N(DeclUsage::TexCoord, 5), N(DeclUsage::Tangent, 6),
        N(DeclUsage::Binormal, 7), N(DeclUsage::Color, 10), N(DeclUsage::Fog, 11), N(DeclUsage::Depth, 12),
        N(Format::Unknown, 0), N(Format::A8R8G8B8, 21), N(Format::X8R8G8B8, 22), N(Format::A8, 28),
        N(Format::G16R16, 34), N(Format::A2R10G10B10, 35), N(Format::A16B16G16R16, 36), N(Format::D24S8, 75),
        N(Format::D24X8, 77), N(Format::D16, 80), N(Format::Index16, 101), N(Format::Index32, 102),
        N(Format::R16F, 111), N(Format::G16R16F, 112), N(Format::A16B16G16R16F, 113), N(Format::R32F, 114),
        N(Format::G32R32F, 115), N(Format::A32B32G32R32F, 116),
        // MAKEFOURCC: the first character in the low byte.
        N(Format::DXT1, 0x31545844), N(Format::DXT2, 0x32545844), N(Format::DXT3, 0x33545844),
        N(Format::DXT4, 0x34545844), N(Format::DXT5, 0x35545844),
    });
    // The end entry of a declaration, D3DDECL_END: {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}.
    const VertexElement9 end = declEnd();
    // Stream 0xFF marks the terminator of a declaration array, which carries no separate count.
    // The other fields are checked as well, so the entry matches D3DDECL_END in full.
    EXPECT_EQ(end.stream, 0xFF);
    EXPECT_EQ(end.offset, 0);
    EXPECT_EQ(end.type, 17);
    EXPECT_EQ(end.method, 0);
    EXPECT_EQ(end.usage, 0);
    EXPECT_EQ(end.usageIndex, 0);
    // D3DVERTEXELEMENT9 is 8 bytes: WORD, WORD, then four BYTEs.
    EXPECT_EQ(sizeof(VertexElement9), 8u);
    // Arguments go in as alpha, red, green, blue, from the top byte down. The four bytes differ,
    // so swapping any two channels changes the result.
    EXPECT_EQ(colorArgb(0x40, 0xFF, 0x80, 0x00), 0x40FF8000u);
}

// Checks the codes both as numbers and as text, since a caller may compare the value while a log
// shows the name.
TEST(D3D9Numbers, ResultCodesAndTheirNames)
{
    struct Result
    {
        // Compared through uint32_t below, so the test looks at the 32 bits whether or not the
        // type is signed.
        HResult code;
        uint32_t reference;
        const char* name;
    };
    // Failure codes have the top bit set. In the 0x8876 group the low half is the error number:
    // 0x0868 is 2152, the device-lost error.
    const Result results[] = {
        {D3D_OK, 0, "D3D_OK"},
        {E_FAIL, 0x80004005u, "E_FAIL"},
        {E_OUTOFMEMORY, 0x8007000Eu, "E_OUTOFMEMORY"},
        {D3DERR_NOTFOUND, 0x88760866u, "D3DERR_NOTFOUND"},
        {D3DERR_DEVICELOST, 0x88760868u, "D3DERR_DEVICELOST"},
        {D3DERR_DEVICENOTRESET, 0x88760869u, "D3DERR_DEVICENOTRESET"},
        {D3DERR_NOTAVAILABLE, 0x8876086Au, "D3DERR_NOTAVAILABLE"},
        {D3DERR_INVALIDCALL, 0x8876086Cu, "D3DERR_INVALIDCALL"},
        {D3DERR_OUTOFVIDEOMEMORY, 0x8876017Cu, "D3DERR_OUTOFVIDEOMEMORY"},
        {D3DXERR_INVALIDDATA, 0x88760B59u, "D3DXERR_INVALIDDATA"},
    };
    for (const Result& r : results) {
        EXPECT_EQ(uint32_t(r.code), r.reference) << r.name;
        EXPECT_EQ(resultName(r.code), r.name);
    }
    // One code from each side of the split: 0x88760868 has the top bit set and counts as failure,
    // 0 does not.
    EXPECT_TRUE(failed(D3DERR_DEVICELOST));
    EXPECT_TRUE(succeeded(D3D_OK));
    // Any other code is spelt in hexadecimal, eight digits, upper case.
    EXPECT_EQ(resultName(HResult(0x8876086Bu)), "0x8876086B");
    // A small value shows the zero padding, which the code above, already eight digits long,
    // cannot.
    EXPECT_EQ(resultName(HResult(1)), "0x00000001");
}
