// Where the master's blocks go. The sink's thread (or the caller of a manual render) is the
// processing thread; each renderBlock is one block of the graph.
#pragma once

#include <string>

namespace platform::audio {

class AudioGraph;

class Sink
{
public:
    virtual ~Sink() = default;

    // At graph creation, before any voice.
    virtual bool init() { return true; }
    virtual bool open(int sampleRate, int channels) = 0;
    virtual bool start() = 0;
    // Returns once no block runs any more; must not be called from a callback.
    virtual void stop() = 0;
    virtual void close() = 0;

protected:
    // Mixes frames of the master into out (interleaved) and then delivers the callbacks.
    void renderBlock(float* out, int frames);

private:
    friend class AudioGraph;
    AudioGraph* m_graph = nullptr;
};

// Sets the calling thread's last error; returns false for the caller's return.
bool fail(const std::string& text);

} // namespace platform::audio
