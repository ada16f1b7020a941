// The renderer's 2D drawing object. Owned and deleted by the renderer that made it, never
// through this interface.
#pragma once

namespace core {
struct Color;
struct Vec2;
} // namespace core

namespace engine {

class Material;
class RenderableTexture;

class Graphics
{
public:
    // Null: the window's back buffer.
    virtual void setRenderTarget(RenderableTexture* target) = 0;
    virtual void setViewport(int x, int y, int width, int height) = 0;
    virtual void clear(const core::Color& color) = 0;
    // A null material takes the graphics object's default material.
    virtual void drawRect(RenderableTexture* texture, const core::Vec2& position, const core::Vec2& size,
                          Material* material) = 0;
    // At the texture's own size; one body serves every back end.
    virtual void drawRect(RenderableTexture* texture, const core::Vec2& position, Material* material);
    // Covering the whole target.
    virtual void drawRect(Material* material) = 0;
    // Sets the target, hands the source to the material's source-texture parameter and covers
    // the target with the material.
    virtual void blit(RenderableTexture* source, RenderableTexture* target, Material* material) = 0;

protected:
    // Clears g_graphics when it points to this object, so nothing reaches a freed back end.
    ~Graphics();
};

// Set by the renderer's init.
extern Graphics* g_graphics;

} // namespace engine
