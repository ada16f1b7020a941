// The file-backed texture of the GL back end, and the handle of every texture the renderer
// hands out (render buffers, baked shadow maps).
#pragma once

#include "engine/gl/TextureGL.h"
#include "engine/resources/RenderableTexture.h"

namespace engine {

class RenderableTextureGL : public RenderableTexture
{
public:
    RenderableTextureGL() = default;
    // Takes ownership of a texture made elsewhere (render buffers, baked shadow maps).
    explicit RenderableTextureGL(TextureGL* texture);
    ~RenderableTextureGL() override;

    // GL textures are neither reloaded nor saved.
    void reload() override {}
    void createFromImage(const core::Image& image, bool generateMipmaps) override;
    void loadFromFile(const char* fileName, int skipLevels, bool sRGB) override;
    void save(const char*) override {}
    int getWidth() const override;
    int getHeight() const override;

    TextureGL* getTexture() const { return m_texture; }
    // Deletes the previous texture.
    void setTexture(TextureGL* texture);

private:
    TextureGL* m_texture = nullptr;
};

} // namespace engine
