// The monitors: the primary one's size and work area, and the list of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Size of the primary monitor (else monitor 0); 0 x 0 headless.
void desktopSize(int& width, int& height);

struct DisplayDevice
{
    std::string name;
    std::string description;
    uint32_t stateFlags = 0;   // 0x5 primary, 0x1 otherwise
};
std::vector<DisplayDevice> displayDevices();

// The work area of the primary monitor (else monitor 0). False without a display.
bool workArea(int& left, int& top, int& right, int& bottom);

} // namespace platform
