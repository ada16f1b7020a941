// Sweeps that every binary reader's tests run: each proper prefix of a valid input must be
// refused with a core::Exception, and seeded byte mutations must never crash or hang (the
// sanitizer build turns an out-of-bounds read into a failure).
#pragma once

#include "core/src/Exception"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>

namespace testing_support {

// parse(bytes) reads one input and throws core::Exception when it is malformed.
template <typename Parse>
void expectEveryPrefixThrows(const std::string& valid, Parse parse)
{
    for (size_t n = 0; n < valid.size(); ++n) {
        bool threw = false;
        try {
            parse(valid.substr(0, n));
        } catch (const core::Exception&) {
            threw = true;
        }
        if (!threw) {
            ADD_FAILURE() << "prefix of " << n << " of " << valid.size() << " bytes was accepted";
            return;
        }
    }
}

// Runs parse over `cases` copies of valid with 1 to 4 bytes changed each; a core::Exception is
// an acceptable answer, anything else (another exception, a crash) fails the test.
template <typename Parse>
void mutateAndParse(const std::string& valid, int cases, unsigned seed, Parse parse)
{
    if (valid.empty())
        return;
    std::mt19937 random(seed);
    for (int i = 0; i < cases; ++i) {
        std::string bytes = valid;
        int changes = 1 + static_cast<int>(random() % 4);
        for (int c = 0; c < changes; ++c) {
            size_t at = random() % bytes.size();
            // Half the changes set a byte to an edge value, which reaches length checks.
            static const unsigned char edges[] = {0x00, 0x01, 0x7f, 0x80, 0xfe, 0xff};
            bytes[at] = static_cast<char>(random() % 2 ? edges[random() % 6] : random());
        }
        try {
            parse(bytes);
        } catch (const core::Exception&) {
        }
    }
}

} // namespace testing_support
