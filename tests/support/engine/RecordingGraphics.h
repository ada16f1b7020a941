// A graphics object for tests: it draws nothing and records every call with its arguments.
#pragma once

#include "core/src/Color"
#include "core/src/Vec"
#include "engine/scene/Graphics.h"

#include <string>
#include <vector>

namespace testing_support {

// One recorded call, with fields shared by all slots: which of them carry meaning depends on slot,
// and a null pointer or zero may be either an argument or an untouched default.
struct GraphicsCall
{
    std::string slot;
    // Raw pointers for comparing identities; the record keeps nothing alive, so an object may be
    // gone when the test reads them.
    engine::RenderableTexture* texture = nullptr;
    engine::RenderableTexture* target = nullptr;
    engine::Material* material = nullptr;
    core::Vec2 position;
    core::Vec2 size;
    core::Color color;
    // Filled by setViewport alone as x, y, width, height: a 640 by 480 viewport at the origin
    // gives {0, 0, 640, 480}.
    int ints[4] = {0, 0, 0, 0};
};

class RecordingGraphics : public engine::Graphics
{
public:
    RecordingGraphics() = default;
    ~RecordingGraphics() = default;
    RecordingGraphics(const RecordingGraphics&) = delete;
    RecordingGraphics& operator=(const RecordingGraphics&) = delete;

    void setRenderTarget(engine::RenderableTexture* target) override;
    void setViewport(int x, int y, int width, int height) override;
    void clear(const core::Color& color) override;
    // Recorded as "drawRect(size)", "drawRect(own size)" and "drawRect(target)".
    void drawRect(engine::RenderableTexture* texture, const core::Vec2& position, const core::Vec2& size,
                  engine::Material* material) override;
    void drawRect(engine::RenderableTexture* texture, const core::Vec2& position, engine::Material* material) override;
    void drawRect(engine::Material* material) override;
    void blit(engine::RenderableTexture* source, engine::RenderableTexture* target, engine::Material* material) override;

    // In call order; grows until the test clears it.
    std::vector<GraphicsCall> calls;
};

} // namespace testing_support
