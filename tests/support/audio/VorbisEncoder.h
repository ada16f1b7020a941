// Encodes test streams in memory with libvorbisenc: a sine of given channels, rate and length.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// The peak and frequency of the encoded sine, the same in every channel.
const double kVorbisSinePeak = 0.5;
const double kVorbisSineFrequency = 440.0;

// An Ogg Vorbis file of `frames` sample frames (VBR quality 0.4). Throws std::runtime_error
// when libvorbisenc refuses the parameters.
// The stream's serial number tells chained streams apart.
std::string encodeVorbisSine(int channels, int rate, int frames, int serial = 1);

// The same sine with every audio packet on a page of its own, each page's sequence number one
// past the one expected: the decoder meets a hole at every page.
std::string encodeVorbisSineWithHoles(int channels, int rate, int frames);

// The value frame i of that sine should decode to, within the codec's loss.
float vorbisSineValue(int rate, long frame);

// Files the decoder refuses, each with the message it gives.
struct BadVorbisFile
{
    std::string name;
    std::string bytes;
    std::string message;
};
std::vector<BadVorbisFile> badVorbisFiles();

} // namespace testing_support
