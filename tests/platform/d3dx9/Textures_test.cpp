// The texture functions through the real layer on a strict device (padded pitches, poisoned
// locks): box-filtered chains, cube and volume DDS loads checked face by face and slice by slice,
// saves read back by the engine's DDS reader and reloaded, and malformed files refused. DdsBuilder
// writes the files, so neither side checks itself.
#include "engine/assets/DDSFile.h"
#include "platform/d3dx9/D3DX9.h"
#include "support/DdsBuilder.h"
#include "support/TempDir.h"
#include "support/d3d9/D3D9Test.h"

#include <cstring>
#include <vector>

using namespace d3d9;
using testing_support::D3D9Test;
using testing_support::D3DRef;
using testing_support::DdsBuilder;

namespace {

using Bytes = std::vector<uint8_t>;

// Tight rows to and from a locked rect or box, at the pitch the lock reports.
void copyRows(uint8_t* locked, int pitch, int slicePitch, Bytes& tight, size_t row, int rows, int depth, bool toLock)
{
    for (int z = 0; z < depth; ++z)
        for (int y = 0; y < rows; ++y) {
            uint8_t* p = locked + z * slicePitch + y * pitch;
            uint8_t* t = tight.data() + (size_t(z) * rows + y) * row;
            toLock ? std::memcpy(p, t, row) : std::memcpy(t, p, row);
        }
}

// Copies one whole level in either direction. When reading, bytes is resized to fit; when writing,
// the caller has already sized it to row * rows, so the resize changes nothing. A failed lock
// returns from this helper only, and the calling test carries on with bytes as it was.
void access(Texture9* texture, uint32_t level, Bytes& bytes, size_t row, int rows, bool write)
{
    LockedRect9 locked;
    // A read-only lock does not mark the level as changed, so looking at a texture leaves its
    // state alone.
    ASSERT_EQ(D3D_OK, texture->lockRect(level, &locked, nullptr, write ? 0u : uint32_t(Lock::ReadOnly)));
    bytes.resize(row * rows);
    copyRows(static_cast<uint8_t*>(locked.bits), locked.pitch, 0, bytes, row, rows, 1, write);
    texture->unlockRect(level);
}

// Read-only counterpart for one face of a cube; tests that fill a cube lock the face themselves.
void access(CubeTexture9* texture, uint32_t face, uint32_t level, Bytes& bytes, size_t row, int rows)
{
    LockedRect9 locked;
    ASSERT_EQ(D3D_OK, texture->lockRect(CubeFace::Type(face), level, &locked, nullptr, Lock::ReadOnly));
    bytes.resize(row * rows);
    copyRows(static_cast<uint8_t*>(locked.bits), locked.pitch, 0, bytes, row, rows, 1, false);
    texture->unlockRect(CubeFace::Type(face), level);
}

// Volumes report a second pitch between slices, which may exceed rowPitch * rows, so copyRows
// takes it separately.
void access(VolumeTexture9* texture, uint32_t level, Bytes& bytes, size_t row, int rows, int depth, bool write)
{
    LockedBox9 locked;
    ASSERT_EQ(D3D_OK, texture->lockBox(level, &locked, nullptr, write ? 0u : uint32_t(Lock::ReadOnly)));
    bytes.resize(row * rows * depth);
    copyRows(static_cast<uint8_t*>(locked.bits), locked.rowPitch, locked.slicePitch, bytes, row, rows, depth, write);
    texture->unlockBox(level);
}

// The box mean of A8R8G8B8 texels, within 1 of round to nearest.
void expectBoxMeans(const Bytes& above, int width, int height, const Bytes& below)
{
    // Each side halves rounding down but never below 1, so 5 x 3 becomes 2 x 1.
    const int w = std::max(1, width / 2), h = std::max(1, height / 2);
    ASSERT_EQ(size_t(w * h * 4), below.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                int sum = 0;
                for (int k = 0; k < 4; ++k) {
                    // Bit 0 of k picks the column and bit 1 the row of the 2 x 2 box. Clamping
                    // matters when a side is already 1: for 2 x 1 the single row is read twice,
                    // giving the mean of the two texels. For 5 x 3 the clamp never acts, and
                    // column 4 and row 2 are simply not read.
                    const int sx = std::min(2 * x + (k & 1), width - 1), sy = std::min(2 * y + (k >> 1), height - 1);
                    sum += above[(sy * width + sx) * 4 + c];
                }
                // The exact mean can end in .25, .5 or .75, so a tolerance of 1 accepts a filter
                // that truncates as well as one that rounds.
                EXPECT_NEAR(sum / 4.0, below[(y * w + x) * 4 + c], 1.0) << x << "," << y << " channel " << c;
            }
}

// The red channel of texel i of a DXT1 block, and -1 where green or blue is not near 0.
int dxt1Red(const uint8_t* block, int i)
{
    // A block holds two little-endian 5:6:5 colours, then 32 bits of indices, two per texel, with
    // texel 0 in the lowest bits.
    const int c0 = block[0] | block[1] << 8, c1 = block[2] | block[3] << 8;
    const uint32_t indices = uint32_t(block[4]) | uint32_t(block[5]) << 8 | uint32_t(block[6]) << 16 |
                             uint32_t(block[7]) << 24;
    int rgb[4][3];
    for (int e = 0; e < 2; ++e) {
        const int c = e ? c1 : c0;
        rgb[e][0] = (c >> 11) * 255 / 31, rgb[e][1] = (c >> 5 & 63) * 255 / 63, rgb[e][2] = (c & 31) * 255 / 31;
    }
    for (int k = 0; k < 3; ++k) {
        // The order of the two colours selects the mode. With c0 > c1 the other entries lie at
        // thirds: red 255 and 0 give 170 and 85. Otherwise entry 2 is the midpoint and entry 3 is
        // black.
        rgb[2][k] = c0 > c1 ? (2 * rgb[0][k] + rgb[1][k]) / 3 : (rgb[0][k] + rgb[1][k]) / 2;
        rgb[3][k] = c0 > c1 ? (rgb[0][k] + 2 * rgb[1][k]) / 3 : 0;
    }
    const int* t = rgb[indices >> (2 * i) & 3];
    // 8 is what one step of blue (255 / 31) or two steps of green (2 * 255 / 63) decode to, so
    // small codec errors pass. The -1 fails a caller's lower bound on red.
    return t[1] <= 8 && t[2] <= 8 ? t[0] : -1;
}

std::string fileBytes(const DdsBuilder& builder) { return builder.bytes(); }

} // namespace

