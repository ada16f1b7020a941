/*
 * Resamples the queued 16-bit buffers of one voice and adds them, through a gain matrix, to a
 * float bus. mixSource cuts the output into runs that stay inside one region and single frames at
 * its seam, and sends each run to a loop compiled for its channel counts. After each piece it
 * stores the new position in Playback, and settle wraps loops or pops finished buffers before the
 * next piece picks its region. Each piece relies on the position lying inside the front buffer's
 * current region.
 */
#include "platform/audio/Mixer.h"

#include <algorithm>
#include <cmath>

namespace platform::audio {

namespace {

// One source frame in 32.32 fixed point: the high word counts frames, the low word holds the
// fraction.
const std::uint64_t kOne = std::uint64_t(1) << 32;
const float kFractionScale = 1.0f / 4294967296.0f;

std::uint64_t position(const Playback& p)
{
    return (std::uint64_t(p.frame) << 32) | p.fraction;
}

// Ratio 1 at an equal rate on a whole frame: the samples themselves.
template <int S, int D>
void copyRun(const std::int16_t* in, int n, const float* gains, float* dst)
{
    for (int k = 0; k < n; ++k) {
        for (int d = 0; d < D; ++d) {
            float sum = 0;
            for (int s = 0; s < S; ++s)
                sum += gains[d * S + s] * float(in[k * S + s]);
            dst[k * D + d] += sum;
        }
    }
}

// Frames i and i + 1 of the same buffer for every output frame of the run.
template <int S, int D>
std::uint64_t interpolateRun(const std::int16_t* in, std::uint64_t pos, std::uint64_t step, int n,
                             const float* gains, float* dst)
{
    for (int k = 0; k < n; ++k) {
        // Frame i + 1 is read as well, so the caller keeps the run short of the region's last
        // frame.
        const std::int16_t* a = in + (pos >> 32) * S;
        float f = float(std::uint32_t(pos)) * kFractionScale;
        for (int d = 0; d < D; ++d) {
            float sum = 0;
            for (int s = 0; s < S; ++s) {
                float x = float(a[s]);
                sum += gains[d * S + s] * (x + (float(a[S + s]) - x) * f);
            }
            dst[k * D + d] += sum;
        }
        pos += step;
    }
    return pos;
}

template <int S, int D>
std::uint64_t run(const std::int16_t* in, std::uint64_t pos, std::uint64_t step, int n, const float* gains,
                  float* dst)
{
    // The fraction then stays zero for the whole run, so interpolation would return the samples
    // unchanged.
    if (step == kOne && std::uint32_t(pos) == 0) {
        copyRun<S, D>(in + (pos >> 32) * S, n, gains, dst);
        return pos + std::uint64_t(n) * kOne;
    }
    return interpolateRun<S, D>(in, pos, step, n, gains, dst);
}

std::uint64_t runFor(int channels, int dstChannels, const std::int16_t* in, std::uint64_t pos, std::uint64_t step,
                     int n, const float* gains, float* dst)
{
    if (channels == 1)
        return dstChannels == 1 ? run<1, 1>(in, pos, step, n, gains, dst) : run<1, 2>(in, pos, step, n, gains, dst);
    return dstChannels == 1 ? run<2, 1>(in, pos, step, n, gains, dst) : run<2, 2>(in, pos, step, n, gains, dst);
}

// The frame that plays after the last one of the current region: the loop begin, the next
// buffer's first frame, or silence.
const std::int16_t* seamNext(const Playback& p)
{
    // Loops come first: while any are left, the region ends at loopEnd and the loop begin follows,
    // even if another buffer is queued.
    const QueuedBuffer& b = p.queue.at(0);
    if (b.loopsLeft > 0)
        return b.samples + std::size_t(b.loopBegin) * p.channels;
    if (p.queue.size() > 1) {
        const QueuedBuffer& next = p.queue.at(1);
        return next.samples + std::size_t(next.playBegin) * p.channels;
    }
    return nullptr;
}

// The last frame of a region, interpolated towards what follows it.
std::uint64_t seamFrame(const Playback& p, std::uint64_t pos, std::uint64_t step, const float* gains,
                        int dstChannels, float* dst)
{
    const std::int16_t* a = p.queue.at(0).samples + std::size_t(pos >> 32) * p.channels;
    const std::int16_t* b = seamNext(p);
    float f = float(std::uint32_t(pos)) * kFractionScale;
    float v[2];
    for (int s = 0; s < p.channels; ++s) {
        float x = float(a[s]);
        float y = b ? float(b[s]) : 0.0f;
        v[s] = x + (y - x) * f;
    }
    for (int d = 0; d < dstChannels; ++d) {
        float sum = 0;
        for (int s = 0; s < p.channels; ++s)
            sum += gains[d * p.channels + s] * v[s];
        dst[d] += sum;
    }
    return pos + step;
}

// Moves the position over loop seams and buffer ends, reporting the buffers that ended.
void settle(Playback& p, BufferEnds& ends)
{
    while (!p.queue.empty()) {
        QueuedBuffer& b = p.queue.front();
        if (b.loopsLeft > 0 && p.frame >= b.loopEnd) {
            std::uint32_t length = b.loopEnd - b.loopBegin;
            // With a loop of 10 to 20 and frame 45, (45 - 20) / 10 + 1 = 3 wraps lead to frame 15.
            // If only 2 loops are left, the frame becomes 25 and play goes on towards playEnd. The
            // loop must not be empty, as its length is the divisor.
            std::uint64_t wraps = (p.frame - b.loopEnd) / length + 1;
            if (b.loopsLeft != kLoopInfinite) {
                wraps = std::min<std::uint64_t>(wraps, b.loopsLeft);
                b.loopsLeft -= unsigned(wraps);
            }
            p.frame -= std::uint32_t(wraps * length);
            continue;
        }
        if (p.frame < b.playEnd)
            return;
        // The overshoot and the flags are copied before pop takes b's slot out of the queue.
        std::uint32_t over = p.frame - b.playEnd;
        unsigned flags = b.flags;
        ends.bufferEnded(b.context);
        p.queue.pop();
        if (p.queue.empty()) {
            // mixSource has already counted the frames stepped past the end. With no buffer to
            // carry them into, they are taken back.
            p.samplesPlayed -= over;
            p.frame = 0;
            if (!(flags & kEndOfStream))
                ++p.underruns;
            return;
        }
        // The overshoot carries into the next buffer to keep the step even across the seam. The
        // loop then checks again, since a short buffer may already be over too.
        p.frame = p.queue.front().playBegin + over;
    }
}

} // namespace

std::uint64_t resampleStep(int sourceRate, float ratio)
{
    // A source at half of kSampleRate with ratio 1 gives 2^31, half a frame per output frame.
    return std::uint64_t(std::llround(double(sourceRate) / kSampleRate * double(ratio) * double(kOne)));
}

void mixSource(Playback& p, std::uint64_t step, const float* gains, int dstChannels, float* dst, int frames,
               BufferEnds& ends)
{
    int k = 0;
    while (k < frames && !p.queue.empty()) {
        const QueuedBuffer& b = p.queue.front();
        std::uint32_t regionEnd = b.loopsLeft > 0 ? b.loopEnd : b.playEnd;
        std::uint64_t pos = position(p);
        // The region's last frame is kept out of runs because its successor is not the next one in
        // memory.
        std::uint64_t last = std::uint64_t(regionEnd - 1) << 32;
        std::uint64_t next;
        if (pos < last) {
            // Counts the positions from pos that stay below last; step must not be zero. From
            // frame 0 with last at 9 and a step of 2 frames, these are 0, 2, 4, 6 and 8, so fit is
            // 5.
            std::uint64_t fit = (last - 1 - pos) / step + 1;
            int n = int(std::min<std::uint64_t>(fit, std::uint64_t(frames - k)));
            next = runFor(p.channels, dstChannels, b.samples, pos, step, n, gains, dst + k * dstChannels);
            k += n;
        } else {
            next = seamFrame(p, pos, step, gains, dstChannels, dst + k * dstChannels);
            ++k;
        }
        // Counts source frames crossed, not output frames, so a step below one frame may add
        // nothing.
        p.samplesPlayed += (next >> 32) - p.frame;
        p.frame = std::uint32_t(next >> 32);
        p.fraction = std::uint32_t(next);
        settle(p, ends);
    }
}

} // namespace platform::audio
