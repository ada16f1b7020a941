/*
 * Swaps in a debug sink that discards its text, and keeps the input's memory file system mounted
 * from constructor to destructor.
 */
#include "FuzzSupport.h"

#include "core/src/Debug"

#include <string>

namespace fuzzing {

void silenceDebugOutput()
{
    core::setDebugSink([](const char*) {});
}

InputFile::InputFile(const char* name, const uint8_t* data, size_t size)
{
    m_files.add(name, std::string(reinterpret_cast<const char*>(data), size));
    core::FileSystem::mount(&m_files, 0);
}

InputFile::~InputFile()
{
    core::FileSystem::unmount(&m_files);
}

} // namespace fuzzing
