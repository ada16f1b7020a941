/*
 * Makes textures through the current resource factory, from an image in memory or from a file
 * whose name is first looked up among the registered resources.
 */
#include "engine/resources/RenderableTexture.h"

#include "core/src/ScopedPtr"
#include "engine/resources/ResourceFactory.h"

namespace engine {

RenderableTexture* RenderableTexture::create(const core::Image& image)
{
    // Registered from construction, so a failed upload must not leave it listed.
    core::ScopedPtr<RenderableTexture> texture(currentResourceFactory()->createRenderableTexture());
    texture->createFromImage(image, true);
    return texture.release();
}

RenderableTexture* RenderableTexture::load(const char* fileName, int skipLevels, bool sRGB)
{
    if (!fileName)
        fileName = "";
    // A hit needs no factory, so a registered texture is found even while no renderer is
    // installed.
    if (RenderableTexture* shared = core::FileResource::find<RenderableTexture>(fileName))
        return shared;
    core::ScopedPtr<RenderableTexture> texture(currentResourceFactory()->createRenderableTexture());
    texture->loadFromFile(fileName, skipLevels, sRGB);
    return texture.release();
}

} // namespace engine
