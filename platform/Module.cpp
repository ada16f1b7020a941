#include "platform/Module.h"

#include <dlfcn.h>
#include <unistd.h>

namespace platform {

void* openModule(const char* file) { return dlopen(file, RTLD_NOW | RTLD_LOCAL); }

void* moduleSymbol(void* module, const char* name) { return dlsym(module, name); }

int closeModule(void* module) { return dlclose(module); }

std::string executableFolder()
{
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return std::string();
    std::string folder(path, size_t(length));
    return folder.substr(0, folder.rfind('/') + 1);
}

} // namespace platform
