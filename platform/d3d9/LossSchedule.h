#pragma once

#include <cstdint>

namespace d3d9 {

// A device loss planned by frame numbers, for processes started by tests: the environment
// variable DELVHOLD_D3D9_LOSS = "L" or "L,R", read once when a device is made, loses the device
// at frame L and allows its reset at frame R. A frame is a Present (of the device or a swap
// chain) while the device works, and a cooperative-level test while it is lost. Anything else
// in the variable plans nothing.
class LossSchedule {
public:
    static const char* const kVariable;
    enum Action { None, Lose, AllowReset };

    // "L" or "L,R" with 0 < L < R; otherwise no plan.
    static LossSchedule parse(const char* text);
    static LossSchedule fromEnvironment();

    bool planned() const { return m_loseAt != 0; }
    // Counts a Present of a working device.
    Action present();
    // Counts a cooperative-level test of a lost device.
    Action lostTest();

private:
    Action step(bool lost);

    uint64_t m_loseAt = 0;
    uint64_t m_resetAt = 0;
    uint64_t m_frames = 0;
};

} // namespace d3d9
