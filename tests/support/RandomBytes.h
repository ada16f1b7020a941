// Reproducible random bytes: content that does not compress.
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace testing_support {

// n bytes from a Mersenne Twister of the seed.
inline std::string noise(size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

} // namespace testing_support
