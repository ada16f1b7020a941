// Writes the sample game's blip: make_blip data/sample/sounds/blip.wav
#include "support/audio/WavWriter.h"

#include <cstdio>
#include <exception>

// The exit code tells the cases apart: 2 for a wrong argument count, 1 when building or writing
// the file throws, 0 on success.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_blip OUT.wav\n");
        return 2;
    }
    try {
        testing_support::writeBinaryFile(argv[1], testing_support::blipWav());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_blip: %s\n", e.what());
        return 1;
    }
    return 0;
}
