/*
 * Creates GL textures from images in memory or from DDS files and owns the result. Both paths
 * build a new texture object, upload its levels to the bound target, check for GL errors and hand
 * the object to setTexture last, so a failed upload leaves the previous texture in place. The
 * upload calls name only the target, so the new texture has to stay bound from its construction to
 * its last level. loadFromFile also settles the format, the skipped levels and the expected level
 * sizes before it creates anything in GL.
 */
#include "engine/gl/RenderableTextureGL.h"

#include "core/src/Debug"
#include "core/src/Exception"
#include "core/src/Image"
#include "engine/assets/AssetProcessor.h"
#include "engine/assets/DDSFile.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/scene/Renderer.h"

#include <memory>
#include <utility>
#include <vector>

namespace engine {

namespace {

const GLint kCompressedDXT1 = 0x83F1;
const GLint kCompressedDXT3 = 0x83F2;
const GLint kCompressedDXT5 = 0x83F3;
const GLint kCompressedSRGBDXT1 = 0x8C4D;
const GLint kCompressedSRGBDXT3 = 0x8C4E;
const GLint kCompressedSRGBDXT5 = 0x8C4F;
const GLenum kMaxAnisotropyParameter = 0x84FE;

bool isCompressed(GLint format)
{
    return format == kCompressedDXT1 || format == kCompressedDXT3 || format == kCompressedDXT5 ||
           format == kCompressedSRGBDXT1 || format == kCompressedSRGBDXT3 || format == kCompressedSRGBDXT5;
}

// The formats uploaded as four bytes per texel. GL_RGB and GL_SRGB belong here too, because their
// DDS source still carries an unused fourth byte.
bool isByteFormat(GLint format)
{
    return format == GL_RGB || format == GL_RGBA || format == GL_SRGB || format == GL_SRGB_ALPHA;
}

// What an upload of one level hands to GL.
int64_t uploadBytes(GLint format, int width, int height, int depth)
{
    if (isCompressed(format)) {
        int64_t block = (format == kCompressedDXT1 || format == kCompressedSRGBDXT1) ? 8 : 16;
        // Blocks cover 4 x 4 texels and partial ones count whole: a 5 x 5 DXT1 level takes 2 x 2 x
        // 8 = 32 bytes, and a 1 x 1 level still takes 8.
        return int64_t((width + 3) / 4) * ((height + 3) / 4) * block * depth;
    }
    // Four half floats make 8 bytes; the byte formats take 4, with or without alpha.
    int64_t texel = format == GL_RGBA16F ? 8 : 4;
    return int64_t(width) * height * depth * texel;
}

// DDS keeps blue, green, red, alpha.
void swapRedBlue(uint8_t* data, int64_t texels)
{
    // Works in place on 4-byte texels; green and alpha stay where they are.
    for (int64_t i = 0; i < texels; ++i) {
        uint8_t b = data[4 * i];
        data[4 * i] = data[4 * i + 2];
        data[4 * i + 2] = b;
    }
}

int halve(int n)
{
    // Rounds down but never below 1, as GL sizes its mip levels: 5, 2, 1, 1.
    return n / 2 > 1 ? n / 2 : 1;
}

} // namespace

RenderableTextureGL::RenderableTextureGL(TextureGL* texture) : m_texture(texture) {}

RenderableTextureGL::~RenderableTextureGL()
{
    delete m_texture;
}

void RenderableTextureGL::setTexture(TextureGL* texture)
{
    // Without this test, setting the same texture again would delete the one being kept.
    if (texture == m_texture)
        return;
    delete m_texture;
    m_texture = texture;
}

int RenderableTextureGL::getWidth() const
{
    return m_texture ? m_texture->m_width : 0;
}

int RenderableTextureGL::getHeight() const
{
    return m_texture ? m_texture->m_height : 0;
}

void RenderableTextureGL::createFromImage(const core::Image& image, bool generateMipmaps)
{
    int width = image.getWidth();
    int height = image.getHeight();
    int levels = 1;
    // A size below 1 counts as 1, for the chain length only.
    if (generateMipmaps)
        levels = fullMipChainLength(width > 0 ? width : 1, height > 0 ? height : 1);
    // Held by a unique_ptr so that a throwing checkGLError deletes it. The pixels go up as
    // GL_BGRA, so no red and blue swap is needed as it is for DDS data.
    std::unique_ptr<Texture2DGL> texture(new Texture2DGL(width, height, levels, GL_RGBA8,
                                                         levels > 1 ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR, GL_LINEAR,
                                                         GL_REPEAT, GL_RGBA));
    // Rows as stored: image row 0 (the top) is texture row 0 (t = 0).
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, image.getPixels());
    checkGLError("glTexImage2D");
    if (levels > 1) {
        // Derives the smaller levels from level 0, so it has to follow that upload.
        glGenerateMipmap(GL_TEXTURE_2D);
        checkGLError("glGenerateMipmap");
    }
    setTexture(texture.release());
}

