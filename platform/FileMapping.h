// Read-only memory mappings of a file: the file stays open while the mapping lives, and views of
// it are mapped and unmapped on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class FileMapping
{
public:
    // Null for anything but a regular file below kMaxFileSize that can be read; never waits on a
    // FIFO or device.
    static FileMapping* open(const std::string& path);
    ~FileMapping();

    // The file's size now, which can differ from what it was when opened; -1 when it cannot be
    // told.
    int64_t currentLength() const;

    // Maps length bytes from offset, which must be a multiple of the allocation granularity; null
    // on failure or for a length of 0.
    const unsigned char* mapView(int64_t offset, size_t length) const;

    // What view offsets are aligned to: the page size.
    static int64_t allocationGranularity();

private:
    explicit FileMapping(int fd) : m_fd(fd) {}
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    int m_fd;
};

// Releases a view that mapView returned with that length; false when the system refuses.
bool unmapView(const unsigned char* view, size_t length);

} // namespace platform
