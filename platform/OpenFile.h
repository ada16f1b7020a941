// Opening a file for reading together with its length.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

// Opens a regular file below kMaxFileSize (Files.h) with the mode "rb" and gives its length as
// the open file has it. Null on failure; never waits on a FIFO or device.
FILE* openFileWithLength(const std::string& path, int64_t& length);

} // namespace platform
