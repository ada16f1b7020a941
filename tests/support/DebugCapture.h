// Collects everything written through debugPrint while it lives.
#pragma once

#include "core/src/Debug"

#include <string>

namespace testing_support {

class DebugCapture
{
public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    const std::string& text() const;
    // Number of times the substring occurs in the captured text.
    int count(const std::string& needle) const;
    void clear();

private:
    core::DebugSink m_previous;
};

} // namespace testing_support
