/*
 * Wraps the dynamic loader and works out which folders to search for modules. moduleFolders asks
 * the loader for its search list, then adds the program's folder and the lib folder beside it.
 * Earlier folders take precedence, so the order matters.
 */
#include "platform/Module.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <memory>
#include <unistd.h>

namespace platform {

// RTLD_NOW makes an unresolved function fail here rather than at its first call.
void* openModule(const char* file) { return dlopen(file, RTLD_NOW | RTLD_LOCAL); }

void* moduleSymbol(void* module, const char* name) { return dlsym(module, name); }

int closeModule(void* module) { return dlclose(module); }

std::string executableFolder()
{
    char path[4096];
    // readlink writes no terminating zero, so the length delimits the path.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return std::string();
    std::string folder(path, size_t(length));
    // "/opt/game/bin/run" becomes "/opt/game/bin/".
    return folder.substr(0, folder.rfind('/') + 1);
}

std::vector<std::string> moduleFolders()
{
    std::vector<std::string> folders;
    // The slash is added before the comparison, so "/usr/lib" and "/usr/lib/" count as one folder,
    // which keeps its first place.
    auto add = [&](std::string folder) {
        if (folder.empty())
            return;
        if (folder.back() != '/')
            folder += '/';
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    };
    // The loader's own list for the program, its run path expanded; a sanitizer's dlopen, called
    // from the sanitizer's library, would not search it.
    void* program = dlopen(nullptr, RTLD_LAZY);
    Dl_serinfo size{};
    if (program && dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
        // The list has variable length: the first call gave its size, and the second needs that
        // header copied into the buffer.
        std::unique_ptr<char[]> bytes(new char[size.dls_size]);
        Dl_serinfo* info = reinterpret_cast<Dl_serinfo*>(bytes.get());
        *info = size;
        if (dlinfo(program, RTLD_DI_SERINFO, info) == 0)
            for (unsigned i = 0; i < info->dls_cnt; ++i)
                add(info->dls_serpath[i].dls_name ? info->dls_serpath[i].dls_name : "");
    }
    if (program)
        dlclose(program);
    const std::string own = executableFolder();
    if (!own.empty()) {
        add(own);
        add(own + "../lib/");
    }
    return folders;
}

} // namespace platform
