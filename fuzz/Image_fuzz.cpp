// Image loading over arbitrary bytes, identified by their content (or else as TGA, by the name).
#include "core/src/Exception"
#include "core/src/Image"

#include "FuzzSupport.h"

// A small quarantine: freed blocks are reused soon, so a write through a stale or overrun
// pointer lands in a live block and is caught in the run where it happens. ASAN_OPTIONS still
// overrides it.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=1";
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::silenceDebugOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::InputFile input("input.tga", data, size);
    try {
        core::Image image("input.tga");
        if (image.getWidth() > 0)
            image.getPixel(image.getWidth() - 1, image.getHeight() - 1);
    } catch (const core::Exception&) {
    }
    return 0;
}
