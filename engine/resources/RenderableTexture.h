// A texture of the back end, listed in the file-resource registry under the file name that it
// was loaded from.
#pragma once

#include "core/src/FileResource"

namespace core {
class Image;
}

namespace engine {

class RenderableTexture : public core::FileResource
{
public:
    // Uploads the image's pixels as a 2D texture of its size, with a full mip chain when asked.
    virtual void createFromImage(const core::Image& image, bool generateMipmaps) = 0;
    // Stores the name first, converts the source through the texture asset processor of its
    // extension, then loads the native file without its skipLevels largest mip levels; sRGB
    // selects sRGB formats where the back end has them. Throws core::Exception on a missing
    // processor, a bad file or an unsupported format.
    virtual void loadFromFile(const char* fileName, int skipLevels, bool sRGB) = 0;
    // Writes the texture as a DDS file where the back end can.
    virtual void save(const char* fileName) = 0;
    // Of the top level.
    virtual int getWidth() const = 0;
    virtual int getHeight() const = 0;

    // A new texture of the current renderer filled from the image with mipmaps, owned by the
    // caller. Throws "renderer not initialized" without a renderer.
    static RenderableTexture* create(const core::Image& image);

    // The registered texture of exactly that file name, else a new one of the current renderer
    // loaded from the file. Sharing ignores the flags: a second load of a name with other
    // skipLevels or sRGB values returns the first texture. A load that throws leaves nothing
    // behind. Throws "renderer not initialized" when a texture must be made without a renderer.
    static RenderableTexture* load(const char* fileName, int skipLevels = 0, bool sRGB = false);
};

} // namespace engine
