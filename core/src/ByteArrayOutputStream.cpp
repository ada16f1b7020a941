/*
 * Keeps a byte array in memory behind a file-like cursor: a write lands at the cursor, overwrites
 * what is there and grows the array when it runs past the end.
 */
#include "core/src/ByteArrayOutputStream"

#include "core/src/Exception"

#include <cstring>

namespace core {

ByteArrayOutputStream::ByteArrayOutputStream(ByteOrder order) : m_cursor(0)
{
    m_swap = swapsBytes(order);
}

int ByteArrayOutputStream::getPosition()
{
    return m_cursor;
}

void ByteArrayOutputStream::seek(int position)
{
    if (position < 0 || position > m_bytes.size())
        throw Exception("Seek out of range");
    m_cursor = position;
}

void ByteArrayOutputStream::truncate(int size)
{
    if (size < 0 || size >= m_bytes.size())
        return;
    m_bytes.resize(size);
    if (m_cursor > size)
        m_cursor = size;
}

const char* ByteArrayOutputStream::getFilename()
{
    return "<memory>";
}

void ByteArrayOutputStream::write(const void* src, int n)
{
    if (n <= 0)
        return;
    // Added in 64 bits, because a cursor near INT32_MAX plus n would overflow an int before the
    // check could see it. With 10 bytes held and the cursor at 8, writing 5 gives an end of 13.
    int64_t end = static_cast<int64_t>(m_cursor) + n;
    if (end > INT32_MAX)
        throw FileWriteFailedException("Write failed on file %s", getFilename());
    if (end > m_bytes.size())
        m_bytes.resize(static_cast<int>(end), 0);
    memcpy(m_bytes.data() + m_cursor, src, static_cast<size_t>(n));
    m_cursor = static_cast<int>(end);
}

} // namespace core
