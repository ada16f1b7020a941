// Locking: the graph lock guards the voices, their queues and parameters and the queued
// operation sets; the processing thread holds it for one block. After the block it takes the
// callback lock and delivers the block's events. The order is always callback lock, then graph
// lock. Nothing allocates under the graph lock but voice creation: buses, rings and the event
// lists are sized then, so that blocks, submits and deliveries never allocate.
#include "platform/audio/AudioGraph.h"

#include "platform/audio/Mixer.h"
#include "platform/audio/Sink.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace platform::audio {

namespace {

// Turns queued 16-bit buffers into clamped stereo float. The sink's renderBlock enters
// State::render, which cuts the request into blocks; mix then plays the sources into their
// destination buses, adds the submixes to the master bus and writes the output. Buffers that end
// become events, handed to the voice callbacks once the graph lock is released. Calls on voices
// change the same State under that lock, either at once or as operations that commit applies
// later. Buses hold this many frames, so block must not be asked for more.
const int kMaxBlockFrames = 8192;
// A full-scale sample that meets a matrix coefficient, its voice's volume, a submix volume and the
// master volume, each at the limit, reaches 2^96. Float ends near 2^128, which leaves a factor of
// about 2^32 for summing voices.
const float kMaxLevel = 16777216.0f;   // 2^24: sums of products stay finite in float
const float kMinRatio = 1.0f / 1024;
const float kMaxRatio = 1024.0f;

// Per thread, so a failure inside a callback on the processing thread does not overwrite the text
// another thread is about to read.
thread_local std::string t_lastError;

// Negative levels pass, down to -kMaxLevel; NaN and the infinities do not, since one of them would
// spread through a bus to the whole mix.
bool validLevel(float v)
{
    return std::isfinite(v) && std::fabs(v) <= kMaxLevel;
}

// Six significant digits at most: 44100 gives "44100", but 1234567 gives "1.23457e+06".
std::string number(double v)
{
    char text[32];
    snprintf(text, sizeof(text), "%g", v);
    return text;
}

} // namespace

// The reference is to the thread's own string, so a later failure on the same thread changes what
// it shows. Successful calls leave the old text in place.
const std::string& lastError()
{
    return t_lastError;
}

// Returns false so that a bool call can report and leave in one statement; calls that return a
// pointer ignore the result and return null themselves.
bool fail(const std::string& text)
{
    t_lastError = text;
    return false;
}

// The graph's side of a voice. It owns the public handle, which points back to it, so freeing the
// Data also frees the object the user holds. Volume, playback, matrix and the running flag belong
// to the graph lock.
struct Voice::Data
{
    enum Kind
    {
        Master,
        Submix,
        Source
    };

    Data(AudioGraph::State* g, Kind k, int c, int r) : graph(g), kind(k), channels(c), rate(r)
    {
        if (kind == Master)
            handle = new MasteringVoice(this);
        else if (kind == Submix)
            handle = new SubmixVoice(this);
        else
            handle = new SourceVoice(this);
    }
    ~Data() { delete handle; }
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;

    AudioGraph::State* graph;
    Kind kind;
    std::uint64_t id = 0;
    int channels;
    int rate;
    Voice* handle = nullptr;
    float volume = 1;
    std::vector<float> bus;   // masters and submixes: one block of their input

    // Source voices only.
    Data* destination = nullptr;   // null once the destination was destroyed: plays silently
    // Kept when the destination goes away, because the matrix and the discard bus still need a
    // channel count.
    int destinationChannels = 0;
    // Coefficient for source channel s and destination channel d at d * channels + s; four entries
    // cover stereo to stereo.
    float matrix[4] = {};
    float ratio = 1;
    float maxRatio = 1;
    std::uint64_t step = 0;
    bool running = false;
    VoiceCallback* callback = nullptr;
    // Counts against kMaxQueuedBuffers together with the queue, which bounds the voice's share of
    // the pending list. Stays 0 for a voice without a callback.
    int undelivered = 0;   // events in the pending list
    Playback playback;
};

