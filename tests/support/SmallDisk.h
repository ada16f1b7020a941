// A tmpfs of a few kilobytes mounted at a folder for the life of the object, to make a disk run
// full. Mounting needs root; tests skip when it fails.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace testing_support {

class SmallDisk
{
public:
    // The folder must exist.
    SmallDisk(const std::string& folder, int kilobytes) : m_folder(folder)
    {
        std::string options = "size=" + std::to_string(kilobytes) + "k";
        m_mounted = mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            umount2(m_folder.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }

    // Writes path until the disk refuses more.
    static void fill(const std::string& path)
    {
        FILE* file = fopen(path.c_str(), "wb");
        if (!file)
            return;
        char block[1024] = {};
        while (fwrite(block, sizeof block, 1, file) == 1 && fflush(file) == 0) {
        }
        // One byte at a time for the last partial block.
        while (fputc(0, file) != EOF && fflush(file) == 0) {
        }
        fclose(file);
    }

private:
    std::string m_folder;
    bool m_mounted = false;
};

} // namespace testing_support