class D3DXLayerTextures : public D3D9Test
{
};

TEST_F(D3DXLayerTextures, FilterGivesBoxMeansOfEveryLevel)
{
    // 4 x 4 texels, multiples of 16: both levels below are exact means.
    D3DRef<Texture9> texture;
    // A level count of 0 asks for the full chain, which for 4 x 4 is 4, 2 and 1.
    ASSERT_EQ(D3D_OK, m_device->createTexture(4, 4, 0, 0, Format::A8R8G8B8, Pool::Managed, texture.out(), nullptr));
    ASSERT_EQ(3u, texture->getLevelCount());
    Bytes top(64);
    // Four multiples of 16 sum to a multiple of 64, so level 1 holds multiples of 4, and four of
    // those again divide evenly. Rounding therefore plays no part, and the checks below can ask
    // for equality. The largest value, 240, fits the byte.
    for (size_t i = 0; i < top.size(); ++i)
        top[i] = uint8_t(16 * ((i * 5 + i / 4) % 16));
    access(texture.get(), 0, top, 16, 4, true);
    ASSERT_EQ(D3D_OK, d3dx9::filterTexture(texture.get(), nullptr, 0, d3dx9::Default));
    Bytes one, two;
    access(texture.get(), 1, one, 8, 2, false);
    access(texture.get(), 2, two, 4, 1, false);
    // Texel (1, 0) of level 1, for example, averages texels 2, 3, 6 and 7 of the top level.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            for (int c = 0; c < 4; ++c) {
                int sum = 0;
                for (int k = 0; k < 4; ++k)
                    sum += top[((2 * y + (k >> 1)) * 4 + 2 * x + (k & 1)) * 4 + c];
                EXPECT_EQ(sum / 4, one[(y * 2 + x) * 4 + c]);
            }
    // The last level is computed from level 1 as read back, whose four texels start at bytes 0, 4,
    // 8 and 12.
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ((one[c] + one[4 + c] + one[8 + c] + one[12 + c]) / 4, two[c]);

    // 5 x 3: three levels, the odd last column and row dropped by halving.
    D3DRef<Texture9> odd;
    ASSERT_EQ(D3D_OK, m_device->createTexture(5, 3, 0, 0, Format::A8R8G8B8, Pool::Managed, odd.out(), nullptr));
    ASSERT_EQ(3u, odd->getLevelCount());
    Bytes five(60);
    // The product wraps at 256, which scatters the values. Their means are not whole numbers in
    // general, hence the tolerant check for this texture.
    for (size_t i = 0; i < five.size(); ++i)
        five[i] = uint8_t(i * 37);
    access(odd.get(), 0, five, 20, 3, true);
    ASSERT_EQ(D3D_OK, d3dx9::filterTexture(odd.get(), nullptr, 0, d3dx9::Default));
    Bytes level1, level2;
    access(odd.get(), 1, level1, 8, 1, false);
    access(odd.get(), 2, level2, 4, 1, false);
    // Each level is compared with the one directly above as it was read back, so the rounding of
    // one level does not count against the next.
    expectBoxMeans(five, 5, 3, level1);
    expectBoxMeans(level1, 2, 1, level2);
}

