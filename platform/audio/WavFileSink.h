// Writes the master into a RIFF/WAVE file of 16-bit stereo PCM at 44100 Hz, either pumped by
// hand with render or, paced, by a thread of its own in real time.
#pragma once

#include "platform/audio/Sink.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace platform::audio {

class WavFileSink : public Sink
{
public:
    WavFileSink(const std::string& path, bool paced);
    ~WavFileSink() override;

    bool open(int sampleRate, int channels) override;
    bool start() override;
    void stop() override;
    // Patches the sizes into the header and closes the file.
    void close() override;

    // One block by hand (not while paced). False when the file could not be written.
    bool render(int frames);
    // False once a write failed, by hand or on the pacing thread.
    bool good() const { return !m_failed; }

private:
    void pace();

    std::string m_path;
    bool m_paced;
    std::FILE* m_file = nullptr;
    int m_sampleRate = 0;
    int m_channels = 0;
    std::uint32_t m_dataBytes = 0;
    std::vector<float> m_block;
    std::vector<unsigned char> m_bytes;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_failed{false};
};

} // namespace platform::audio
