/*
 * Blurs a texture in two draws, one per axis, passing the image through a temporary texture and
 * back. Both passes use the same shader pair and differ only in target, input and the direction of
 * the sample offsets. On return render target 0 is still the blurred texture, so the caller has to
 * select its own target again before drawing on.
 */
#include "engine/d3d9/BlurFilterD3D9.h"

#include "core/src/Exception"
#include "d3d/Textures.h"
#include "engine/d3d9/FullscreenPassD3D9.h"
#include "engine/d3d9/MeshDrawD3D9.h"
#include "engine/d3d9/RenderContextD3D9.h"

namespace engine {

BlurFilterD3D9::BlurFilterD3D9(RenderContextD3D9* context) : m_context(context)
{
    m_vertexShader.reset(new d3d::VertexShader("shaders/d3d9/post.hlsl", "blur_vs", nullptr, d3d::Shader::FromFile));
    m_pixelShader.reset(new d3d::PixelShader("shaders/d3d9/post.hlsl", "blur_ps", nullptr, d3d::Shader::FromFile));
}

void BlurFilterD3D9::apply(d3d::Texture2D* texture, d3d::Texture2D* temporary)
{
    if (!temporary || temporary->getWidth() != texture->getWidth() || temporary->getHeight() != texture->getHeight())
        throw core::Exception("Blur temporary texture must be %dx%d", texture->getWidth(), texture->getHeight());
    RenderContextD3D9& c = *m_context;
    const float w = float(texture->getWidth()), h = float(texture->getHeight());
    // The two arrays are mirror images, so a pass never samples the texture it draws into: pass 0
    // reads texture and fills temporary, pass 1 goes the other way.
    d3d::Texture2D* const targets[2] = {temporary, texture};
    d3d::Texture2D* const inputs[2] = {texture, temporary};
    for (int pass = 0; pass < 2; ++pass) {
        // The target sets the viewport to the whole map.
        c.getDevice()->setRenderTarget(0, targets[pass], 0);
        setFullscreenPassStates(c, false, false);
        c.setVertexShader(m_vertexShader.get());
        c.setPixelShader(m_pixelShader.get());
        c.setTexture("g_tex", plainSampler(inputs[pass], TextureFilter::Linear, TextureAddressMode::Clamp));
        c.setConstant("g_invTexRes", core::Vec2(1.0f / w, 1.0f / h));
        core::Vec3 samples[7];
        // Each sample holds an offset in texture coordinates and a weight. At a width of 512 the
        // first pass runs from -3/512 to 3/512 with y at 0. Seven weights of 1/7 add up to 1, so
        // flat areas keep their value.
        for (int k = -3; k <= 3; ++k)
            samples[k + 3] = core::Vec3(pass == 0 ? float(k) / w : 0.0f, pass == 0 ? 0.0f : float(k) / h, 1.0f / 7.0f);
        c.setConstantArray("g_samples", samples, 7);
        c.commitConstants();
        c.drawFullscreenQuad();
    }
}

} // namespace engine
