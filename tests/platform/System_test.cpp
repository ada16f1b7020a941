/*
 * Checks the clock, sleep, UUID, kernel version and machine description functions against what the
 * system reports by other means. The helpers fetch those reference values from /proc files and
 * from command output. The sleep tests measure with the monotonic clock and state only lower
 * bounds, since a busy machine may always wake a sleeper late.
 */
#include "platform/System.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include <sys/time.h>

#include <gtest/gtest.h>

namespace {

// The value of "key: value" in a /proc file, or "" when missing.
std::string procField(const char* file, const std::string& key)
{
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // The key is compared as a prefix, and the first line that starts with it wins.
        if (line.compare(0, key.size(), key) != 0)
            continue;
        size_t colon = line.find(':');
        size_t start = line.find_first_not_of(" \t", colon + 1);
        return start == std::string::npos ? std::string() : line.substr(start);
    }
    return std::string();
}

// Trailing newlines and blanks are removed so the text can be compared directly. A command that
// cannot be started gives an empty string.
std::string commandOutput(const char* command)
{
    std::string out;
    if (FILE* pipe = popen(command, "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof(buffer), pipe))
            out += buffer;
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// An empty handler is enough: the signal then interrupts the sleep, where the default action of
// SIGALRM would end the process.
void onAlarm(int) {}

// 8-4-4-4-12 lower-case hex digits, version nibble 4, variant 8, 9, a or b.
bool isUuid4(const std::string& text)
{
    // In the shape, x stands for a hex digit and v for the variant digit; the dashes and the 4
    // must match literally.
    const std::string shape = "xxxxxxxx-xxxx-4xxx-vxxx-xxxxxxxxxxxx";
    if (text.size() != shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        char c = text[i];
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        bool ok = shape[i] == 'x'   ? hex
                  : shape[i] == 'v' ? (c == '8' || c == '9' || c == 'a' || c == 'b')
                                    : c == shape[i];
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

TEST(PlatformClock, SleepWaitsAtLeastTheTimeAndIgnoresNegative)
{
    int64_t start = platform::monotonicNanoseconds();
    platform::sleepMilliseconds(50);
    int64_t slept = platform::monotonicNanoseconds() - start;
    EXPECT_GE(slept, 50000000);

    // These must come back at all.
    platform::sleepMilliseconds(0);
    platform::sleepMilliseconds(-1);
    platform::sleepMilliseconds(INT_MIN);
    EXPECT_GE(platform::monotonicNanoseconds(), start + slept);
}

TEST(PlatformClock, SleepResumesAfterSignal)
{
    struct sigaction action{};
    action.sa_handler = onAlarm;   // no SA_RESTART: nanosleep sees EINTR
    struct sigaction previous{};
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    itimerval timer{};
    timer.it_value.tv_usec = 10000;
    // The timer fires again every 10 ms, so a sleep of 100 ms is interrupted several times. Each
    // time it has to go on with the remaining time, or it would return far too early.
    timer.it_interval.tv_usec = 10000;
    setitimer(ITIMER_REAL, &timer, nullptr);

    int64_t start = platform::monotonicNanoseconds();
    platform::sleepMilliseconds(100);
    int64_t slept = platform::monotonicNanoseconds() - start;

    // The timer stops before the old handler returns; a late alarm under the default action would
    // kill the test process.
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_GE(slept, 100000000);
}

TEST(PlatformSystem, UuidIsVersion4InLowerCaseText)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string uuid;
        ASSERT_TRUE(platform::createUuid(uuid));
        EXPECT_TRUE(isUuid4(uuid)) << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(PlatformSystem, KernelVersionMatchesUname)
{
    std::string release = commandOutput("uname -r");
    ASSERT_FALSE(release.empty());
    int major = -1, minor = -1;
    platform::kernelVersion(major, minor);
    // Cuts the release at the second dot and then at the first character that is neither digit nor
    // dot: 6.8.0-45-generic gives 6.8, and 6.1-rc3 gives 6.1.
    std::string expected = release.substr(0, release.find('.', release.find('.') + 1));
    expected = expected.substr(0, expected.find_first_not_of("0123456789."));
    EXPECT_EQ(std::to_string(major) + "." + std::to_string(minor), expected);
}

TEST(PlatformSystem, MachineDescriptionMatchesProc)
{
    EXPECT_EQ(platform::hostName(), commandOutput("cat /proc/sys/kernel/hostname"));
    EXPECT_GE(platform::processorCount(), 1);
    int page = platform::pageSize();
    EXPECT_GT(page, 0);
    // A power of two has a single bit set, so clearing the lowest set bit must leave 0.
    EXPECT_EQ(page & (page - 1), 0) << page;

    std::string total = procField("/proc/meminfo", "MemTotal");
    ASSERT_FALSE(total.empty());
    // /proc/meminfo counts in units of 1024 bytes; stoull reads the digits and stops at the unit
    // behind them.
    EXPECT_EQ(platform::totalMemory(), std::stoull(total) * 1024);
    uint64_t available = platform::availableMemory();
    EXPECT_GT(available, 0u);
    EXPECT_LE(available, platform::totalMemory());

#if defined(__i386__) || defined(__x86_64__)
    // The brand starts with a marker text, so a call that leaves it alone can be told from one
    // that sets it to empty.
    std::string vendor, brand = "unchanged";
    platform::cpuVendorAndBrand(vendor, brand);
    EXPECT_EQ(vendor, procField("/proc/cpuinfo", "vendor_id"));
    // The brand: at most 48 bytes, cut at the first zero, no leading blanks.
    ASSERT_NE(brand, "unchanged") << "no extended CPUID leaves";
    EXPECT_LE(brand.size(), 48u);
    EXPECT_EQ(brand.find('\0'), std::string::npos);
    EXPECT_TRUE(brand.empty() || (brand[0] != ' ' && brand[0] != '\t')) << brand;
#endif
}
