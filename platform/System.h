// Clock, sleeping, a description of the machine and its memory figures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Monotonic clock in nanoseconds.
int64_t monotonicNanoseconds();

// Sleeps for the given milliseconds, resuming after signals. Negative or zero returns at once.
void sleepMilliseconds(int milliseconds);

// n bytes from the operating system's random source; false when it gives none.
bool randomBytes(void* out, size_t n);

// A random (version 4) UUID in its 36-character lower-case text form. False when no
// random bytes could be had.
bool createUuid(std::string& out);

// CPUID vendor (leaf 0) and brand (leaves 0x80000002..4, cut at the first zero, leading blanks
// and tabs removed). The brand is left unchanged when the extended leaves are missing.
void cpuVendorAndBrand(std::string& vendor, std::string& brand);

std::string hostName();
// Major and minor version of the kernel release.
void kernelVersion(int& major, int& minor);
int processorCount();
int pageSize();
uint64_t totalMemory();
// MemAvailable, else the free memory.
uint64_t availableMemory();
// The process's virtual size (VmSize); 0 when unknown.
uint64_t processVirtualSize();

struct MemoryStatus
{
    uint64_t totalPhysical = 0;
    uint64_t availablePhysical = 0;
    uint64_t totalVirtual = 0;
    uint64_t availableVirtual = 0;
};
MemoryStatus memoryStatus();

} // namespace platform
