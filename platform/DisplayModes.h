// The screen's display modes through XRandR.
#pragma once

#include <vector>

namespace platform {

struct DisplayMode
{
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
};

// Every mode of the default screen with the root window's depth, in XRandR's order; empty
// headless.
std::vector<DisplayMode> displayModes();

} // namespace platform
