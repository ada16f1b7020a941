// Shared objects opened at run time: the Direct3D 9 module and the programs found beside it.
#pragma once

#include <string>

namespace platform {

// Opens the shared object now, its symbols kept to itself; null when it cannot be opened.
void* openModule(const char* file);
// The address of the named symbol, or null.
void* moduleSymbol(void* module, const char* name);
// Zero when the module was closed.
int closeModule(void* module);

// The running program's folder with its trailing slash; empty when the system cannot tell.
std::string executableFolder();

} // namespace platform
