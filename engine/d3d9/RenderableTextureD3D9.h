// The file-backed texture of the Direct3D 9 back end: a managed 2D, cube or volume texture
// filled from an image or from the texture asset processor's DDS file, whose format goes to
// Direct3D unchanged. sRGB is applied when sampling (the flag is kept for the samplers), the
// texture follows edits of its file and can be saved as DDS.
#pragma once

#include "d3d/Textures.h"
#include "engine/d3d9/DeviceObjects.h"
#include "engine/resources/RenderableTexture.h"

namespace engine {

class RenderableTextureD3D9 : public RenderableTexture
{
public:
    RenderableTextureD3D9() = default;
    // Takes over a texture made elsewhere (render targets, render buffers).
    explicit RenderableTextureD3D9(d3d::BaseTexture* texture) { m_texture.reset(texture); }
    ~RenderableTextureD3D9() override = default;

    // Loads the file again with the kept mip skip and sRGB flag; a failure keeps the texture
    // as it was and passes on. Nothing once the texture's device is gone.
    void reload() override;
    // A 2D A8R8G8B8 texture, rows copied at the locked pitch.
    void createFromImage(const core::Image& image, bool generateMipmaps) override;
    // Builds the new texture completely before it replaces the old one. Both fills throw
    // "Direct3D 9 renderer not initialized" without a device.
    void loadFromFile(const char* fileName, int skipLevels, bool sRGB) override;
    // Throws "D3DXSaveTextureToFile failed" (a Direct3D error).
    void save(const char* fileName) override;
    int getWidth() const override;
    int getHeight() const override;

    d3d::BaseTexture* getTexture() const { return m_texture.get(); }
    // Null for a cube or volume texture or none.
    d3d::Texture2D* getTexture2D() const { return dynamic_cast<d3d::Texture2D*>(m_texture.get()); }
    bool isSRGB() const { return m_sRGB; }
    int getMipSkip() const { return m_mipSkip; }

private:
    DeviceObject<d3d::BaseTexture> m_texture;
    int m_mipSkip = 0;
    bool m_sRGB = false;
};

// The 2D render target of a texture, null for none. Anything else throws core::Exception "%s
// must be a 2D render target, not %s" with the role ("The render target") and what it is.
d3d::Texture2D* renderTargetOf(RenderableTexture* texture, const char* role);

// Copies rows packed source rows of rowBytes into memory of the given pitch (at most pitch bytes
// of each).
void copyRows(void* destination, int pitch, const void* source, int rowBytes, int rows);

} // namespace engine