void RenderableTextureGL::loadFromFile(const char* fileName, int mipSkip, bool sRGB)
{
    AssetProcessor* processor = findAssetProcessor(AssetProcessor::AssetType::Texture, fileName);
    const NativeInput nativeFile = processor->prepare(fileName);
    // Stored before the file is parsed, so it names the new file even when the load throws and the
    // old texture stays.
    m_fileName = fileName;

    DDSFile dds(nativeFile.name());
    int width = int(dds.getWidth());
    int height = int(dds.getHeight());
    // The depth field describes a volume only.
    int depth = dds.getTextureType() == DDSFile::Volume && (dds.getFlags() & dds::kDepth) ? int(dds.getDepth()) : 1;
    int levels = dds.getMipMapCount();
    int fullChain = fullMipChainLength(width, height);
    // A chain of the wrong length only warns; loading goes on with the number of levels the file
    // reports.
    if (levels > 1 && levels != fullChain)
        debugPrint("WARNING! %s has invalid number of mipmap levels (%d mipmap levels found, %d required)\n", fileName,
                   levels, fullChain);

    GLint internalFormat = 0;
    // sRGB selects the matching sRGB variant, except for half floats, which ignore it.
    switch (dds.getFormat()) {
    case dds::kA8R8G8B8: internalFormat = sRGB ? GL_SRGB_ALPHA : GL_RGBA; break;
    case dds::kX8R8G8B8: internalFormat = sRGB ? GL_SRGB : GL_RGB; break;
    case dds::kA16B16G16R16F: internalFormat = GL_RGBA16F; break;
    case dds::kDXT1: internalFormat = sRGB ? kCompressedSRGBDXT1 : kCompressedDXT1; break;
    case dds::kDXT3: internalFormat = sRGB ? kCompressedSRGBDXT3 : kCompressedDXT3; break;
    case dds::kDXT5: internalFormat = sRGB ? kCompressedSRGBDXT5 : kCompressedDXT5; break;
    default:
        throw core::Exception("Unsupported texture format (%d) in file %s", int(dds.getFormat()), fileName);
    }

    int type = dds.getTextureType();
    if (type != DDSFile::Texture2D && type != DDSFile::Volume)
        throw core::Exception("Unsupported dds texture type (%d) in file %s", type, fileName);
    // Volumes are loaded from their first level, which is why the 3D branch below reads level i
    // without an offset.
    if (type == DDSFile::Volume)
        mipSkip = 0;

    // Small textures keep their full size: skipping needs both sides at least 64 and three or more
    // levels.
    if (mipSkip > 0 && (width < 64 || height < 64 || levels < 3))
        mipSkip = 0;
    if (mipSkip > 0) {
        // Never past the last level of the chain.
        if (mipSkip >= levels)
            mipSkip = levels - 1;
        // From here width, height and levels describe what GL gets. 1024 x 512 with 11 levels and
        // a skip of 2 becomes 256 x 128 with 9 levels.
        levels -= mipSkip;
        for (int i = 0; i < mipSkip; ++i) {
            width = halve(width);
            height = halve(height);
        }
    }

    // Every level must hold what GL will read of it.
    {
        int w = width, h = height, d = depth;
        for (int i = 0; i < levels; ++i) {
            // The sizes must match exactly, so a level that is too long is refused as well.
            // Checking before the upload keeps GL from reading past the end of data.
            if (int64_t(dds.getLevelSize(mipSkip + i)) != uploadBytes(internalFormat, w, h, d))
                throw core::Exception("DDS file %s is too short for its mip-map chain", fileName);
            w = halve(w);
            h = halve(h);
            if (type == DDSFile::Volume)
                d = halve(d);
        }
    }

    GLint minFilter = GL_LINEAR;
    int filterSetting = 0;
    // A single level stays at plain linear filtering and never asks the renderer. Otherwise a
    // setting below 1 uses the nearest level, and 1 or more blends between two levels.
    if (levels >= 2) {
        filterSetting = currentRenderer()->m_textureFilter;
        minFilter = filterSetting < 1 ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_LINEAR;
    }

    std::vector<uint8_t> data;
    std::unique_ptr<TextureGL> texture;
    if (type == DDSFile::Texture2D) {
        texture.reset(new Texture2DGL(width, height, levels, internalFormat, minFilter, GL_LINEAR, GL_REPEAT, GL_RGBA));
        // g_glMaxAnisotropy is 0 without the extension, which keeps the parameter away from
        // drivers that do not know it.
        if (filterSetting == 2 && levels > 1 && g_glMaxAnisotropy > 0.0f)
            glTexParameterf(GL_TEXTURE_2D, kMaxAnisotropyParameter, g_glMaxAnisotropy);
        for (int i = 0; i < levels; ++i) {
            // i is the GL level and mipSkip + i the level in the file: with a skip of 2, file
            // level 2 becomes GL level 0.
            int size = dds.getLevelSize(mipSkip + i);
            data.assign(size_t(size), 0);
            dds.readLevel(mipSkip + i, data.data());
            // Half-float texels are stored red first, so they go up without a swap.
            if (internalFormat == GL_RGBA16F) {
                glTexImage2D(GL_TEXTURE_2D, i, GL_RGBA16F, width, height, 0, GL_RGBA, GL_HALF_FLOAT, data.data());
                checkGLError("glTexImage2D");
            } else if (isByteFormat(internalFormat)) {
                // After the swap the data is four bytes in GL_RGBA order, also for the formats
                // without alpha, where GL drops the fourth byte.
                swapRedBlue(data.data(), int64_t(width) * height);
                glTexImage2D(GL_TEXTURE_2D, i, internalFormat, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, data.data());
                checkGLError("glTexImage2D");
            } else {
                // Compressed blocks go up as stored; GL rejects a size that does not fit the
                // dimensions, which the check above has already compared.
                glCompressedTexImage2D(GL_TEXTURE_2D, i, GLenum(internalFormat), width, height, 0, size, data.data());
                checkGLError("glCompressedTexImage2D");
            }
            width = halve(width);
            height = halve(height);
        }
    } else {
        texture.reset(new Texture3DGL(width, height, depth, levels, internalFormat, minFilter, GL_LINEAR, GL_REPEAT,
                                      GL_RGBA));
        for (int i = 0; i < levels; ++i) {
            int size = dds.getLevelSize(i);
            data.assign(size_t(size), 0);
            dds.readLevel(i, data.data());
            if (internalFormat == GL_RGBA16F) {
                glTexImage3D(GL_TEXTURE_3D, i, GL_RGBA16F, width, height, depth, 0, GL_RGBA, GL_HALF_FLOAT, data.data());
                checkGLError("glTexImage3D");
            } else if (isByteFormat(internalFormat)) {
                // The texel count includes depth, so every slice of the level is swapped.
                swapRedBlue(data.data(), int64_t(width) * height * depth);
                glTexImage3D(GL_TEXTURE_3D, i, internalFormat, width, height, depth, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                             data.data());
                checkGLError("glTexImage3D");
            } else {
                glCompressedTexImage3D(GL_TEXTURE_3D, i, GLenum(internalFormat), width, height, depth, 0, size,
                                       data.data());
                checkGLError("glCompressedTexImage3D");
            }
            width = halve(width);
            height = halve(height);
            // A volume shrinks along all three axes, so depth follows width and height in step
            // with the size check.
            depth = halve(depth);
        }
    }
    // Reached only once every level is uploaded; the previous texture is deleted here.
    setTexture(texture.release());
}

} // namespace engine
