/*
 * Describes the machine and the process from Linux system calls, /proc and the CPUID instruction,
 * and offers a monotonic clock, a sleep and random bytes. The functions keep no state between
 * calls. createUuid builds on randomBytes, and memoryStatus combines totalMemory, availableMemory
 * and processVirtualSize with the address space limit. The counts and memory figures use 0 for a
 * value that could not be had.
 */
#include "platform/System.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <sys/random.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace platform {

int64_t monotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened before the multiplication, so the product is computed in 64 bits whatever the size
    // of time_t.
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void sleepMilliseconds(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    timespec left{};
    left.tv_sec = milliseconds / 1000;
    // tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
    left.tv_nsec = long(milliseconds % 1000) * 1000000;
    // On a signal nanosleep stores the unslept rest in left, so each new call sleeps just that
    // rest.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

bool randomBytes(void* out, size_t n)
{
    unsigned char* bytes = static_cast<unsigned char*>(out);
    size_t have = 0;
    while (have < n) {
        // May deliver fewer bytes than asked, hence the loop. After a failure the front of out may
        // already be filled.
        ssize_t got = getrandom(bytes + have, n - have, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        have += size_t(got);
    }
    return true;
}

bool createUuid(std::string& out)
{
    unsigned char bytes[16];
    if (!randomBytes(bytes, sizeof(bytes)))
        return false;
    // The upper four bits become 4 and the lower four stay random: 0xab turns into 0x4b.
    bytes[6] = (bytes[6] & 0x0f) | 0x40;   // version 4
    bytes[8] = (bytes[8] & 0x3f) | 0x80;   // variant 10xx

    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits, 36
        // characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0f];
    }
    out = text;
    return true;
}

#if defined(__i386__) || defined(__x86_64__)
static void appendRegister(std::string& out, unsigned int value)
{
    // Lowest byte first, the order in which CPUID packs text: 0x756e6547 gives "Genu".
    for (int i = 0; i < 4; ++i)
        out += char((value >> (8 * i)) & 0xff);
}

void cpuVendorAndBrand(std::string& vendor, std::string& brand)
{
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    vendor.clear();
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
        appendRegister(vendor, ebx);
        // The vendor text runs through EBX, EDX, ECX, not in the order of the register names.
        appendRegister(vendor, edx);
        appendRegister(vendor, ecx);
    }

    // Leaf 0x80000000 returns the highest extended leaf, which must reach the last of the three
    // brand leaves.
    if (!__get_cpuid(0x80000000, &eax, &ebx, &ecx, &edx) || eax < 0x80000004)
        return;
    std::string raw;
    for (unsigned int leaf = 0x80000002; leaf <= 0x80000004; ++leaf) {
        __get_cpuid(leaf, &eax, &ebx, &ecx, &edx);
        appendRegister(raw, eax);
        appendRegister(raw, ebx);
        appendRegister(raw, ecx);
        appendRegister(raw, edx);
    }
    // The three leaves give 48 bytes that need not hold a zero, so the search is bounded by the
    // size.
    raw = raw.substr(0, strnlen(raw.data(), raw.size()));
    size_t start = raw.find_first_not_of(" \t");
    brand = start == std::string::npos ? std::string() : raw.substr(start);
}
#else
void cpuVendorAndBrand(std::string& vendor, std::string& brand)
{
    vendor.clear();
    brand.clear();
}
#endif

std::string hostName()
{
    // The spare last byte stays zero, so the name ends even if gethostname fills the rest.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof(name) - 1) != 0)
        return std::string();
    return name;
}

void kernelVersion(int& major, int& minor)
{
    major = 0;
    minor = 0;
    utsname info{};
    if (uname(&info) != 0)
        return;
    // Release "6.8.0" gives 6 and 8. A match of the major number alone is discarded as a whole.
    if (std::sscanf(info.release, "%d.%d", &major, &minor) != 2) {
        major = 0;
        minor = 0;
    }
}

static int clampToInt(long value)
{
    // sysconf answers -1 when it has no value; that becomes 0.
    if (value < 0)
        return 0;
    return value > INT_MAX ? INT_MAX : int(value);
}

int processorCount()
{
    return clampToInt(sysconf(_SC_NPROCESSORS_ONLN));
}

int pageSize()
{
    return clampToInt(sysconf(_SC_PAGESIZE));
}

uint64_t totalMemory()
{
    struct sysinfo info{};
    if (sysinfo(&info) != 0)
        return 0;
    return uint64_t(info.totalram) * info.mem_unit;
}

namespace {

// The "<key>: N kB" line of a /proc file, in bytes.
bool procKilobytes(const char* file, const char* key, uint64_t& bytes)
{
    FILE* in = std::fopen(file, "r");
    if (!in)
        return false;
    // The blank in the format matches any run of blanks: "MemAvailable:   2048 kB" gives 2048,
    // returned as 2097152 bytes.
    std::string format = std::string(key) + ": %llu kB";
    char line[256];
    unsigned long long kilobytes = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof(line), in))
        found = std::sscanf(line, format.c_str(), &kilobytes) == 1;
    std::fclose(in);
    if (found)
        bytes = uint64_t(kilobytes) * 1024;
    return found;
}

} // namespace

uint64_t availableMemory()
{
    uint64_t bytes = 0;
    if (procKilobytes("/proc/meminfo", "MemAvailable", bytes))
        return bytes;
    struct sysinfo info{};
    if (sysinfo(&info) != 0)
        return 0;
    return uint64_t(info.freeram) * info.mem_unit;
}

uint64_t processVirtualSize()
{
    uint64_t bytes = 0;
    procKilobytes("/proc/self/status", "VmSize", bytes);
    return bytes;
}

MemoryStatus memoryStatus()
{
    MemoryStatus status;
    status.totalPhysical = totalMemory();
    status.availablePhysical = availableMemory();
    // With no limit on the address space the total is 2^47 bytes, 128 TiB.
    status.totalVirtual = uint64_t(1) << 47;
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        status.totalVirtual = uint64_t(limit.rlim_cur);
    uint64_t used = processVirtualSize();
    // The comparison keeps the unsigned subtraction from wrapping when more is used than the
    // total.
    status.availableVirtual = used < status.totalVirtual ? status.totalVirtual - used : 0;
    return status;
}

} // namespace platform
