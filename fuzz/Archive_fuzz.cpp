// The DLA2 readers over arbitrary bytes: the index is read, then the entries of the seed archives
// are opened through the FILE reader and the memory-mapped one, read whole and read again after a
// seek.
#include "core/src/ArchiveFileSystem"
#include "core/src/Exception"
#include "core/src/MemoryMappedArchiveFile"
#include "core/src/ScopedPtr"

#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// The reader takes a path: the input goes into one file kept for the whole run.
std::string g_path;

void readAround(core::File& entry)
{
    std::string bytes(size_t(entry.getSize()), '\0');
    try {
        entry.read(&bytes[0], int(bytes.size()));
        entry.seek(entry.getSize() / 2);
        entry.read(&bytes[0], entry.getRemaining());
    } catch (const core::Exception&) {
    }
}

core::File* openMapped(core::ArchiveFileSystem& archive, const char* name)
{
    const core::ArchiveEntry* entry = archive.findEntry(name);
    return entry ? new core::MemoryMappedArchiveFile(name, &archive, *entry) : nullptr;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::silenceDebugOutput();
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/delvhold-fuzz-XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0)
        abort();
    close(fd);
    g_path = pattern;
    atexit([] { remove(g_path.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* file = fopen(g_path.c_str(), "wb");
    if (!file || fwrite(data, 1, size, file) != size || fclose(file) != 0)
        abort();
    try {
        core::ArchiveFileSystem archive(g_path.c_str());
        archive.setKey("0123456789abcdef", 16);
        for (const char* name : {"a.txt", "b/c.txt", "missing"}) {
            archive.exists(name);
            archive.getFileLength(name);
            for (bool mapped : {false, true}) {
                try {
                    core::ScopedPtr<core::File> entry(mapped ? openMapped(archive, name) : archive.open(name));
                    if (entry.get())
                        readAround(*entry);
                } catch (const core::Exception&) {
                }
            }
        }
    } catch (const core::Exception&) {
    }
    return 0;
}
