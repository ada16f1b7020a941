/*
 * Holds the process-wide drawing object and turns a rectangle without a size into one of its
 * texture's size.
 */
#include "engine/scene/Graphics.h"

#include "core/src/Vec"
#include "engine/resources/RenderableTexture.h"

namespace engine {

Graphics* g_graphics = nullptr;

void Graphics::drawRect(RenderableTexture* texture, const core::Vec2& position, Material* material)
{
    core::Vec2 size = texture ? core::Vec2(float(texture->getWidth()), float(texture->getHeight())) : core::Vec2();
    drawRect(texture, position, size, material);
}

Graphics::~Graphics()
{
    // Another object may have taken its place.
    if (g_graphics == this)
        g_graphics = nullptr;
}

} // namespace engine