struct AudioGraph::State : private BufferEnds
{
    struct Event
    {
        std::uint64_t voice;
        void* context;
    };

    struct Operation
    {
        enum Kind
        {
            Start,
            Stop,
            Matrix
        };
        // A bare pointer, so unlink must drop a voice's operations before the voice is freed.
        Voice::Data* voice;
        unsigned set;
        Kind kind;
        float matrix[4];
    };

    std::unique_ptr<Sink> sink;
    bool sinkRunning = false;

    std::mutex graphLock;
    std::vector<std::unique_ptr<Voice::Data>> voices;   // in creation order
    Voice::Data* master = nullptr;
    // Takes the output of sources whose destination is gone.
    std::vector<float> discard;
    std::vector<Event> pending;
    std::vector<Operation> operations;
    // Set just for the length of one mixSource call, because bufferEnded receives a context but no
    // voice.
    Voice::Data* mixing = nullptr;   // whose buffers end in bufferEnded

    std::mutex callbackLock;
    std::vector<Event> delivering;
    // Looked up by id at delivery instead of going through the voice, which may have been unlinked
    // since its event was recorded.
    std::unordered_map<std::uint64_t, VoiceCallback*> callbacks;
    int callbackVoices = 0;
    // Ids are not reused, so an old event can't reach a newer voice that happens to sit at the
    // same address.
    std::uint64_t nextId = 1;
    std::atomic<std::thread::id> deliveryThread{};

    // Creating or destroying a voice takes the callback lock, which the delivering thread already
    // holds; std::mutex is not recursive, so those calls test this first and refuse. Atomic
    // because other threads read it without a lock. A default id equals no running thread.
    bool insideCallback() const { return deliveryThread.load() == std::this_thread::get_id(); }

    // A request for 20000 frames becomes blocks of 8192, 8192 and 3616. Callbacks run after each
    // block, so a buffer submitted from one can already sound in the next block of the same
    // request.
    void render(float* out, int frames)
    {
        for (int done = 0; done < frames;) {
            int n = std::min(frames - done, kMaxBlockFrames);
            block(out + std::size_t(done) * kChannels, n);
            done += n;
        }
    }

    void block(float* out, int frames)
    {
        {
            std::lock_guard<std::mutex> lock(graphLock);
            mix(out, frames);
            // The delivering list was cleared after the previous block, so pending becomes empty
            // and keeps its reserved capacity.
            std::swap(pending, delivering);
            // Reset before the callbacks run, so that a callback can submit into the slot its own
            // buffer has just freed.
            for (auto& v : voices)
                v->undelivered = 0;
        }
        // The graph lock is free by now, which lets callbacks call submit, flush or state. Holding
        // the callback lock makes destroy wait until the delivery is over.
        std::lock_guard<std::mutex> lock(callbackLock);
        deliveryThread = std::this_thread::get_id();
        for (const Event& e : delivering) {
            auto it = callbacks.find(e.voice);
            // An event whose voice was destroyed after the swap finds no entry and is dropped.
            if (it != callbacks.end())
                it->second->onBufferEnd(e.context);
        }
        delivering.clear();
        deliveryThread = std::thread::id();
    }

    void mix(float* out, int frames)
    {
        std::size_t samples = std::size_t(frames) * kChannels;
        // Without a master the sources are not advanced either: their queues stand still and no
        // buffer ends.
        if (!master) {
            std::fill(out, out + samples, 0.0f);
            return;
        }
        for (auto& v : voices) {
            if (v->kind != Voice::Data::Source)
                std::fill(v->bus.begin(), v->bus.begin() + std::size_t(frames) * v->channels, 0.0f);
        }
        // Cleared like the buses, or the sums of detached voices would grow from block to block.
        std::fill(discard.begin(), discard.begin() + samples, 0.0f);
        // Sources come first, so that submix buses are complete before they are added to the
        // master. A voice that is stopped or has an empty queue is skipped.
        for (auto& v : voices) {
            if (v->kind == Voice::Data::Source && v->running && !v->playback.queue.empty())
                mixVoice(*v, frames);
        }
        float* masterBus = master->bus.data();
        for (auto& v : voices) {
            if (v->kind != Voice::Data::Submix)
                continue;
            // Sample by sample without channel mapping, which works because createSubmixVoice
            // insists on the master's channel count.
            for (std::size_t i = 0; i < samples; ++i)
                masterBus[i] += v->bus[i] * v->volume;
        }
        float volume = master->volume;
        // Clamped just here, at the end: voices may exceed 1 on the buses and be brought back by a
        // submix or master volume.
        for (std::size_t i = 0; i < samples; ++i)
            out[i] = std::clamp(masterBus[i] * volume, -1.0f, 1.0f);
    }

