// The clock a video player plays by: restarted when a video opens, read at every update. The
// players use the real timer unless they are given another (tests and benchmarks step theirs).
#pragma once

#include "core/src/Timer"

namespace engine {

class VideoClock
{
public:
    virtual ~VideoClock() {}
    virtual void restart() = 0;
    // Seconds since the restart.
    virtual double getElapsedTime() = 0;
};

class TimerVideoClock : public VideoClock
{
public:
    void restart() override { m_timer.reset(); }
    double getElapsedTime() override { return m_timer.getElapsedTime(); }

private:
    core::Timer m_timer;
};

} // namespace engine
