#include "core/src/ReplaceFile"

#include "core/src/Exception"
#include "core/src/Platform"
#include "core/src/ScopedPtr"
#include "platform/Files.h"

#include <string>

namespace core {

void replaceFile(const char* path, const std::function<void(File&)>& write, bool sync)
{
    std::string target = toSystemPath(path).c_str();
    std::string temporary;
    FILE* handle = platform::createTemporaryBeside(target, temporary);
    if (!handle)
        throw FileOpenFailedException("Failed to open file %s", path);
    ScopedPtr<File> file(new StdFile(handle, path));
    try {
        write(*file);
        file->close();
        if (sync && !platform::flushToDisk(temporary))
            throw FileWriteFailedException("Write failed on file %s", path);
        if (!platform::moveFile(temporary, target))
            throw FileWriteFailedException("Write failed on file %s", path);
    } catch (...) {
        file.reset();
        platform::deleteFile(temporary);
        throw;
    }
}

} // namespace core
