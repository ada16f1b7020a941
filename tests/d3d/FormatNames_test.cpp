/*
 * Checks two independent helpers of the Direct3D layer without creating a device: the lookup from
 * a format number to its D3DFMT name, and the owning pointer ComPtr. The lookup is compared with a
 * table written out here, then tried with numbers the table lacks. The pointer is driven through
 * move, overwrite and detach on objects that count their releases.
 */
#include "d3d/ComPtr.h"
#include "d3d/FormatNames.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Packs four characters with the first in the lowest byte: "DXT5" is 0x44, 0x58, 0x54, 0x35 and
// becomes 0x35545844, which is 894720068.
constexpr uint32_t fourCC(const char* s)
{
    // The uint8_t cast keeps a negative char from spreading sign bits over the other bytes.
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// Values and identifiers as published in the Direct3D 9 reference.
struct NamedFormat
{
    uint32_t value;
    const char* name;
};

const NamedFormat kPublished[] = {
    {20, "D3DFMT_R8G8B8"}, {21, "D3DFMT_A8R8G8B8"}, {22, "D3DFMT_X8R8G8B8"},
    {23, "D3DFMT_R5G6B5"}, {24, "D3DFMT_X1R5G5B5"}, {25, "D3DFMT_A1R5G5B5"},
    {26, "D3DFMT_A4R4G4B4"}, {27, "D3DFMT_R3G3B2"}, {28, "D3DFMT_A8"},
    {29, "D3DFMT_A8R3G3B2"}, {30, "D3DFMT_X4R4G4B4"}, {31, "D3DFMT_A2B10G10R10"},
    {32, "D3DFMT_A8B8G8R8"}, {33, "D3DFMT_X8B8G8R8"}, {34, "D3DFMT_G16R16"},
    {35, "D3DFMT_A2R10G10B10"}, {36, "D3DFMT_A16B16G16R16"}, {40, "D3DFMT_A8P8"},
    {41, "D3DFMT_P8"}, {50, "D3DFMT_L8"}, {51, "D3DFMT_A8L8"}, {52, "D3DFMT_A4L4"},
    {60, "D3DFMT_V8U8"}, {61, "D3DFMT_L6V5U5"}, {62, "D3DFMT_X8L8V8U8"},
    {63, "D3DFMT_Q8W8V8U8"}, {64, "D3DFMT_V16U16"}, {67, "D3DFMT_A2W10V10U10"},
    {1498831189u, "D3DFMT_UYVY"}, {1195525970u, "D3DFMT_R8G8_B8G8"}, {844715353u, "D3DFMT_YUY2"},
    {1111970375u, "D3DFMT_G8R8_G8B8"}, {827611204u, "D3DFMT_DXT1"}, {844388420u, "D3DFMT_DXT2"},
    {861165636u, "D3DFMT_DXT3"}, {877942852u, "D3DFMT_DXT4"}, {894720068u, "D3DFMT_DXT5"},
    {70, "D3DFMT_D16_LOCKABLE"}, {71, "D3DFMT_D32"}, {73, "D3DFMT_D15S1"}, {75, "D3DFMT_D24S8"},
    {77, "D3DFMT_D24X8"}, {79, "D3DFMT_D24X4S4"}, {80, "D3DFMT_D16"},
    {82, "D3DFMT_D32F_LOCKABLE"}, {83, "D3DFMT_D24FS8"}, {81, "D3DFMT_L16"},
    {100, "D3DFMT_VERTEXDATA"}, {101, "D3DFMT_INDEX16"}, {102, "D3DFMT_INDEX32"},
    {110, "D3DFMT_Q16W16V16U16"}, {827606349u, "D3DFMT_MULTI2_ARGB8"}, {111, "D3DFMT_R16F"},
    {112, "D3DFMT_G16R16F"}, {113, "D3DFMT_A16B16G16R16F"}, {114, "D3DFMT_R32F"},
    {115, "D3DFMT_G32R32F"}, {116, "D3DFMT_A32B32G32R32F"}, {117, "D3DFMT_CxV8U8"},
    {0, "D3DFMT_UNKNOWN"},
};

TEST(FormatNames, EveryListedFormatHasItsPublishedName)
{
    // The array takes its length from its rows, so without this a dropped row would shrink the
    // test unnoticed.
    static_assert(sizeof(kPublished) / sizeof(kPublished[0]) == 60, "sixty listed formats");
    EXPECT_EQ(fourCC("DXT5"), 894720068u);
    for (const NamedFormat& f : kPublished)
        EXPECT_STREQ(d3d::getFormatName(f.value), f.name) << f.value;
}

TEST(FormatNames, UnlistedValuesAreUnknown)
{
    // Covers below the first nonzero entry (1, 19), gaps inside the list (37 after 36, 65 after
    // 64) and far past it.
    for (uint32_t value : {1u, 19u, 37u, 65u, 999u, 0xFFFFFFFFu})
        EXPECT_STREQ(d3d::getFormatName(value), "<unknown d3d format>") << value;
}

// Has release() and nothing else, so the ComPtr operations used below can't need any other method
// of the object.
struct Counted
{
    // Shared by both objects, so the count is the total over a and b.
    int* releases;
    void release() { ++*releases; }
};

TEST(ComPtr, ReleasesOnceWhateverPathTheReferenceTakes)
{
    int releases = 0;
    Counted a{&releases}, b{&releases};
    {
        d3d::ComPtr<Counted> p(&a);
        d3d::ComPtr<Counted> q(std::move(p));
        // The move must empty p, or both pointers would release a.
        EXPECT_FALSE(p);
        EXPECT_EQ(q.get(), &a);
        *q.receive() = &b; // the slot releases a first
        EXPECT_EQ(releases, 1);
        d3d::ComPtr<Counted> none;
        q = std::move(none); // releases b
        EXPECT_EQ(releases, 2);
    }
    // All three pointers are empty by the end of the block, so their destructors add nothing.
    EXPECT_EQ(releases, 2);
    d3d::ComPtr<Counted> kept(&a);
    // detach() gives the object back unreleased, so the count stays at 2.
    EXPECT_EQ(kept.detach(), &a);
    EXPECT_EQ(releases, 2);
}

} // namespace
