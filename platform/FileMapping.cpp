/*
 * Opens a regular file read-only and maps page-aligned ranges of it; the object owns the
 * descriptor, while each view it hands out is separate and goes back through unmapView with its
 * length.
 */
#include "platform/FileMapping.h"

#include "platform/Files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

FileMapping* FileMapping::open(const std::string& path)
{
    // Non-blocking, so that opening a FIFO does not wait for the other end.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info{};
    // Checked on the open descriptor, so the answer holds for the very file that is mapped later.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || int64_t(info.st_size) >= kMaxFileSize) {
        close(fd);
        return nullptr;
    }
    return new FileMapping(fd);
}

FileMapping::~FileMapping()
{
    // Views already mapped outlive this: closing a descriptor does not unmap its pages.
    close(m_fd);
}

int64_t FileMapping::currentLength() const
{
    struct stat info{};
    if (fstat(m_fd, &info) != 0)
        return -1;
    return static_cast<int64_t>(info.st_size);
}

const unsigned char* FileMapping::mapView(int64_t offset, size_t length) const
{
    if (length == 0 || offset < 0 || offset % allocationGranularity() != 0)
        return nullptr;
    void* view = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, m_fd, static_cast<off_t>(offset));
    // mmap reports failure as MAP_FAILED, which is not null.
    return view == MAP_FAILED ? nullptr : static_cast<const unsigned char*>(view);
}

int64_t FileMapping::allocationGranularity()
{
    static const int64_t size = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
    return size;
}

bool unmapView(const unsigned char* view, size_t length)
{
    return munmap(const_cast<unsigned char*>(view), length) == 0;
}

} // namespace platform
