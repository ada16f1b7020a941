/*
 * Turns the second number of statm, the resident size in pages, into bytes.
 */
#include "platform/shaderhelper/ResidentMemory.h"

#include <cstdio>
#include <unistd.h>

namespace shaderhelper {

long long residentBytes(int statm)
{
    char text[128];
    // Reading at offset 0 leaves the file position alone, so one open descriptor serves repeated
    // calls.
    const ssize_t got = statm >= 0 ? pread(statm, text, sizeof text - 1, 0) : -1;
    if (got <= 0)
        return 0;
    text[got] = '\0';
    unsigned long long size = 0, resident = 0;
    if (std::sscanf(text, "%llu %llu", &size, &resident) != 2)
        return 0;
    return (long long)resident * sysconf(_SC_PAGESIZE);
}

} // namespace shaderhelper
