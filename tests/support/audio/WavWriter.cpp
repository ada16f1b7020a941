/*
 * Builds 16-bit PCM sound files in memory and writes bytes to disk as a separate step, so the
 * bytes can be used without a file.
 */
#include "support/audio/WavWriter.h"

#include "support/ByteWriter.h"

#include <cmath>
#include <fstream>
#include <stdexcept>

namespace testing_support {

std::string wavBytes(uint16_t channels, uint32_t rate, const std::vector<int16_t>& samples)
{
    const uint32_t dataSize = static_cast<uint32_t>(samples.size() * 2);
    const uint16_t blockAlign = static_cast<uint16_t>(channels * 2);
    ByteWriter w;
    // The RIFF size counts what follows it: "WAVE", the whole fmt chunk, the data header and the
    // samples. 100 mono samples give 36 + 200 = 236.
    w.raw("RIFF").u32(4 + 8 + 16 + 8 + dataSize).raw("WAVE");
    w.raw("fmt ").u32(16).u16(1).u16(channels).u32(rate).u32(rate * blockAlign).u16(blockAlign).u16(16);
    w.raw("data").u32(dataSize);
    for (int16_t s : samples)
        w.u16(static_cast<uint16_t>(s));
    return w.bytes();
}

std::vector<int16_t> sineSamples(uint16_t channels, uint32_t rate, int frames, double frequency, double peak)
{
    const double pi = 3.14159265358979323846;
    std::vector<int16_t> samples;
    samples.reserve(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i) {
        double v = peak * std::sin(2 * pi * frequency * i / rate);
        for (int c = 0; c < channels; ++c)
            samples.push_back(static_cast<int16_t>(std::lrint(v * 32767)));
    }
    return samples;
}

std::string blipWav()
{
    // The integer division gives 5512 frames.
    return wavBytes(1, 22050, sineSamples(1, 22050, 22050 / 4, 440.0, 0.5));
}

void writeBinaryFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check, so a failure to flush the last bytes is caught too.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

} // namespace testing_support
