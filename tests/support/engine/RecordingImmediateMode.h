// An immediate-mode back end for tests: it draws nothing and records every call with its
// vertices, state, texture and 3D flag. It binds itself to the front end when constructed and
// unbinds itself, if still bound, when destroyed.
#pragma once

#include "core/src/Color"
#include "core/src/Vec"
#include "engine/scene/Immediate.h"
#include "engine/scene/ImmediateMode.h"

#include <string>
#include <vector>

namespace testing_support {

struct ImmediateCall
{
    // The slot's name: "beginDraw", "drawLines", "setClipRect", ...
    std::string slot;
    std::vector<engine::immediate::Vertex> vertices;
    engine::immediate::State state{};
    engine::RenderableTexture* texture = nullptr;
    bool is3D = false;
    // setClipRect's four values, a mode setter's value or a draw call's vertex count in ints[0].
    int ints[4] = {0, 0, 0, 0};
    // The texture's width read during the call, so a freed texture shows in the sanitizer build.
    int textureWidth = 0;
    // drawLinesAntialiased's width, or fillRoundedRects' radius.
    float value = 0;
    core::Vec2 position;
    core::Vec2 size;
    core::Color color;
};

class RecordingImmediateMode : public engine::ImmediateMode
{
public:
    RecordingImmediateMode(int width = 800, int height = 600);
    ~RecordingImmediateMode();
    RecordingImmediateMode(const RecordingImmediateMode&) = delete;
    RecordingImmediateMode& operator=(const RecordingImmediateMode&) = delete;

    void beginDraw() override;
    void endDraw() override;
    void setClipRect(int x0, int y0, int x1, int y1) override;
    void setBlendMode(int blendMode) override;
    void setTextureFilterMode(int filter) override;
    void setTextureAddressMode(int addressMode) override;
    void getScreenSize(int& width, int& height) override;
    void drawPoints(const engine::immediate::Vertex* vertices, int count, const engine::immediate::State& state,
                    bool is3D) override;
    void drawLines(const engine::immediate::Vertex* vertices, int count, const engine::immediate::State& state,
                   bool is3D) override;
    void drawTriangles(const engine::immediate::Vertex* vertices, int count, const engine::immediate::State& state,
                       engine::RenderableTexture* texture, bool is3D) override;
    void drawQuads(const engine::immediate::Vertex* vertices, int count, const engine::immediate::State& state,
                   engine::RenderableTexture* texture, bool is3D) override;
    void drawLinesAntialiased(const engine::immediate::Vertex* vertices, int count,
                              const engine::immediate::State& state, float lineWidth) override;
    void fillRoundedRects(const core::Vec2& position, const core::Vec2& size, float radius,
                          const core::Color& color) override;
    bool supportsRoundedRects() override { return roundedRects; }

    // The recorded slot names in order, "getScreenSize" left out.
    std::vector<std::string> slots() const;
    // The draw calls only.
    std::vector<const ImmediateCall*> draws() const;

    int width;
    int height;
    bool roundedRects = false;
    // Off, the draw calls keep no vertices (for long runs).
    bool keepVertices = true;
    std::vector<ImmediateCall> calls;

private:
    ImmediateCall& record(const char* slot);
    void recordDraw(const char* slot, const engine::immediate::Vertex* vertices, int count,
                    const engine::immediate::State& state, engine::RenderableTexture* texture, bool is3D);
};

} // namespace testing_support
