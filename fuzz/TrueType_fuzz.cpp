// TrueType fonts over arbitrary bytes: every glyph of the character set rendered plain and
// outlined at a size the first byte picks, packed into the atlas. Without a renderer the atlas
// texture is never made: the load ends with "renderer not initialized" once everything else ran.
#include "core/src/Exception"
#include "engine/assets/Font.h"

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::silenceDebugOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::InputFile input("input.ttf", data, size);
    // Sizes up to 64 keep each run short; the checks do not depend on the size.
    const int pixels = size > 0 ? 1 + data[size - 1] % 64 : 12;
    for (bool stroke : {false, true}) {
        try {
            delete engine::Font::loadTrueType("input.ttf", pixels, stroke);
        } catch (const core::Exception&) {
        }
    }
    return 0;
}
