// The benchmarks' renderer: off-screen at the given size, without vertical sync, its shader
// compile messages kept quiet. A failed init ends the program with its reason, since a benchmark
// without its renderer would measure nothing.
#pragma once

#include "core/src/Debug"
#include "core/src/Exception"
#include "engine/gl/RendererGL.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace bench {

inline void quietDebug(const char*) {}

// Either back end's init at that size, off-screen and without vertical sync.
inline void initOffscreen(engine::Renderer& renderer, int width, int height, bool notebookMode)
{
    engine::RendererSettings settings;
    settings.width = width;
    settings.height = height;
    settings.notebookMode = notebookMode;
    settings.verticalSync = 0;
    core::DebugSink previous = core::setDebugSink(&quietDebug);
    try {
        renderer.init(settings);
    } catch (const core::Exception& e) {
        std::fprintf(stderr, "renderer init: %s\n", e.getMessage());
        std::abort();
    }
    core::setDebugSink(previous);
}

inline std::unique_ptr<engine::RendererGL> makeOffscreenRenderer(int width, int height, bool notebookMode)
{
    std::unique_ptr<engine::RendererGL> renderer(new engine::RendererGL());
    initOffscreen(*renderer, width, height, notebookMode);
    return renderer;
}

} // namespace bench
