#include "platform/OpenFile.h"

#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

FILE* openFileWithLength(const std::string& path, int64_t& length)
{
    // Non-blocking, so that opening a FIFO does not wait for a writer; regular files ignore it.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info{};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || int64_t(info.st_size) >= kMaxFileSize) {
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, "rb");
    if (!file) {
        close(fd);
        return nullptr;
    }
    length = static_cast<int64_t>(info.st_size);
    return file;
}

} // namespace platform
