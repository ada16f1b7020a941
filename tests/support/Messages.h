// The message of the core::Exception that a call throws.
#pragma once

#include "core/src/Exception"

#include <string>

namespace testing_support {

// Runs f and returns the message it throws, or "(no exception)".
template <typename F>
std::string messageOf(F f)
{
    try {
        f();
    } catch (const core::Exception& e) {
        return e.getMessage();
    }
    return "(no exception)";
}

} // namespace testing_support