    void mixVoice(Voice::Data& v, int frames)
    {
        float gains[4];
        // Folds the matrix, the volume and the scaling from 16 bits into one factor. With
        // coefficient 1 and volume 0.5, a sample of 16384 comes out as 0.25.
        for (int i = 0; i < v.channels * v.destinationChannels; ++i)
            gains[i] = v.matrix[i] * v.volume * (1.0f / 32768);
        // A detached voice still consumes its buffers, so their callbacks keep coming.
        float* dst = v.destination ? v.destination->bus.data() : discard.data();
        mixing = &v;
        mixSource(v.playback, v.step, gains, v.destinationChannels, dst, frames, *this);
        mixing = nullptr;
    }

    void bufferEnded(void* context) override { addEvent(*mixing, context); }

    // Graph lock held. Serves both mixSource, through bufferEnded, and flush.
    void addEvent(Voice::Data& v, void* context)
    {
        if (!v.callback)
            return;
        pending.push_back({v.id, context});   // within the reserve: see undelivered
        ++v.undelivered;
    }

    // Both locks held: every event list can hold kMaxQueuedBuffers per voice with a callback.
    void reserveEvents()
    {
        // Three voices with callbacks need 3 * 64 = 192 entries. Both lists get the full size
        // because block swaps them.
        std::size_t n = std::size_t(callbackVoices) * kMaxQueuedBuffers;
        pending.reserve(n);
        delivering.reserve(n);
        // The floor of 64 holds up to 16 voices; with 17 the reserve grows to 68.
        operations.reserve(std::max<std::size_t>(64, voices.size() * 4));
    }

    // Runs before any lock is taken, so the large bus allocation does not hold up the processing
    // thread. The voice is unknown to the graph until add.
    std::unique_ptr<Voice::Data> make(Voice::Data::Kind kind, int channels, int rate)
    {
        std::unique_ptr<Voice::Data> v(new Voice::Data(this, kind, channels, rate));
        if (kind != Voice::Data::Source)
            v->bus.assign(std::size_t(kMaxBlockFrames) * channels, 0.0f);
        return v;
    }

    Voice::Data* add(std::unique_ptr<Voice::Data> v)
    {
        // Both locks, in the file's order: the callback map and the delivering list belong to one,
        // the voices and the pending list to the other.
        std::lock_guard<std::mutex> callbacksHeld(callbackLock);
        v->id = nextId++;
        // Registered before the voice enters the list, so its first event will find the callback.
        if (v->callback) {
            callbacks[v->id] = v->callback;
            ++callbackVoices;
        }
        std::lock_guard<std::mutex> graphHeld(graphLock);
        if (v->kind == Voice::Data::Master)
            master = v.get();
        voices.push_back(std::move(v));
        reserveEvents();
        return voices.back().get();
    }

    void apply(const Operation& op)
    {
        Voice::Data& v = *op.voice;
        if (op.kind == Operation::Start) {
            // With nothing queued, the position between two frames left by earlier playback means
            // nothing to the next buffer. With a buffer queued it is kept, so stop followed by
            // start resumes where it was.
            if (v.playback.queue.empty())
                v.playback.fraction = 0;
            v.running = true;
        } else if (op.kind == Operation::Stop) {
            v.running = false;
        } else {
            std::copy(op.matrix, op.matrix + 4, v.matrix);
        }
    }

