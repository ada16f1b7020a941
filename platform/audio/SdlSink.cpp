#include "platform/audio/SdlSink.h"

#include <SDL.h>

namespace platform::audio {

SdlSink::~SdlSink()
{
    close();
    if (m_initialised)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool SdlSink::init()
{
    // SDL's event subsystem, which the audio one starts, would otherwise swallow Ctrl+C.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return fail(SDL_GetError());
    m_initialised = true;
    return true;
}

bool SdlSink::open(int sampleRate, int channels)
{
    if (!m_initialised)
        return fail("SDL audio not initialised");
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = sampleRate;
    want.format = AUDIO_F32SYS;
    want.channels = static_cast<Uint8>(channels);
    want.samples = 1024;
    want.callback = &SdlSink::callback;
    want.userdata = this;
    SDL_AudioSpec have;
    // No changes allowed: SDL converts to the device's format itself.
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0)
        return fail(SDL_GetError());
    m_device = device;
    m_channels = channels;
    return true;
}

bool SdlSink::start()
{
    if (m_device == 0)
        return fail("SDL audio device not open");
    SDL_PauseAudioDevice(m_device, 0);
    return true;
}

void SdlSink::stop()
{
    // Pausing takes the device lock, so a callback in progress finishes first.
    if (m_device != 0)
        SDL_PauseAudioDevice(m_device, 1);
}

void SdlSink::close()
{
    if (m_device == 0)
        return;
    SDL_CloseAudioDevice(m_device);
    m_device = 0;
}

void SdlSink::callback(void* self, std::uint8_t* stream, int bytes)
{
    SdlSink* sink = static_cast<SdlSink*>(self);
    int frames = bytes / int(sizeof(float) * sink->m_channels);
    sink->renderBlock(reinterpret_cast<float*>(stream), frames);
}

} // namespace platform::audio
