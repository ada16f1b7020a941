// What the fuzz targets share: quiet diagnostics and the input served as a file.
#pragma once

#include "support/MemoryFileSystem.h"

#include <cstddef>
#include <cstdint>

namespace fuzzing {

// Drops the debug output, which would drown the fuzzer's own.
void silenceDebugOutput();

// The input as the file `name`, found ahead of every other mounted file system while this lives.
class InputFile
{
public:
    InputFile(const char* name, const uint8_t* data, size_t size);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

private:
    testing_support::MemoryFileSystem m_files;
};

} // namespace fuzzing
