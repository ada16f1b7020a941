// Runs a case in a child process that cannot take more than a bound of memory, so that a
// regression towards gigabyte allocations fails the test instead of taking the machine down.
#pragma once

#include <cstddef>
#include <functional>

namespace testing_support {

// What the child's case ended with beyond its own results.
constexpr int kOverMemoryLimit = 90;
constexpr int kUnexpectedException = 91;

// Runs body in a forked child whose heap may grow by at most megabytes (an address-space limit;
// in the sanitizer build, where that limit cannot work, a check on every allocation). Returns
// body's result, kOverMemoryLimit when the bound was hit, kUnexpectedException for a throw that
// body let out, or 128 + the signal that ended the child.
int runWithMemoryLimit(size_t megabytes, const std::function<int()>& body);

} // namespace testing_support