TEST_F(D3DXLayerTextures, FilterEncodesDxtAndVolumes)
{
    // An 8 x 8 DXT1 of solid red blocks stays red within the codec's error down the chain.
    D3DRef<Texture9> dxt;
    ASSERT_EQ(D3D_OK, m_device->createTexture(8, 8, 0, 0, Format::DXT1, Pool::Managed, dxt.out(), nullptr));
    // 8 x 8 texels are 2 x 2 blocks of 8 bytes, so the level is accessed as 2 rows of 16 bytes.
    Bytes blocks(32);
    for (int b = 0; b < 4; ++b) {
        // Both endpoints are 0xF800 in little-endian order, full red with no green or blue, and
        // all indices are 0.
        const uint8_t red[8] = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
        std::memcpy(&blocks[b * 8], red, 8);
    }
    access(dxt.get(), 0, blocks, 16, 2, true);
    // Default as the source level has to mean the top level as well; the other filter calls in
    // these tests pass 0.
    ASSERT_EQ(D3D_OK, d3dx9::filterTexture(dxt.get(), nullptr, d3dx9::Default, d3dx9::Default));
    // The levels of 4, 2 and 1 texels each still occupy one whole 8-byte block.
    for (uint32_t level = 1; level < dxt->getLevelCount(); ++level) {
        Bytes block;
        access(dxt.get(), level, block, 8, 1, false);
        const uint32_t size = std::max(1u, 8u >> level);
        // Only texels inside the level count. At 2 x 2 those are block texels 0, 1, 4 and 5, and
        // the encoder may put anything in the rest.
        for (uint32_t y = 0; y < std::min(4u, size); ++y)
            for (uint32_t x = 0; x < std::min(4u, size); ++x) {
                const int r = dxt1Red(block.data(), int(y * 4 + x));
                // Red may fall at most 8 below 255, and the -1 that dxt1Red returns for stray
                // green or blue fails the same check.
                EXPECT_GE(r, 247) << "level " << level << " texel " << x << "," << y;
            }
    }

    // A 2 x 2 x 2 volume filters to the mean of its eight texels.
    D3DRef<VolumeTexture9> volume;
    ASSERT_EQ(D3D_OK, m_device->createVolumeTexture(2, 2, 2, 0, 0, Format::A8R8G8B8, Pool::Managed, volume.out(),
                                                    nullptr));
    ASSERT_EQ(2u, volume->getLevelCount());
    Bytes texels(32);
    // The 32 bytes run from 0 to 248 without wrapping. Channel c sums to 896 + 64c over the eight
    // texels, so the means are exactly 112, 120, 128 and 136 and equality can be asked for.
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = uint8_t(8 * i);
    access(volume.get(), 0, texels, 8, 2, 2, true);
    ASSERT_EQ(D3D_OK, d3dx9::filterTexture(volume.get(), nullptr, 0, d3dx9::Default));
    Bytes mean;
    access(volume.get(), 1, mean, 4, 1, 1, false);
    for (int c = 0; c < 4; ++c) {
        int sum = 0;
        for (int t = 0; t < 8; ++t)
            sum += texels[t * 4 + c];
        EXPECT_EQ(sum / 8, mean[c]) << "channel " << c;
    }
}

