#include "core/src/Timer"

#include "core/src/Platform"

namespace core {

Timer::Timer()
{
    reset();
}

void Timer::start(float offset)
{
    m_start = getTicks();
    m_offset = offset;
    // The reading at the start, so that the first delta is the time since then.
    m_last = -offset;
}

void Timer::reset()
{
    start(0);
}

float Timer::getElapsedTime() const
{
    return static_cast<float>(ticksToSeconds(getTicks() - m_start) - m_offset);
}

float Timer::getDeltaTime()
{
    float elapsed = getElapsedTime();
    float delta = elapsed - m_last;
    m_last = elapsed;
    return delta;
}

} // namespace core