    void perform(const Operation& op)
    {
        std::lock_guard<std::mutex> lock(graphLock);
        // Set 0 means now and is not queued, so commit(0) finds nothing to apply.
        if (op.set == 0)
            apply(op);
        else
            operations.push_back(op);
    }

    // Graph lock held.
    std::unique_ptr<Voice::Data> unlink(Voice::Data* gone)
    {
        std::unique_ptr<Voice::Data> owned;
        for (auto it = voices.begin(); it != voices.end(); ++it) {
            if (it->get() == gone) {
                owned = std::move(*it);
                voices.erase(it);
                break;
            }
        }
        // Sources that fed the voice lose their destination before it is freed; mixVoice sends
        // them to the discard bus from then on.
        for (auto& v : voices) {
            if (v->destination == gone)
                v->destination = nullptr;
        }
        if (master == gone)
            master = nullptr;
        std::uint64_t id = gone->id;
        pending.erase(std::remove_if(pending.begin(), pending.end(), [id](const Event& e) { return e.voice == id; }),
                      pending.end());
        operations.erase(std::remove_if(operations.begin(), operations.end(),
                                        [gone](const Operation& op) { return op.voice == gone; }),
                         operations.end());
        return owned;
    }

    void stopSink()
    {
        // Makes a second call harmless, as when the graph is destroyed after its master.
        if (!sinkRunning)
            return;
        sinkRunning = false;
        sink->stop();
        sink->close();
    }
};

void Sink::renderBlock(float* out, int frames)
{
    // A sink has no graph until the AudioGraph constructor attaches itself; until then it gets
    // silence.
    if (m_graph)
        m_graph->m_state->render(out, frames);
    else
        std::fill(out, out + std::size_t(frames) * kChannels, 0.0f);
}

// Voice

int Voice::channelCount() const
{
    return m_data->channels;
}

int Voice::sampleRate() const
{
    return m_data->rate;
}

bool Voice::setVolume(float volume)
{
    if (!validLevel(volume))
        return fail("Invalid volume " + number(volume));
    std::lock_guard<std::mutex> lock(m_data->graph->graphLock);
    m_data->volume = volume;
    return true;
}

float Voice::volume() const
{
    std::lock_guard<std::mutex> lock(m_data->graph->graphLock);
    return m_data->volume;
}

bool Voice::destroy()
{
    AudioGraph::State& g = *m_data->graph;
    if (g.insideCallback())
        return fail("A voice can't be destroyed inside a voice callback");
    // Stopped before the graph lock is taken, since a block in progress needs that lock to finish.
    if (m_data == g.master)
        g.stopSink();
    // Declared outside both scopes so that the voice, and this object with it, is freed after the
    // locks are released. Nothing may touch a member after that.
    std::unique_ptr<Data> owned;
    {
        std::lock_guard<std::mutex> lock(g.graphLock);
        owned = g.unlink(m_data);
    }
    {
        // Waits out a delivery in progress.
        std::lock_guard<std::mutex> lock(g.callbackLock);
        if (owned->callback) {
            g.callbacks.erase(owned->id);
            --g.callbackVoices;
        }
    }
    return true;   // owned frees this voice
}

// SourceVoice