TEST_F(D3DXLayerTextures, CubeFileLoadsFacesInPlaceWithAFullChain)
{
    DdsBuilder file(4, 4, 1);
    // Six faces of 4 x 4 texels at 4 bytes, 64 bytes each, with one level per face.
    file.cube().withData(6 * 64);
    const std::string bytes = fileBytes(file);
    D3DRef<CubeTexture9> cube;
    d3dx9::ImageInfo info;
    // Default sizes and levels, with FormatFromFile, leave the shape to the file, except that the
    // texture still gets a full chain.
    ASSERT_EQ(D3D_OK, d3dx9::createCubeTextureFromFileInMemoryEx(
                          m_device, bytes.data(), uint32_t(bytes.size()), d3dx9::Default, d3dx9::Default, 0,
                          Format::Type(d3dx9::FormatFromFile), Pool::Managed, d3dx9::Default, d3dx9::Default, 0,
                          &info, nullptr, cube.out()));
    EXPECT_EQ(4u, info.width);
    EXPECT_EQ(4u, info.height);
    EXPECT_EQ(1u, info.depth);
    // info describes the file, which has one level, while the texture made from it has three.
    EXPECT_EQ(1u, info.mipLevels);
    EXPECT_EQ(Format::A8R8G8B8, info.format);
    EXPECT_EQ(ResourceType::CubeTexture, info.resourceType);
    EXPECT_EQ(4u, info.imageFileFormat);
    ASSERT_EQ(3u, cube->getLevelCount());
    for (uint32_t face = 0; face < 6; ++face) {
        Bytes top, below;
        access(cube.get(), face, 0, top, 16, 4);
        // Faces lie one after another in the file, so face n starts at byte 64n. A swapped pair
        // would show here.
        EXPECT_EQ(0, std::memcmp(top.data(), file.data.data() + face * 64, 64)) << "face " << face;
        access(cube.get(), face, 1, below, 8, 2);
        // Level 1 is not in the file, so it must have been filtered from this face's own top
        // level.
        expectBoxMeans(top, 4, 4, below);
    }

    // What the loader does not do (resize, convert, colour keys) is refused, not ignored.
    const struct {
        uint32_t size;
        Format::Type format;
        uint32_t colorKey;
    } refused[] = {{8, Format::Type(d3dx9::FormatFromFile), 0},
                   {d3dx9::Default, Format::X8R8G8B8, 0},
                   {d3dx9::Default, Format::Type(d3dx9::FormatFromFile), 0xFF000000u}};
    for (const auto& r : refused) {
        D3DRef<CubeTexture9> other;
        EXPECT_EQ(D3DERR_INVALIDCALL, d3dx9::createCubeTextureFromFileInMemoryEx(
                                          m_device, bytes.data(), uint32_t(bytes.size()), r.size, d3dx9::Default, 0,
                                          r.format, Pool::Managed, d3dx9::Default, d3dx9::Default, r.colorKey,
                                          nullptr, nullptr, other.out()));
        // A refused call must also leave the output empty, so that no half-made texture reaches
        // the caller.
        EXPECT_FALSE(other);
    }
}

TEST_F(D3DXLayerTextures, VolumeFileLoadsSlicesInPlace)
{
    // Two levels in the file (4 x 2 x 2 and 2 x 1 x 1); the third is filtered.
    DdsBuilder file(4, 2, 2);
    // Level 0 takes 4 * 2 * 2 * 4 = 64 bytes and level 1, 2 x 1 x 1, another 8.
    file.volume(2).withData(4 * 2 * 2 * 4 + 2 * 4);
    const std::string bytes = fileBytes(file);
    D3DRef<VolumeTexture9> volume;
    d3dx9::ImageInfo info;
    ASSERT_EQ(D3D_OK, d3dx9::createVolumeTextureFromFileInMemoryEx(
                          m_device, bytes.data(), uint32_t(bytes.size()), d3dx9::Default, d3dx9::Default,
                          d3dx9::Default, d3dx9::Default, 0, Format::Type(d3dx9::FormatFromFile), Pool::Managed,
                          d3dx9::Default, d3dx9::Default, 0, &info, nullptr, volume.out()));
    EXPECT_EQ(4u, info.width);
    EXPECT_EQ(2u, info.height);
    EXPECT_EQ(2u, info.depth);
    // The file's two levels are reported, although the texture below has three.
    EXPECT_EQ(2u, info.mipLevels);
    EXPECT_EQ(ResourceType::VolumeTexture, info.resourceType);
    ASSERT_EQ(3u, volume->getLevelCount());
    Bytes top, second, third;
    // Two slices of two 16-byte rows, which unpadded are the file's first 64 bytes.
    access(volume.get(), 0, top, 16, 2, 2, false);
    EXPECT_EQ(0, std::memcmp(top.data(), file.data.data(), 64));
    access(volume.get(), 1, second, 8, 1, 1, false);
    EXPECT_EQ(0, std::memcmp(second.data(), file.data.data() + 64, 8));
    access(volume.get(), 2, third, 4, 1, 1, false);
    // Level 1 is only one slice deep, so the flat 2 x 1 box mean is also the volume's mean.
    expectBoxMeans(second, 2, 1, third);
}

