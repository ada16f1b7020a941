// Our voice graph: source voices play queued 16-bit PCM buffers into a submix or the master, the
// master mixes in float at 44100 Hz stereo into a sink. Nothing here throws: fallible calls return
// false (or null) and leave a text in lastError().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::audio {

class Sink;

const int kSampleRate = 44100;
const int kChannels = 2;
const int kMaxQueuedBuffers = 64;   // per source voice, including the ones awaiting their callback
const unsigned kLoopInfinite = 255;
const unsigned kEndOfStream = 0x40;   // BufferDesc::flags

// The calling thread's text of its last failed call.
const std::string& lastError();

struct PcmFormat
{
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;
    int blockAlign = 0;
};

// Shared so that a voice keeps alive what it plays, whatever the owner does meanwhile.
using PcmBlock = std::shared_ptr<const std::vector<std::uint8_t>>;

struct BufferDesc
{
    unsigned flags = 0;   // kEndOfStream or 0
    PcmBlock data;
    std::uint32_t bytes = 0;
    std::uint32_t playBegin = 0;    // in frames
    std::uint32_t playLength = 0;   // 0: to the end of the buffer
    std::uint32_t loopBegin = 0;
    std::uint32_t loopLength = 0;   // 0: to the play end
    std::uint32_t loopCount = 0;    // 0: no loop; kLoopInfinite: for ever
    void* context = nullptr;
};

struct VoiceState
{
    void* currentContext = nullptr;   // of the buffer playing now, null when none
    int buffersQueued = 0;            // the current one included
    std::uint64_t samplesPlayed = 0;  // whole source frames passed since creation
    std::uint64_t underruns = 0;      // times the queue ran dry after a buffer without kEndOfStream
};

// Called on the processing thread after the block in which a buffer ended or after a flush.
// It may call submit, state, flush, start and stop, but not destroy.
class VoiceCallback
{
public:
    virtual ~VoiceCallback() {}
    virtual void onBufferEnd(void* context) = 0;
};

class Voice
{
public:
    int channelCount() const;
    int sampleRate() const;
    // Takes effect from the next block; a non-finite or absurd volume is refused.
    bool setVolume(float volume);
    float volume() const;
    // No callback of this voice runs after it returns. Voices sending here then play silently.
    // Refused on the processing thread, inside a callback.
    bool destroy();

    struct Data;   // the graph's; a voice is made and freed by its graph only
    explicit Voice(Data* data) : m_data(data) {}

protected:
    virtual ~Voice() = default;
    Data* m_data;

    friend class AudioGraph;
};

class MasteringVoice : public Voice
{
public:
    using Voice::Voice;

protected:
    ~MasteringVoice() override = default;
};

class SubmixVoice : public Voice
{
public:
    using Voice::Voice;

protected:
    ~SubmixVoice() override = default;
};

class SourceVoice : public Voice
{
public:
    bool submit(const BufferDesc& buffer);
    // Removes every queued buffer, the current one too; their contexts reach the callback at the
    // end of the next block.
    bool flush();
    // With opSet 0 at once, otherwise at commit(opSet). Flags must be 0.
    bool start(unsigned opSet = 0, unsigned flags = 0);
    bool stop(unsigned opSet = 0, unsigned flags = 0);
    // Clamped to [1/1024, the voice's maximum]; takes effect from the next block.
    bool setFrequencyRatio(float ratio);
    float frequencyRatio() const;
    // Source channel s to destination channel d at index d * srcChannels + s.
    bool setOutputMatrix(int srcChannels, int dstChannels, const float* coefficients, unsigned opSet = 0);
    VoiceState state() const;

    using Voice::Voice;

protected:
    ~SourceVoice() override = default;
};

class AudioGraph
{
public:
    // Prepares the sink (the SDL sink starts SDL's audio here). Null on failure.
    static std::unique_ptr<AudioGraph> create(std::unique_ptr<Sink> sink);
    // Stops the sink first, so that no block runs while the voices are freed.
    ~AudioGraph();

    AudioGraph(const AudioGraph&) = delete;
    AudioGraph& operator=(const AudioGraph&) = delete;

    // Opens and starts the sink at kSampleRate, kChannels. One master per graph.
    MasteringVoice* createMasteringVoice();
    // Sends to the master, whose channel count it must have.
    SubmixVoice* createSubmixVoice(int channels, int sampleRate);
    SourceVoice* createSourceVoice(const PcmFormat& format, float maxFrequencyRatio, VoiceCallback* callback,
                                   Voice* destination);
    // Applies the operations queued under opSet together, between two blocks.
    void commit(unsigned opSet);

    int channelCount() const { return kChannels; }
    int sampleRate() const { return kSampleRate; }

    struct State;

private:
    friend class Sink;
    explicit AudioGraph(std::unique_ptr<Sink> sink);
    std::unique_ptr<State> m_state;
};

} // namespace platform::audio
