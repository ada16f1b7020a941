/*
 * Passes desktop requests on to the platform layer, turning a null URL into an empty string and
 * copying the memory figures into this side's own struct.
 */
#include "core/src/Desktop"

#include "platform/Desktop.h"
#include "platform/Format.h"
#include "platform/Monitors.h"
#include "platform/System.h"

namespace core {

void openURL(const char* text)
{
    platform::openUrl(text ? text : "");
}

void setLocale(bool user)
{
    platform::setUserLocale(user);
}

void getMemoryStatus(MemoryStatus& status)
{
    platform::MemoryStatus memory = platform::memoryStatus();
    status.availablePhysical = memory.availablePhysical;
    status.availableVirtual = memory.availableVirtual;
    status.totalPhysical = memory.totalPhysical;
    status.totalVirtual = memory.totalVirtual;
}

bool getWorkArea(int& left, int& top, int& right, int& bottom)
{
    return platform::workArea(left, top, right, bottom);
}

} // namespace core