bool SourceVoice::submit(const BufferDesc& buffer)
{
    const Data& d = *m_data;
    if (!buffer.data)
        return fail("Buffer without data");
    if (buffer.flags & ~kEndOfStream)
        return fail("Invalid buffer flags " + number(buffer.flags));
    // Two bytes per sample: a stereo buffer of 4096 bytes has a block align of 4 and holds 1024
    // frames.
    std::uint64_t blockAlign = std::uint64_t(d.channels) * 2;
    if (buffer.bytes == 0 || buffer.bytes % blockAlign != 0 || buffer.bytes > buffer.data->size())
        return fail("Invalid buffer size " + number(buffer.bytes));
    std::uint64_t frames = buffer.bytes / blockAlign;
    std::uint64_t playBegin = buffer.playBegin;
    // Added in 64 bits, so a large begin plus a large length can't wrap round and pass the check
    // below.
    std::uint64_t playEnd = buffer.playLength == 0 ? frames : playBegin + buffer.playLength;
    if (playBegin >= frames || playEnd > frames)
        return fail("Play region outside the buffer");
    if (buffer.loopCount > kLoopInfinite)
        return fail("Invalid loop count " + number(buffer.loopCount));
    std::uint64_t loopBegin = buffer.loopBegin;
    // A loop without a length ends at the play end. With play region 100 to 1000 and loopBegin
    // 200, it repeats 200 to 1000.
    std::uint64_t loopEnd = playEnd;
    if (buffer.loopCount == 0) {
        if (buffer.loopBegin != 0 || buffer.loopLength != 0)
            return fail("Loop region without a loop count");
    } else {
        if (buffer.loopLength != 0)
            loopEnd = loopBegin + buffer.loopLength;
        if (loopBegin >= loopEnd || loopEnd > frames)
            return fail("Loop region outside the buffer");
        // The loop may begin before playBegin, but its end must lie after it and no later than
        // playEnd, so that playback reaches the end and can jump back.
        if (loopEnd <= playBegin || loopEnd > playEnd)
            return fail("Loop region must end inside the play region");
    }

    QueuedBuffer q;
    q.data = buffer.data;
    // Points into the shared block, which stays valid because q.data holds a reference to it.
    q.samples = reinterpret_cast<const std::int16_t*>(buffer.data->data());
    q.playBegin = std::uint32_t(playBegin);
    q.playEnd = std::uint32_t(playEnd);
    q.loopBegin = std::uint32_t(loopBegin);
    q.loopEnd = std::uint32_t(loopEnd);
    q.loopsLeft = buffer.loopCount;
    q.flags = buffer.flags;
    q.context = buffer.context;

    {
        std::lock_guard<std::mutex> lock(d.graph->graphLock);
        Data& v = *m_data;
        Playback& p = v.playback;
        // 60 queued buffers and 4 waiting for delivery make 64, and the submit is refused. Without
        // a callback the queue alone counts.
        if (p.queue.size() + v.undelivered < kMaxQueuedBuffers) {
            p.queue.releaseRetired();
            // The position belongs to the front buffer; it is set here just when the new buffer
            // becomes that one.
            if (p.queue.empty())
                p.frame = q.playBegin;
            p.queue.push(std::move(q));
            return true;
        }
    }
    return fail("Too many buffers queued (" + number(kMaxQueuedBuffers) + ")");
}

bool SourceVoice::flush()
{
    AudioGraph::State& g = *m_data->graph;
    std::lock_guard<std::mutex> lock(g.graphLock);
    Playback& p = m_data->playback;
    // Every buffer moves from the queue to the pending list, so for a voice with a callback the
    // sum tested by submit is unchanged until the next block. The voice keeps its running state.
    while (!p.queue.empty()) {
        g.addEvent(*m_data, p.queue.front().context);
        p.queue.pop();
    }
    p.queue.releaseRetired();
    p.frame = 0;
    p.fraction = 0;
    return true;
}

bool SourceVoice::start(unsigned opSet, unsigned flags)
{
    if (flags != 0)
        return fail("Invalid start flags " + number(flags));
    m_data->graph->perform({m_data, opSet, AudioGraph::State::Operation::Start, {}});
    return true;
}

bool SourceVoice::stop(unsigned opSet, unsigned flags)
{
    if (flags != 0)
        return fail("Invalid stop flags " + number(flags));
    m_data->graph->perform({m_data, opSet, AudioGraph::State::Operation::Stop, {}});
    return true;
}

bool SourceVoice::setFrequencyRatio(float ratio)
{
    if (!std::isfinite(ratio))
        return fail("Invalid frequency ratio " + number(ratio));
    std::lock_guard<std::mutex> lock(m_data->graph->graphLock);
    Data& v = *m_data;
    // The lower bound can't exceed maxRatio, as std::clamp requires, because createSourceVoice
    // refuses a smaller maximum.
    v.ratio = std::clamp(ratio, kMinRatio, v.maxRatio);
    v.step = resampleStep(v.rate, v.ratio);
    return true;
}

