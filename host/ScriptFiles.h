// Lua scripts read through the virtual file system: the mounts in order, the archive first.
#pragma once

#include <lua.hpp>

#include <memory>

struct CaughtMessage;

// Scripts bigger than this are refused.
constexpr int kMaxScriptSize = 256 << 20;

// The whole file, read through the virtual file system (mounts in order, the archive first), with a
// terminating zero after its size bytes. Throws the file system's exceptions, and
// core::FileReadFailedException "Read failed on file %s" for a size below 0 or above kMaxScriptSize.
std::unique_ptr<char[]> readScriptFile(const char* path, int& size);

// readScriptFile with its exception caught: null, and the message copied, when the read fails.
std::unique_ptr<char[]> tryReadScriptFile(const char* path, int& size, CaughtMessage& message);

// Reads the file through the virtual file system and compiles it with the chunk name "@path".
// Returns the load status; a failed read pushes its message and returns LUA_ERRFILE (6).
int loadScriptFile(const char* path, lua_State* L);
