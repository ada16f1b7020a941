/*
 * Measures named blocks of code in one frame about every half second and keeps the figures for
 * drawing. beginFrame decides whether the frame is sampled and clears the old figures; beginBlock
 * and endBlock then add to their entry through a stack, and endFrame closes the measurement. In
 * the other frames the block calls and endFrame return after one test, so draw goes on showing the
 * last sampled frame. The gap timer covers the time when no block is open.
 */
#include "core/src/Profiler"

#include "core/src/Timer"
#include "platform/Format.h"

#include <cmath>
#include <cstdarg>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace core {

namespace {

struct ProfilerState
{
    float countdown = 0;
    float frameStart = 0;
    float frameEnd = 0;
    float unclassified = 0;
    Timer frameTimer;
    Timer gapTimer;
    Array<ProfilerBlock> blocks;
    // The index in blocks of each name address.
    std::unordered_map<const char*, int> blockIndex;
    Array<int> stack;
    // Interned names; the nodes never move, so each text keeps its address.
    std::unordered_set<std::string> names;
};

// Built on first use, so it exists before any user, whenever that runs.
ProfilerState& state()
{
    static ProfilerState s;
    return s;
}

// Constant-initialised and kept apart from the state, so an unsampled block is one test.
bool s_sampled = false;
Profiler::DrawTextFunction s_drawText = nullptr;

const float kSampleInterval = 0.5f;

void formatLine(char (&line)[256], const char* format, ...) __attribute__((format(printf, 2, 3)));

void formatLine(char (&line)[256], const char* format, ...)
{
    // Cut at 255 bytes by the formatting itself.
    va_list args;
    va_start(args, format);
    platform::formatV(line, sizeof(line), format, args);
    va_end(args);
}

// Also turns NaN into 0, because the comparison fails: before a frame has been measured, the
// unclassified percentage is 0 / 0.
float positiveOrZero(float value)
{
    return value > 0 ? value : 0;
}

} // namespace

void Profiler::beginFrame()
{
    ProfilerState& s = state();
    s_sampled = false;
    s.countdown -= s.frameTimer.getDeltaTime();
    if (s.countdown < 0) {
        s_sampled = true;
        // After a very long frame the steps of 0.5 would never arrive (or not soon).
        if (s.countdown < -1000 * kSampleInterval)
            s.countdown = std::fmod(s.countdown, kSampleInterval);
        // A countdown of 0.1 and a frame of 0.7 seconds give -0.6, which two steps raise to 0.4.
        while (s.countdown < 0)
            s.countdown += kSampleInterval;
    }
    if (!s_sampled)
        return;
    s.frameStart = s.frameTimer.getElapsedTime();
    // Entries are zeroed but kept, since blockIndex holds their positions.
    for (ProfilerBlock& block : s.blocks) {
        block.count = 0;
        block.time = 0;
        block.start = 0;
    }
    s.stack.removeRange(0, s.stack.size() - 1);
    s.blocks.reserve(256);
    s.stack.reserve(256);
    s.unclassified = 0;
    s.gapTimer.reset();
}

void Profiler::endFrame()
{
    if (!s_sampled)
        return;
    ProfilerState& s = state();
    s.frameEnd = s.frameTimer.getElapsedTime();
    s.unclassified += s.gapTimer.getElapsedTime();
}

void Profiler::beginBlock(const char* name)
{
    if (!s_sampled)
        return;
    ProfilerState& s = state();
    // Names are told apart by address, so equal texts at two addresses get two entries; internName
    // gives equal texts one address. For a new name the stored index is the size before the push,
    // which is where the block lands.
    auto found = s.blockIndex.emplace(name, s.blocks.size());
    if (found.second)
        s.blocks.push_back(ProfilerBlock{name, 0, 0, 0});
    int index = found.first->second;
    bool outermost = s.stack.empty();
    s.stack.push_back(index);
    ProfilerBlock& block = s.blocks[index];
    block.start = s.frameTimer.getElapsedTime();
    block.count += 1;
    // The gap ends when the outermost block starts; endBlock restarts the timer when the stack is
    // empty again.
    if (outermost)
        s.unclassified += s.gapTimer.getElapsedTime();
}

void Profiler::endBlock()
{
    if (!s_sampled)
        return;
    ProfilerState& s = state();
    // A block opened in an unsampled frame but ended in a sampled one may find nothing on the
    // stack.
    if (s.stack.empty())
        return;
    int index = s.stack[s.stack.size() - 1];
    s.stack.removeAt(s.stack.size() - 1);
    ProfilerBlock& block = s.blocks[index];
    // The time of nested blocks is included, so the percentages can add up to more than 100.
    block.time += s.frameTimer.getElapsedTime() - block.start;
    if (s.stack.empty())
        s.gapTimer.reset();
}

void Profiler::draw()
{
    if (!s_drawText)
        return;
    ProfilerState& s = state();
    const Color white(255, 255, 255, 255);
    float frameTime = s.frameEnd - s.frameStart;
    char line[256];
    float y = 144;
    for (const ProfilerBlock& block : s.blocks) {
        float percent = positiveOrZero(block.time * 100 / frameTime);
        float ms = positiveOrZero(block.time * 1000);
        formatLine(line, "%-30s %3d / %5.2fms / %5.1f%%", block.name, block.count, static_cast<double>(ms),
                   static_cast<double>(percent));
        s_drawText(line, Vec2(40, y), white);
        y += 14;
    }
    float percent = positiveOrZero(s.unclassified * 100 / frameTime);
    float ms = positiveOrZero(s.unclassified * 1000);
    formatLine(line, "%-30s       %5.2fms / %5.1f%%", "Unclassified", static_cast<double>(ms),
               static_cast<double>(percent));
    s_drawText(line, Vec2(40, y), white);
}

Profiler::DrawTextFunction Profiler::setDrawTextFunction(DrawTextFunction function)
{
    DrawTextFunction previous = s_drawText;
    s_drawText = function;
    return previous;
}

const Array<ProfilerBlock>& Profiler::getBlocks()
{
    return state().blocks;
}

const char* Profiler::internName(const char* text)
{
    return state().names.emplace(text).first->c_str();
}

bool Profiler::isSampled()
{
    return s_sampled;
}

float Profiler::getCountdown()
{
    return state().countdown;
}

float Profiler::getUnclassified()
{
    return state().unclassified;
}

// Meaningful once endFrame has run: during a sampled frame frameEnd is still the older value,
// which makes the difference negative.
float Profiler::getFrameTime()
{
    const ProfilerState& s = state();
    return s.frameEnd - s.frameStart;
}

} // namespace core