float SourceVoice::frequencyRatio() const
{
    std::lock_guard<std::mutex> lock(m_data->graph->graphLock);
    return m_data->ratio;
}

bool SourceVoice::setOutputMatrix(int srcChannels, int dstChannels, const float* coefficients, unsigned opSet)
{
    const Data& v = *m_data;
    // This check also keeps the loop below within the four entries of op.matrix.
    if (srcChannels != v.channels || dstChannels != v.destinationChannels)
        return fail("Output matrix " + number(srcChannels) + "x" + number(dstChannels) + " does not match the voice's " +
                    number(v.channels) + "x" + number(v.destinationChannels));
    if (!coefficients)
        return fail("Output matrix without coefficients");
    // Coefficients are copied into the operation, so the caller's array may go away before commit.
    // The voice changes after the last one is checked; a bad one leaves the old matrix whole.
    AudioGraph::State::Operation op{m_data, opSet, AudioGraph::State::Operation::Matrix, {}};
    for (int i = 0; i < srcChannels * dstChannels; ++i) {
        if (!validLevel(coefficients[i]))
            return fail("Invalid output matrix coefficient " + number(coefficients[i]));
        op.matrix[i] = coefficients[i];
    }
    v.graph->perform(op);
    return true;
}

VoiceState SourceVoice::state() const
{
    std::lock_guard<std::mutex> lock(m_data->graph->graphLock);
    // Taken under one lock, so the context, queue length and counters belong to the same moment.
    Playback& p = m_data->playback;
    VoiceState s;
    s.currentContext = p.queue.empty() ? nullptr : p.queue.front().context;
    s.buffersQueued = p.queue.size();
    s.samplesPlayed = p.samplesPlayed;
    s.underruns = p.underruns;
    return s;
}

// AudioGraph

AudioGraph::AudioGraph(std::unique_ptr<Sink> sink) : m_state(new State)
{
    m_state->sink = std::move(sink);
    m_state->sink->m_graph = this;
    m_state->discard.assign(std::size_t(kMaxBlockFrames) * kChannels, 0.0f);
}

std::unique_ptr<AudioGraph> AudioGraph::create(std::unique_ptr<Sink> sink)
{
    if (!sink) {
        fail("No audio sink");
        return nullptr;
    }
    // Initialised before a graph exists; on failure the sink is freed here and the error text is
    // left to the sink.
    if (!sink->init())
        return nullptr;
    return std::unique_ptr<AudioGraph>(new AudioGraph(std::move(sink)));
}

AudioGraph::~AudioGraph()
{
    m_state->stopSink();
    m_state->voices.clear();
}

MasteringVoice* AudioGraph::createMasteringVoice()
{
    State& g = *m_state;
    if (g.insideCallback()) {
        fail("Voices can't be created inside a voice callback");
        return nullptr;
    }
    if (g.master || g.sinkRunning) {
        fail("The graph has a mastering voice already");
        return nullptr;
    }
    if (!g.sink->open(kSampleRate, kChannels))
        return nullptr;
    Voice::Data* v = g.add(g.make(Voice::Data::Master, kChannels, kSampleRate));
    // Set before start, so that destroy on the failure path below also stops and closes the sink
    // that open has opened.
    g.sinkRunning = true;
    if (!g.sink->start()) {
        // Saved first, because the clean-up may leave another text in lastError.
        std::string why = lastError();
        v->handle->destroy();
        fail(why);
        return nullptr;
    }
    return static_cast<MasteringVoice*>(v->handle);
}

