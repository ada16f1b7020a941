/*
 * Writes stream data to a file obtained from FileSystem::createFile, which throws when no mount
 * can create it, so a constructed stream has a file behind it.
 */
#include "core/src/FileOutputStream"

namespace core {

FileOutputStream::FileOutputStream(const char* path, ByteOrder order)
    : m_file(FileSystem::createFile(path)), m_name(path)
{
    m_swap = swapsBytes(order);
}

int FileOutputStream::getPosition()
{
    return m_file->getPosition();
}

void FileOutputStream::seek(int position)
{
    m_file->seek(position);
}

const char* FileOutputStream::getFilename()
{
    return m_name.c_str();
}

void FileOutputStream::write(const void* src, int n)
{
    m_file->write(src, n);
}

void FileOutputStream::close()
{
    m_file->close();
}

} // namespace core
