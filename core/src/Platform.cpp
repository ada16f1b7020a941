/*
 * Forms a thin layer between C strings and String on one side and the platform functions, which
 * work with std::string, on the other. Null text becomes empty text before it is passed on, and
 * incoming paths get forward slashes through systemPath. Some failures come back as a false
 * result, while others, such as a missing documents folder, are thrown as Exception. The only
 * state kept here is the replaceable tick source.
 */
#include "core/src/Platform"

#include "core/src/Exception"
#include "platform/Clipboard.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "platform/Monitors.h"
#include "platform/System.h"

#include <string>

namespace core {

namespace {

// A null path gives an empty string, and "data\maps" gives "data/maps".
std::string systemPath(const char* path)
{
    std::string text = path ? path : "";
    for (char& c : text) {
        if (c == '\\')
            c = '/';
    }
    return text;
}

String toString(const std::string& text)
{
    return String(text.data(), static_cast<int>(text.size()));
}

// Constant-initialised: the clock is in use before any constructor runs.
TickSource g_tickSource = nullptr;

} // namespace

String toSystemPath(const char* path)
{
    return toString(systemPath(path));
}

int64_t getTicks()
{
    if (g_tickSource)
        return g_tickSource();
    return platform::monotonicNanoseconds();
}

// Returns the source it replaces so that a caller can put it back; null returns getTicks to the
// platform clock. A source has to count nanoseconds too, as ticksToSeconds divides by 1e9:
// 1500000000 ticks are 1.5 seconds.
TickSource setTickSource(TickSource source)
{
    TickSource previous = g_tickSource;
    g_tickSource = source;
    return previous;
}

double ticksToSeconds(int64_t ticks)
{
    // The clock counts nanoseconds.
    return static_cast<double>(ticks) / 1e9;
}

void sleep(int milliseconds)
{
    platform::sleepMilliseconds(milliseconds);
}

int messageBox(const char* caption, const char* text, int kind)
{
    return platform::messageBox(caption ? caption : "", text ? text : "", kind);
}

int errorBox(const char* caption, const char* text)
{
    return platform::errorBox(caption ? caption : "", text ? text : "");
}

void getDesktopDisplayMode(int& width, int& height)
{
    platform::desktopSize(width, height);
}

void setClipboard(const char* text)
{
    platform::setClipboardText(text ? text : "");
}

String getClipboard()
{
    return toString(platform::clipboardText());
}

String getCurrentDirectory()
{
    std::string directory;
    platform::getCurrentDirectory(directory);
    return toString(directory);
}

// The path goes to the system with forward slashes, but the message shows it as the caller wrote
// it.
void setCurrentDirectory(const char* path)
{
    if (!platform::setCurrentDirectory(systemPath(path)))
        throw Exception("Set current directory failed: %s", path ? path : "");
}

String getDocumentsFolder()
{
    std::string folder;
    if (!platform::documentsFolder(folder))
        throw Exception("Could not get path for user documents folder");
    return toString(folder);
}

bool pathExists(const char* path)
{
    return platform::pathExists(systemPath(path));
}

bool isDirectory(const char* path)
{
    return platform::isDirectory(systemPath(path));
}

// An empty or null path fails at once. A recursive call reports success for a path that already
// exists, whereas a plain call returns what makeDirectory reports.
bool createDirectory(const char* path, bool recursive)
{
    std::string target = systemPath(path);
    if (target.empty())
        return false;
    if (!recursive)
        return platform::makeDirectory(target);
    if (platform::pathExists(target))
        return true;
    return platform::makeDirectories(target);
}

// Uses the makeDirectories form that also fills in a reason, which goes into the exception text.
void ensureDirectory(const char* path)
{
    std::string reason;
    if (!platform::makeDirectories(systemPath(path), reason))
        throw Exception("Could not create folder %s: %s", path ? path : "", reason.c_str());
}

String createGuid()
{
    std::string guid;
    if (!platform::createUuid(guid))
        throw Exception("CoCreateGuid failed");
    return toString(guid);
}

void getCpuInfo(String& vendor, String& brand)
{
    std::string v;
    // brand is read as well as written: its old text is the starting value handed to the platform
    // call, while vendor starts empty.
    std::string b = brand.c_str();
    platform::cpuVendorAndBrand(v, b);
    vendor = toString(v);
    brand = toString(b);
}

void getSystemInfo(SystemInfo& info)
{
    info.computerName = toString(platform::hostName());
    int major = 0;
    int minor = 0;
    platform::kernelVersion(major, minor);
    info.osVersion = String::format("%d.%d", major, minor);
    info.oemId = 0;
    info.physicalCpuCount = static_cast<uint32_t>(platform::processorCount());
    info.pageSize = static_cast<uint32_t>(platform::pageSize());
    getCpuInfo(info.cpuVendor, info.cpuBrand);
    info.totalMemory = platform::totalMemory();
    info.freeMemory = platform::availableMemory();
    for (const platform::DisplayDevice& device : platform::displayDevices()) {
        // Entries are appended, so those already in info stay.
        info.displayDevices.push_back(String::format("Device name: %s\nDevice string: %s\nState flags: %08x\n",
                                                     device.name.c_str(), device.description.c_str(),
                                                     device.stateFlags));
    }
}

} // namespace core
