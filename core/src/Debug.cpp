/*
 * Formats debug text into a fixed 8192-byte stack buffer and hands it to one replaceable global
 * sink, which is stderr until setDebugSink changes it. A null sink puts stderr back, so the
 * pointer stays callable.
 */
#include "core/src/Debug"

#include "platform/Format.h"

#include <cstdarg>
#include <cstdio>

namespace {

void writeToStderr(const char* text)
{
    fputs(text, stderr);
}

// Constant-initialised, so debugPrint works before any constructor has run.
core::DebugSink g_debugSink = &writeToStderr;

} // namespace

namespace core {

DebugSink setDebugSink(DebugSink sink)
{
    DebugSink previous = g_debugSink;
    g_debugSink = sink ? sink : &writeToStderr;
    return previous;
}

} // namespace core

void debugPrint(const char* format, ...)
{
    char buffer[8192];
    va_list args;
    va_start(args, format);
    platform::formatV(buffer, sizeof(buffer), format, args);
    va_end(args);
    g_debugSink(buffer);
}
