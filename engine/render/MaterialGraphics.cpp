/*
 * Prepares a material's source texture and a transform, then leaves the drawing to the back end's
 * drawQuad. A null material falls back to m_material, which must be set by then.
 */
#include "engine/render/MaterialGraphics.h"

#include "core/src/Vec"
#include "engine/render/ScreenMath.h"
#include "engine/scene/Renderer.h"

namespace engine {

void MaterialGraphics::drawRect(RenderableTexture* texture, const core::Vec2& position, const core::Vec2& size,
                                Material* material)
{
    if (!material)
        material = m_material.get();
    Renderer* renderer = currentRenderer();
    float vw = float(renderer->m_viewport.width);
    float vh = float(renderer->m_viewport.height);
    // An empty viewport returns before the material's texture is changed.
    if (!(vw > 0) || !(vh > 0))
        return;
    material->setTexture("g_sourceTex", texture);
    drawQuad(material, rectTransform(position.x, position.y, size.x, size.y, vw, vh));
}

void MaterialGraphics::drawRect(Material* material)
{
    if (!material)
        material = m_material.get();
    // The identity transform leaves the quad covering the full screen.
    drawQuad(material, core::Mat4());
}

void MaterialGraphics::blit(RenderableTexture* source, RenderableTexture* target, Material* material)
{
    if (!material)
        material = m_material.get();
    // The target stays bound after the blit; nothing here restores the previous one.
    setRenderTarget(target);
    material->setTexture(m_blitSampler, source);
    drawQuad(material, core::Mat4());
}

} // namespace engine
