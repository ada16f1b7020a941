/*
 * Converts rendered float blocks to little-endian 16-bit PCM and appends them to a WAV file. open
 * writes a header with a data size of zero, render counts the bytes it adds, and close rewrites
 * the header with the total. When paced, start runs a thread that calls render on a steady clock,
 * and stop has to join it before close takes the file away.
 */
#include "platform/audio/WavFileSink.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

namespace platform::audio {

namespace {

const int kPacedFrames = 1024;
const std::uint32_t kHeaderBytes = 44;

void put16(std::vector<unsigned char>& out, unsigned v)
{
    out.push_back(static_cast<unsigned char>(v & 0xff));
    out.push_back(static_cast<unsigned char>((v >> 8) & 0xff));
}

void put32(std::vector<unsigned char>& out, std::uint32_t v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

void putTag(std::vector<unsigned char>& out, const char* tag)
{
    out.insert(out.end(), tag, tag + 4);
}

std::vector<unsigned char> header(int sampleRate, int channels, std::uint32_t dataBytes)
{
    std::vector<unsigned char> h;
    putTag(h, "RIFF");
    // The RIFF size leaves out its own tag and size field, so a file without samples says 36.
    put32(h, kHeaderBytes - 8 + dataBytes);
    putTag(h, "WAVE");
    putTag(h, "fmt ");
    put32(h, 16);
    put16(h, 1);   // PCM
    put16(h, unsigned(channels));
    put32(h, std::uint32_t(sampleRate));
    put32(h, std::uint32_t(sampleRate * channels * 2));
    put16(h, unsigned(channels * 2));
    put16(h, 16);
    putTag(h, "data");
    put32(h, dataBytes);
    return h;
}

} // namespace

WavFileSink::WavFileSink(const std::string& path, bool paced) : m_path(path), m_paced(paced) {}

WavFileSink::~WavFileSink()
{
    stop();
    close();
}

bool WavFileSink::open(int sampleRate, int channels)
{
    if (m_file)
        return fail("WAV file sink already open");
    m_file = std::fopen(m_path.c_str(), "wb");
    if (!m_file)
        return fail("Couldn't open " + m_path + ": " + std::strerror(errno));
    m_sampleRate = sampleRate;
    m_channels = channels;
    m_dataBytes = 0;
    std::vector<unsigned char> h = header(sampleRate, channels, 0);
    if (std::fwrite(h.data(), 1, h.size(), m_file) != h.size()) {
        m_failed = true;
        return fail("Couldn't write " + m_path);
    }
    return true;
}

bool WavFileSink::start()
{
    if (!m_paced || m_running)
        return true;
    // Set before the thread exists, or pace could see false and leave at once.
    m_running = true;
    m_thread = std::thread(&WavFileSink::pace, this);
    return true;
}

void WavFileSink::stop()
{
    m_running = false;
    // Tests the thread and not the flag, since pace may have returned after a failed render and
    // still needs joining.
    if (m_thread.joinable())
        m_thread.join();
}

void WavFileSink::close()
{
    if (!m_file)
        return;
    std::vector<unsigned char> h = header(m_sampleRate, m_channels, m_dataBytes);
    // The header has the same length as the one open wrote, so no sample is overwritten.
    if (std::fseek(m_file, 0, SEEK_SET) != 0 || std::fwrite(h.data(), 1, h.size(), m_file) != h.size())
        m_failed = true;
    if (std::fclose(m_file) != 0)
        m_failed = true;
    m_file = nullptr;
}

bool WavFileSink::render(int frames)
{
    if (!m_file || m_failed)
        return fail("WAV file sink not writable: " + m_path);
    std::size_t samples = std::size_t(frames) * m_channels;
    m_block.assign(samples, 0.0f);
    renderBlock(m_block.data(), frames);
    // The header's sizes are 32-bit, so a block that would pass their limit is refused before any
    // of it is written. The sum is 64-bit so that it cannot wrap.
    if (std::uint64_t(m_dataBytes) + samples * 2 > 0xffffffffu - kHeaderBytes) {
        m_failed = true;
        return fail("WAV file full: " + m_path);
    }
    m_bytes.clear();
    for (float x : m_block) {
        // Clamping makes loud peaks saturate instead of wrapping; full scale is 32767 either way.
        long v = std::lrintf(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
        put16(m_bytes, unsigned(v) & 0xffff);
    }
    if (std::fwrite(m_bytes.data(), 1, m_bytes.size(), m_file) != m_bytes.size()) {
        m_failed = true;
        return fail("Couldn't write " + m_path);
    }
    m_dataBytes += std::uint32_t(m_bytes.size());
    return true;
}

void WavFileSink::pace()
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point begin = Clock::now();
    for (std::int64_t blocks = 0; m_running; ++blocks) {
        if (!render(kPacedFrames))
            return;
        // Each due time is counted from the start, so late wake-ups and rounding do not add up.
        // After a slow block the sleep returns at once until the thread has caught up.
        auto due = std::chrono::nanoseconds((blocks + 1) * kPacedFrames * std::int64_t(1000000000) / m_sampleRate);
        std::this_thread::sleep_until(begin + due);
    }
}

} // namespace platform::audio
