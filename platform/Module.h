// Shared objects opened at run time: the Direct3D 9 module and the programs found beside it.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Opens the shared object now, its symbols kept to itself; null when it cannot be opened.
void* openModule(const char* file);
// The address of the named symbol, or null.
void* moduleSymbol(void* module, const char* name);
// Zero when the module was closed.
int closeModule(void* module);

// The running program's folder with its trailing slash; empty when the system cannot tell.
std::string executableFolder();

// Where the Direct3D 9 module and the programs beside it are looked for, in order: the folders
// the loader searches for the running program's libraries (LD_LIBRARY_PATH, the program's run
// path, the system's folders), then the program's own folder and its ../lib. Each ends in a slash.
std::vector<std::string> moduleFolders();

} // namespace platform
