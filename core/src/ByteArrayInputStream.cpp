/*
 * Serves reads from a memory block through one cursor, from which the position and the remaining
 * bytes are derived. An out-of-range read or seek throws before the cursor moves.
 */
#include "core/src/ByteArrayInputStream"

#include "core/src/Exception"

#include <cstring>

namespace core {

ByteArrayInputStream::ByteArrayInputStream(const void* data, int length, bool copy, ByteOrder order)
    : m_start(static_cast<const unsigned char*>(data)), m_cursor(nullptr), m_length(length > 0 ? length : 0)
{
    m_swap = swapsBytes(order);
    // Without a copy the stream points into the caller's memory, which must then outlive it.
    if (copy && m_length > 0) {
        m_ownedData.reset(new unsigned char[static_cast<size_t>(m_length)]);
        memcpy(m_ownedData.get(), data, static_cast<size_t>(m_length));
        m_start = m_ownedData.get();
    }
    m_cursor = m_start;
}

int ByteArrayInputStream::availableBytes()
{
    return m_length - getPosition();
}

void ByteArrayInputStream::read(void* dst, int n)
{
    if (n < 0 || n > availableBytes())
        throw Exception("not enough bytes to read");
    // An empty stream may hold a null pointer, which memcpy must not get even for zero bytes.
    if (n == 0)
        return;
    memcpy(dst, m_cursor, static_cast<size_t>(n));
    m_cursor += n;
}

void ByteArrayInputStream::skip(int n)
{
    // Summed in 64 bits: at position 10, skipping INT_MAX would overflow an int.
    int64_t target = static_cast<int64_t>(getPosition()) + n;
    if (target < 0 || target > m_length)
        throw Exception("Seek out of range");
    seek(static_cast<int>(target));
}

int ByteArrayInputStream::getPosition()
{
    return static_cast<int>(m_cursor - m_start);
}

void ByteArrayInputStream::seek(int position)
{
    if (position < 0 || position > m_length)
        throw Exception("Seek out of range");
    m_cursor = m_start + position;
}

const char* ByteArrayInputStream::getFilename()
{
    return "<memory>";
}

void ByteArrayInputStream::readStringBytes(String& value, int n)
{
    // The count is checked before anything is allocated for it.
    if (n > availableBytes())
        throw Exception("not enough bytes to read");
    value = textUpToZero(reinterpret_cast<const char*>(m_cursor), n);
    // Moves past all n bytes, even if the text ends sooner.
    m_cursor += n;
}

} // namespace core
