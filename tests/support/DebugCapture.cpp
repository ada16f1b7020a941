/*
 * Diverts debug output into one string shared by all captures and restores the previous sink at
 * the end, so a nested capture wipes what the outer one gathered.
 */
#include "support/DebugCapture.h"

namespace testing_support {

namespace {

std::string g_captured;

void captureSink(const char* text)
{
    g_captured += text;
}

} // namespace

DebugCapture::DebugCapture() : m_previous(core::setDebugSink(&captureSink))
{
    g_captured.clear();
}

DebugCapture::~DebugCapture()
{
    core::setDebugSink(m_previous);
}

const std::string& DebugCapture::text() const
{
    return g_captured;
}

int DebugCapture::count(const std::string& needle) const
{
    int hits = 0;
    // Advancing by one counts overlaps: "aa" occurs twice in "aaa".
    for (size_t at = g_captured.find(needle); at != std::string::npos; at = g_captured.find(needle, at + 1))
        ++hits;
    return hits;
}

void DebugCapture::clear()
{
    g_captured.clear();
}

} // namespace testing_support
