// The toolkit's keys in the terms of the window layer: virtual-key codes, scan codes and the
// characters keys produce. Pure functions, no display needed.
#pragma once

#include <cstdint>

namespace platform {

struct KeyTranslation
{
    int code = 0;            // virtual-key code; 0 for a key that has none
    int scanCode = 0;
    bool extended = false;   // a key of the extended block (right Control, arrows, ...)
    uint32_t character = 0;  // Return, Tab, BackSpace and Escape as their control codes; 0 for dead keys
};

// keyval: as the event reports it; baseKeyval: level 0 of the key with only NumLock applied (0
// when none); unicode: the character of keyval; keycode: the hardware keycode.
KeyTranslation translateKey(uint32_t keyval, uint32_t baseKeyval, uint32_t unicode, int keycode);

} // namespace platform
