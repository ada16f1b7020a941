/*
 * Parses a loss plan from text and plays it back one frame at a time. The public counting calls
 * share one frame counter and differ only in whether the device is lost. The result is just an
 * action for the caller to carry out.
 */
#include "platform/d3d9/LossSchedule.h"

#include <cerrno>
#include <cstdlib>

namespace d3d9 {

namespace {

// A decimal number above 0 at text; end points past it. False for anything else.
bool readCount(const char* text, const char*& end, uint64_t& value)
{
    // strtoull alone would skip blanks and accept a sign, turning "-1" into a huge count.
    if (*text < '0' || *text > '9')
        return false;
    errno = 0;
    char* stop = nullptr;
    const unsigned long long n = std::strtoull(text, &stop, 10);
    if (errno != 0 || n == 0)
        return false;
    end = stop;
    value = n;
    return true;
}

} // namespace

const char* const LossSchedule::kVariable = "DELVHOLD_D3D9_LOSS";

LossSchedule LossSchedule::parse(const char* text)
{
    LossSchedule plan;
    if (!text)
        return plan;
    const char* end = text;
    uint64_t loseAt = 0, resetAt = 0;
    if (!readCount(text, end, loseAt))
        return plan;
    if (*end == ',') {
        if (!readCount(end + 1, end, resetAt) || resetAt <= loseAt)
            return plan;
    }
    if (*end != '\0')
        return plan;
    plan.m_loseAt = loseAt;
    plan.m_resetAt = resetAt;
    return plan;
}

LossSchedule LossSchedule::fromEnvironment()
{
    return parse(std::getenv(kVariable));
}

LossSchedule::Action LossSchedule::present()
{
    return step(false);
}

LossSchedule::Action LossSchedule::lostTest()
{
    return step(true);
}

LossSchedule::Action LossSchedule::step(bool lost)
{
    // With "5,8" the fifth present returns Lose, and if three lost tests follow, the third returns
    // AllowReset. With "5" alone m_resetAt stays 0, which the incremented counter does not match.
    if (!planned())
        return None;
    ++m_frames;
    if (!lost && m_frames == m_loseAt)
        return Lose;
    if (lost && m_frames == m_resetAt)
        return AllowReset;
    return None;
}

} // namespace d3d9
