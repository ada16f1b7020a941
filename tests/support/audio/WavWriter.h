// Writes RIFF/WAVE files of 16-bit PCM for the audio tests and for the sample game's sounds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// "RIFF", the exact RIFF size, "WAVE", a 16-byte "fmt " chunk (tag 1) and the "data" chunk of
// the interleaved samples.
std::string wavBytes(uint16_t channels, uint32_t rate, const std::vector<int16_t>& samples);

// frames of a sine at the given frequency and peak (0..1), the same in every channel.
std::vector<int16_t> sineSamples(uint16_t channels, uint32_t rate, int frames, double frequency, double peak);

// The sample game's "sounds/blip.wav": a quarter second of 440 Hz at half level, mono, 22050 Hz.
std::string blipWav();

// Throws std::runtime_error when the file cannot be written.
void writeBinaryFile(const std::string& path, const std::string& bytes);

} // namespace testing_support
