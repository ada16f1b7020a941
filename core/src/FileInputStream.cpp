#include "core/src/FileInputStream"

#include "core/src/Array"
#include "core/src/Exception"

namespace core {

FileInputStream::FileInputStream(const char* path, ByteOrder order) : m_file(FileSystem::openFile(path)), m_name(path)
{
    m_swap = swapsBytes(order);
}

int FileInputStream::availableBytes()
{
    return m_file->getRemaining();
}

void FileInputStream::read(void* dst, int n)
{
    m_file->read(dst, n);
}

void FileInputStream::skip(int n)
{
    m_file->skip(n);
}

int FileInputStream::getPosition()
{
    return m_file->getPosition();
}

void FileInputStream::seek(int position)
{
    m_file->seek(position);
}

const char* FileInputStream::getFilename()
{
    return m_name.c_str();
}

void FileInputStream::readStringBytes(String& value, int n)
{
    // The count is checked against the file before anything is allocated for it; the text is
    // the one the file gives for a short read.
    if (n > availableBytes())
        throw FileReadFailedException("Read failed on file %s", m_file->getName());
    Array<char> bytes;
    bytes.resize(n);
    m_file->read(bytes.data(), n);
    value = textUpToZero(bytes.data() ? bytes.data() : "", n);
}

} // namespace core