TEST_F(D3DXLayerTextures, MalformedOrForeignFilesAreRefused)
{
    struct Case {
        const char* name;
        // Chooses the loader to call, not the kind of file: the first four cases pair a loader
        // with a file meant for something else.
        bool cube;
        DdsBuilder file;
    };
    // Both start as well-formed files, and each case below then spoils one property, so a refusal
    // can be traced to that property.
    auto cubeFile = [] { return DdsBuilder(4, 4, 1).cube().withData(6 * 64); };
    auto volumeFile = [] { return DdsBuilder(2, 2, 1).volume(2).withData(32); };
    std::vector<Case> cases;
    cases.push_back({"2D file to the cube loader", true, DdsBuilder(4, 4, 1).withData(64)});
    cases.push_back({"2D file to the volume loader", false, DdsBuilder(4, 4, 1).withData(64)});
    cases.push_back({"volume to the cube loader", true, volumeFile()});
    cases.push_back({"cube to the volume loader", false, cubeFile()});
    Case shortCube{"last face one byte short", true, cubeFile()};
    // Only the data shrinks. The header still promises six full faces, so the loader has to
    // compare its claim with the bytes it was given.
    shortCube.file.data.pop_back();
    cases.push_back(shortCube);
    Case shortVolume{"last slice one byte short", false, volumeFile()};
    shortVolume.file.data.pop_back();
    cases.push_back(shortVolume);
    Case magic{"bad magic", true, cubeFile()};
    magic.file.magic = DdsBuilder::fourCC("DDS_");
    cases.push_back(magic);
    Case headerSize{"header size", true, cubeFile()};
    // A DDS header states its own size as 124.
    headerSize.file.size = 120;
    cases.push_back(headerSize);
    Case foreign{"unknown four-cc", true, cubeFile()};
    foreign.file.withFourCC(DdsBuilder::fourCC("ATI2"));
    cases.push_back(foreign);
    Case masks{"unknown masks", true, cubeFile()};
    masks.file.redMask = 0xF800;
    cases.push_back(masks);
    Case faces{"five faces", true, cubeFile()};
    // Clears the flag of one face, the negative Z one, and leaves the cube flag and the data as
    // they were.
    faces.file.caps2 &= ~0x8000u;
    cases.push_back(faces);
    Case levels{"more levels than the chain", true, cubeFile()};
    // A 4 x 4 face has at most three levels: 4, 2 and 1.
    levels.file.mipMapCount = 4;
    cases.push_back(levels);
    Case huge{"sizes past 32 bits", true, cubeFile()};
    // At 4 bytes a texel one row is 2^33 bytes and the face 2^64, which wrap to 0 in 32-bit and
    // 64-bit arithmetic. A size check that wrapped would find the file long enough.
    huge.file.width = huge.file.height = 0x80000000u;
    cases.push_back(huge);
    Case noDepth{"volume without the depth flag", false, volumeFile()};
    noDepth.file.flags &= ~0x800000u;
    cases.push_back(noDepth);
    Case zeroDepth{"volume of depth 0", false, volumeFile()};
    // The depth flag stays set here, so the zero itself has to be refused.
    zeroDepth.file.depth = 0;
    cases.push_back(zeroDepth);
    for (const Case& c : cases) {
        std::string bytes = c.file.bytes();
        // Each case runs whole, then at 127 bytes, one short of the magic and header together, and
        // then empty, where the data pointer may be null. The same error is expected for all
        // three.
        for (size_t length : {bytes.size(), size_t(127), size_t(0)}) {
            // A copy of exactly the length, so that a read past it is a sanitizer report.
            std::vector<uint8_t> data(bytes.begin(), bytes.begin() + std::min(length, bytes.size()));
            const uint32_t size = uint32_t(data.size());
            HResult hr;
            if (c.cube) {
                D3DRef<CubeTexture9> cube;
                hr = d3dx9::createCubeTextureFromFileInMemoryEx(
                    m_device, data.data(), size, d3dx9::Default, d3dx9::Default, 0, Format::Type(d3dx9::FormatFromFile),
                    Pool::Managed, d3dx9::Default, d3dx9::Default, 0, nullptr, nullptr, cube.out());
                EXPECT_FALSE(cube) << c.name;
            } else {
                D3DRef<VolumeTexture9> volume;
                hr = d3dx9::createVolumeTextureFromFileInMemoryEx(
                    m_device, data.data(), size, d3dx9::Default, d3dx9::Default, d3dx9::Default, d3dx9::Default, 0,
                    Format::Type(d3dx9::FormatFromFile), Pool::Managed, d3dx9::Default, d3dx9::Default, 0, nullptr,
                    nullptr, volume.out());
                EXPECT_FALSE(volume) << c.name;
            }
            EXPECT_EQ(D3DXERR_INVALIDDATA, hr) << c.name << ", " << length << " bytes";
        }
    }
}

