// The walls the shader helper raises once it has started: from then on it cannot write, create,
// rename or remove a file, open a socket, start a program or touch another process, and (where
// the kernel has Landlock) it reads only the system's library folders. What it keeps is its
// channel to the game, its memory and threads, and the descriptors it opened before.
#pragma once

#include <string>

namespace shaderhelper {

// Set to 1 in the game's environment, the helper starts without walls: for debugging only.
constexpr const char* kUnwalledVariable = "DELVHOLD_UNWALLED_SHADER_HELPER";

// Raises the walls: no new privileges, no capabilities, the seccomp filter on every thread, the
// Landlock rule set on the calling thread and the threads it starts afterwards. False with why
// when one could not be raised; a kernel without Landlock is no failure, but warned of in warning.
bool raiseWalls(std::string& why, std::string& warning);

} // namespace shaderhelper
