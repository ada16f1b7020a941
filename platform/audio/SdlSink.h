// The default sink: an SDL2 audio device, float stereo at 44100 Hz, mixed on SDL's callback
// thread. SDL is used for audio only.
#pragma once

#include "platform/audio/Sink.h"

#include <cstdint>

namespace platform::audio {

class SdlSink : public Sink
{
public:
    ~SdlSink() override;

    // Starts SDL's audio subsystem (SDL_AUDIODRIVER chooses the driver).
    bool init() override;
    bool open(int sampleRate, int channels) override;
    bool start() override;
    void stop() override;
    // Joins SDL's thread.
    void close() override;

private:
    static void callback(void* self, std::uint8_t* stream, int bytes);

    bool m_initialised = false;
    std::uint32_t m_device = 0;
    int m_channels = 0;
};

} // namespace platform::audio