TEST_F(D3DXLayerTextures, SavedFilesReadBackAndReload)
{
    testing_support::TempDir dir;
    struct Case {
        const char* name;
        ResourceType::Type type;
        Format::Type format;
        uint32_t width, height, depth;
        size_t blockBytes; // per texel or per 4 x 4 block
        bool compressed;
    };
    // Between them the rows cover unused alpha, float and half channels, 8- and 16-byte blocks,
    // sides that are not square, and all three texture types.
    const Case cases[] = {
        {"2d", ResourceType::Texture, Format::A8R8G8B8, 4, 2, 1, 4, false},
        {"x8", ResourceType::Texture, Format::X8R8G8B8, 2, 2, 1, 4, false},
        {"dxt5", ResourceType::Texture, Format::DXT5, 8, 4, 1, 16, true},
        {"float", ResourceType::Texture, Format::A32B32G32R32F, 2, 2, 1, 16, false},
        {"half", ResourceType::Texture, Format::G16R16F, 2, 1, 1, 4, false},
        {"cube", ResourceType::CubeTexture, Format::A8R8G8B8, 4, 4, 1, 4, false},
        {"cube-dxt1", ResourceType::CubeTexture, Format::DXT1, 8, 8, 1, 8, true},
        {"volume", ResourceType::VolumeTexture, Format::A8R8G8B8, 4, 2, 2, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        D3DRef<Texture9> flat;
        D3DRef<CubeTexture9> cube;
        D3DRef<VolumeTexture9> volume;
        // Points at whichever of the three references is filled below. It owns nothing, and the
        // references release their textures at the end of each pass.
        BaseTexture9* texture = nullptr;
        if (c.type == ResourceType::Texture) {
            ASSERT_EQ(D3D_OK, m_device->createTexture(c.width, c.height, 0, 0, c.format, Pool::Managed, flat.out(),
                                                      nullptr));
            texture = flat.get();
        } else if (c.type == ResourceType::CubeTexture) {
            ASSERT_EQ(D3D_OK, m_device->createCubeTexture(c.width, 0, 0, c.format, Pool::Managed, cube.out(), nullptr));
            texture = cube.get();
        } else {
            ASSERT_EQ(D3D_OK, m_device->createVolumeTexture(c.width, c.height, c.depth, 0, 0, c.format, Pool::Managed,
                                                            volume.out(), nullptr));
            texture = volume.get();
        }
        // Every level of every face gets distinct bytes (DXT bytes are any valid blocks).
        std::vector<Bytes> written;
        const uint32_t levels = texture->getLevelCount();
        const uint32_t faces = c.type == ResourceType::CubeTexture ? 6 : 1;
        for (uint32_t face = 0; face < faces; ++face)
            for (uint32_t level = 0; level < levels; ++level) {
                const uint32_t w = std::max(1u, c.width >> level), h = std::max(1u, c.height >> level);
                const uint32_t d = std::max(1u, c.depth >> level);
                // DXT levels are counted in blocks rounded up, so a side of 2 texels still takes
                // (2 + 3) / 4 = 1 block.
                const size_t row = c.compressed ? (w + 3) / 4 * c.blockBytes : w * c.blockBytes;
                const int rows = int(c.compressed ? (h + 3) / 4 : h);
                Bytes bytes(row * rows * d);
                // Level and face both shift the pattern, so data saved under the wrong level or
                // face does not compare equal.
                for (size_t i = 0; i < bytes.size(); ++i)
                    bytes[i] = uint8_t(i * 13 + level * 7 + face * 41 + 1);
                // The fourth byte carries no data in this format. Writing 0xFF lets the comparison
                // hold whether a step keeps the byte or fills it as opaque.
                if (c.format == Format::X8R8G8B8)
                    for (size_t i = 3; i < bytes.size(); i += 4)
                        bytes[i] = 0xFF;
                // The mask clears the top exponent bit of each float and half. The exponent then
                // cannot be all ones, so no value is an infinity or a NaN whose bits might change
                // on the way.
                if (c.format == Format::A32B32G32R32F || c.format == Format::G16R16F)
                    for (size_t i = 0; i < bytes.size(); ++i)
                        bytes[i] &= 0x3F; // finite numbers keep their bits
                if (c.type == ResourceType::Texture)
                    access(flat.get(), level, bytes, row, rows, true);
                else if (c.type == ResourceType::CubeTexture) {
                    // The cube overload of access only reads, so the face is locked and filled
                    // here.
                    LockedRect9 locked;
                    ASSERT_EQ(D3D_OK, cube->lockRect(CubeFace::Type(face), level, &locked, nullptr, 0));
                    copyRows(static_cast<uint8_t*>(locked.bits), locked.pitch, 0, bytes, row, rows, 1, true);
                    cube->unlockRect(CubeFace::Type(face), level);
                } else
                    access(volume.get(), level, bytes, row, rows, int(d), true);
                // Entries are ordered by face, then level, so the first levels entries belong to
                // face 0. Both comparisons below depend on this order.
                written.push_back(bytes);
            }

        // Backslashes are the path's separators.
        const std::string path = dir.path() + "\\" + c.name + ".dds";
        ASSERT_EQ(D3D_OK, d3dx9::saveTextureToFile(path.c_str(), d3dx9::ImageFileFormatDds, texture, nullptr));
        // The file is opened under the name the temporary directory gives, so the path with a
        // backslash must have led to the same place.
        const std::string saved = dir.file(std::string(c.name) + ".dds");
        DDSFile reader(saved.c_str());
        EXPECT_EQ(c.width, reader.getWidth());
        EXPECT_EQ(c.height, reader.getHeight());
        EXPECT_EQ(uint32_t(c.format), reader.getFormat());
        EXPECT_EQ(int(levels), reader.getMipMapCount());
        EXPECT_EQ(int(c.type), int(reader.getTextureType()));
        // The reader returns one image per level, which for a cube is compared with face 0. The
        // vectors compare by length too, so getLevelSize is checked along with the bytes.
        for (uint32_t level = 0; level < levels; ++level) {
            Bytes read(size_t(reader.getLevelSize(int(level))));
            reader.readLevel(int(level), read.data());
            EXPECT_EQ(written[level], read) << "level " << level;
        }
        if (c.type == ResourceType::Texture)
            continue;

        // Cubes and volumes reload through the loaders, every face and level in place.
        const std::string file = dir.read(std::string(c.name) + ".dds");
        d3dx9::ImageInfo info;
        // Walks written in the order it was filled, through all levels of one face before the
        // next.
        size_t index = 0;
        if (c.type == ResourceType::CubeTexture) {
            D3DRef<CubeTexture9> loaded;
            ASSERT_EQ(D3D_OK, d3dx9::createCubeTextureFromFileInMemoryEx(
                                  m_device, file.data(), uint32_t(file.size()), d3dx9::Default, d3dx9::Default, 0,
                                  Format::Type(d3dx9::FormatFromFile), Pool::Managed, d3dx9::Default,
                                  d3dx9::Default, 0, &info, nullptr, loaded.out()));
            for (uint32_t face = 0; face < 6; ++face)
                for (uint32_t level = 0; level < levels; ++level, ++index) {
                    const uint32_t w = std::max(1u, c.width >> level);
                    const size_t row = c.compressed ? (w + 3) / 4 * c.blockBytes : w * c.blockBytes;
                    // Cube faces are square, so the width also gives the number of rows.
                    const int rows = int(c.compressed ? (w + 3) / 4 : w);
                    Bytes bytes;
                    access(loaded.get(), face, level, bytes, row, rows);
                    EXPECT_EQ(written[index], bytes) << "face " << face << " level " << level;
                }
        } else {
            D3DRef<VolumeTexture9> loaded;
            ASSERT_EQ(D3D_OK, d3dx9::createVolumeTextureFromFileInMemoryEx(
                                  m_device, file.data(), uint32_t(file.size()), d3dx9::Default, d3dx9::Default,
                                  d3dx9::Default, d3dx9::Default, 0, Format::Type(d3dx9::FormatFromFile),
                                  Pool::Managed, d3dx9::Default, d3dx9::Default, 0, &info, nullptr, loaded.out()));
            for (uint32_t level = 0; level < levels; ++level) {
                const uint32_t w = std::max(1u, c.width >> level), h = std::max(1u, c.height >> level);
                const uint32_t d = std::max(1u, c.depth >> level);
                Bytes bytes;
                // The row size needs no block rounding, as the one volume case is uncompressed.
                access(loaded.get(), level, bytes, w * c.blockBytes, int(h), int(d), false);
                EXPECT_EQ(written[level], bytes) << "level " << level;
            }
        }
        // The saved file must hold the full chain, so no level of the reloaded texture had to be
        // filtered.
        EXPECT_EQ(levels, info.mipLevels);
    }

    // An unwritable place and a foreign file format are refused.
    D3DRef<Texture9> texture;
    // The texture itself can be saved, so the two refusals come from the path and from the file
    // format.
    ASSERT_EQ(D3D_OK, m_device->createTexture(2, 2, 1, 0, Format::A8R8G8B8, Pool::Managed, texture.out(), nullptr));
    EXPECT_EQ(D3DERR_INVALIDCALL, d3dx9::saveTextureToFile(dir.file("missing/x.dds").c_str(),
                                                           d3dx9::ImageFileFormatDds, texture.get(), nullptr));
    EXPECT_EQ(D3DERR_INVALIDCALL, d3dx9::saveTextureToFile(dir.file("x.bmp").c_str(), 0, texture.get(), nullptr));
}

TEST_F(D3DXLayerTextures, RenderTargetsSaveThroughTheirDevice)
{
    testing_support::TempDir dir;
    D3DRef<Texture9> target;
    // A render target in the default pool cannot be locked directly, so saving it has to fetch the
    // pixels through the device.
    ASSERT_EQ(D3D_OK, m_device->createTexture(8, 4, 1, Usage::RenderTarget, Format::A8R8G8B8, Pool::Default,
                                              target.out(), nullptr));
    D3DRef<Surface9> surface;
    ASSERT_EQ(D3D_OK, target->getSurfaceLevel(0, surface.out()));
    // clear works on the bound target, so the texture's surface must be bound before the fill.
    ASSERT_EQ(D3D_OK, m_device->setRenderTarget(0, surface.get()));
    // The colour is written as ARGB: alpha 0x80, red 0x40, green 0x20, blue 0x10. In memory the
    // lowest byte comes first, which gives the order 10, 20, 40, 80 expected below.
    ASSERT_EQ(D3D_OK, m_device->clear(0, nullptr, Clear::Target, 0x80402010u, 1.0f, 0));

    const std::string path = dir.file("target.dds");
    ASSERT_EQ(D3D_OK, d3dx9::saveTextureToFile(path.c_str(), d3dx9::ImageFileFormatDds, target.get(), nullptr));
    DDSFile reader(path.c_str());
    ASSERT_EQ(8, reader.getWidth());
    ASSERT_EQ(4, reader.getHeight());
    Bytes read(size_t(reader.getLevelSize(0)));
    reader.readLevel(0, read.data());
    // Checked before the loop, which takes four bytes at a time and would run past the end of a
    // size not divisible by 4.
    ASSERT_EQ(8u * 4 * 4, read.size());
    // A wrong fill would be wrong in all 32 texels, so the first mismatch ends the test.
    for (size_t i = 0; i < read.size(); i += 4)
        ASSERT_EQ((Bytes{0x10, 0x20, 0x40, 0x80}), Bytes(read.begin() + long(i), read.begin() + long(i) + 4)) << i;

    // A resource hands out its device with a reference.
    Device9* device = nullptr;
    ASSERT_EQ(D3D_OK, surface->getDevice(&device));
    EXPECT_EQ(m_device, device);
    // Balances the reference from getDevice; otherwise the device's count would stay one too high.
    device->release();
}