SubmixVoice* AudioGraph::createSubmixVoice(int channels, int sampleRate)
{
    State& g = *m_state;
    if (g.insideCallback()) {
        fail("Voices can't be created inside a voice callback");
        return nullptr;
    }
    if (!g.master) {
        fail("A submix voice needs a mastering voice");
        return nullptr;
    }
    if (channels != g.master->channels) {
        fail("Invalid submix channel count " + number(channels) + " (the master has " + number(g.master->channels) +
             ")");
        return nullptr;
    }
    // Submixes are added to the master without resampling, so their rate must be the graph's.
    if (sampleRate != kSampleRate) {
        fail("Invalid submix sample rate " + number(sampleRate));
        return nullptr;
    }
    return static_cast<SubmixVoice*>(g.add(g.make(Voice::Data::Submix, channels, sampleRate))->handle);
}

SourceVoice* AudioGraph::createSourceVoice(const PcmFormat& format, float maxFrequencyRatio, VoiceCallback* callback,
                                           Voice* destination)
{
    State& g = *m_state;
    // The tests run in order and the first that fails supplies the text. The ratio test is written
    // as a negated range so that NaN fails it too.
    bool valid = false;
    if (g.insideCallback())
        fail("Voices can't be created inside a voice callback");
    else if (format.bitsPerSample != 16)
        fail("Invalid bits per sample " + number(format.bitsPerSample));
    else if (format.channels < 1 || format.channels > 2)
        fail("Invalid channel count " + number(format.channels));
    else if (format.blockAlign != format.channels * 2)
        fail("Invalid block align " + number(format.blockAlign));
    else if (format.sampleRate < 1000 || format.sampleRate > 200000)
        fail("Invalid sample rate " + number(format.sampleRate));
    else if (!(maxFrequencyRatio >= kMinRatio && maxFrequencyRatio <= kMaxRatio))
        fail("Invalid maximum frequency ratio " + number(maxFrequencyRatio));
    else if (!destination)
        fail("Source voice without destination");
    else if (destination->m_data->graph != &g || destination->m_data->kind == Voice::Data::Source)
        fail("A source voice sends to a submix or the mastering voice of its graph");
    else
        valid = true;
    if (!valid)
        return nullptr;

    std::unique_ptr<Voice::Data> v = g.make(Voice::Data::Source, format.channels, format.sampleRate);
    v->callback = callback;
    v->playback.channels = format.channels;
    v->destination = destination->m_data;
    v->destinationChannels = destination->m_data->channels;
    v->maxRatio = maxFrequencyRatio;
    // Starts at normal speed unless the maximum is lower: a maximum of 0.5 starts at 0.5.
    v->ratio = std::min(1.0f, maxFrequencyRatio);
    v->step = resampleStep(v->rate, v->ratio);
    // The defaults: a mono sample at the pan law's centre, stereo kept apart, stereo to mono halved.
    static const float monoToStereo[] = {0.70711f, 0.70711f};
    // In d * srcChannels + s order: left takes 1 of left and 0 of right, right the reverse.
    static const float stereoToStereo[] = {1, 0, 0, 1};
    static const float stereoToMono[] = {0.5f, 0.5f};
    static const float monoToMono[] = {1};
    const float* defaults = v->channels == 1 ? (v->destinationChannels == 1 ? monoToMono : monoToStereo)
                                             : (v->destinationChannels == 1 ? stereoToMono : stereoToStereo);
    std::copy(defaults, defaults + v->channels * v->destinationChannels, v->matrix);
    // Fetched before the move, which leaves v null. The voice is not running yet, so it stays
    // silent until start.
    SourceVoice* voice = static_cast<SourceVoice*>(v->handle);
    g.add(std::move(v));
    return voice;
}

// Applies matching operations in the order they were queued and moves the others forward over the
// gaps. With sets 1, 2, 1 queued, commit(1) applies the first and third and leaves the set 2
// entry. The graph lock is held throughout, so no block sees half a set.
void AudioGraph::commit(unsigned opSet)
{
    State& g = *m_state;
    std::lock_guard<std::mutex> lock(g.graphLock);
    auto kept = g.operations.begin();
    for (auto it = g.operations.begin(); it != g.operations.end(); ++it) {
        if (it->set == opSet)
            g.apply(*it);
        else
            *kept++ = *it;
    }
    g.operations.erase(kept, g.operations.end());
}

} // namespace platform::audio
