#include "core/src/DerivedFile"

#include "core/src/Exception"
#include "core/src/FileSystem"
#include "core/src/Platform"
#include "core/src/ReplaceFile"
#include "platform/Files.h"

#include <cstdio>
#include <memory>

namespace core {

bool readDerivedFile(const char* name, int64_t mostBytes, std::vector<uint8_t>& bytes)
{
    int64_t length = 0;
    std::unique_ptr<FILE, int (*)(FILE*)> file(platform::openFile(toSystemPath(name).c_str(), "rb", length),
                                               fclose);
    if (!file || length > mostBytes)
        return false;
    bytes.resize(size_t(length));
    return fread(bytes.data(), 1, bytes.size(), file.get()) == bytes.size() && fgetc(file.get()) == EOF;
}

bool writeDerivedFile(const char* name, const Array<uint8_t>& bytes)
{
    const String folder = FileSystem::getPath(name);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            replaceFile(name, [&](File& file) { file.write(bytes.data(), static_cast<int>(bytes.size())); });
            return true;
        } catch (const Exception&) {
            if (attempt > 0 || folder.isEmpty() || FileSystem::fileExists(folder.c_str()))
                return false;
            try {
                FileSystem::createPath(folder.c_str());
            } catch (const Exception&) {
                return false;
            }
        }
    }
    return false;
}

} // namespace core
