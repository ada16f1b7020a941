/*
 * Turns each drawing request into a GraphicsCall appended to one list, so a test can check order
 * and arguments without a device. Every method fills a fresh record, names the slot, sets just the
 * fields it has arguments for and leaves the rest at their defaults. Pointers are stored and not
 * followed, so null arguments are recorded like others.
 */
#include "support/engine/RecordingGraphics.h"

namespace testing_support {

void RecordingGraphics::setRenderTarget(engine::RenderableTexture* target)
{
    GraphicsCall call;
    call.slot = "setRenderTarget";
    call.target = target;
    calls.push_back(call);
}

void RecordingGraphics::setViewport(int x, int y, int width, int height)
{
    GraphicsCall call;
    call.slot = "setViewport";
    call.ints[0] = x;
    call.ints[1] = y;
    call.ints[2] = width;
    call.ints[3] = height;
    calls.push_back(call);
}

void RecordingGraphics::clear(const core::Color& color)
{
    GraphicsCall call;
    call.slot = "clear";
    call.color = color;
    calls.push_back(call);
}

void RecordingGraphics::drawRect(engine::RenderableTexture* texture, const core::Vec2& position,
                                 const core::Vec2& size, engine::Material* material)
{
    GraphicsCall call;
    call.slot = "drawRect(size)";
    call.texture = texture;
    call.position = position;
    call.size = size;
    call.material = material;
    calls.push_back(call);
}

// The size field keeps its default here; the slot name, not that value, tells this overload from
// the one given a size.
void RecordingGraphics::drawRect(engine::RenderableTexture* texture, const core::Vec2& position,
                                 engine::Material* material)
{
    GraphicsCall call;
    call.slot = "drawRect(own size)";
    call.texture = texture;
    call.position = position;
    call.material = material;
    calls.push_back(call);
}

void RecordingGraphics::drawRect(engine::Material* material)
{
    GraphicsCall call;
    call.slot = "drawRect(target)";
    call.material = material;
    calls.push_back(call);
}

// The source goes into the texture field, so a blit from A to B reads as texture A, target B.
void RecordingGraphics::blit(engine::RenderableTexture* source, engine::RenderableTexture* target,
                             engine::Material* material)
{
    GraphicsCall call;
    call.slot = "blit";
    call.texture = source;
    call.target = target;
    call.material = material;
    calls.push_back(call);
}

} // namespace testing_support
