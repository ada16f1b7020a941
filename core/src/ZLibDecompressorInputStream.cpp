/*
 * Inflates zlib data from another input stream and hands out the plain bytes. Reads drain what is
 * held in m_output; when it runs out, refill feeds source bytes to m_inflater and inflates the
 * next block. Errors throw, and after the stream end no refill runs.
 */
#include "core/src/ZLibDecompressorInputStream"

#include "core/src/Exception"

#include <zlib.h>

#include <cstring>

namespace core {

ZLibDecompressorInputStream::ZLibDecompressorInputStream(const SharedPtr<InputStream>& source)
    : m_source(source), m_inflater(new z_stream()), m_next(m_output), m_available(0), m_position(0), m_ended(false)
{
    // The value-initialised z_stream has null allocator hooks, so zlib uses its own, and avail_in
    // of 0, so the first refill reads the source.
    int result = inflateInit(m_inflater.get());
    if (result != Z_OK)
        throw Exception("inflateInit failed (%d)", result);
}

ZLibDecompressorInputStream::~ZLibDecompressorInputStream()
{
    inflateEnd(m_inflater.get());
}

// Only called once every inflated byte has been taken.
void ZLibDecompressorInputStream::refill()
{
    z_stream& z = *m_inflater;
    if (z.avail_in == 0) {
        int k = m_source->availableBytes();
        if (k > kWindow)
            k = kWindow;
        if (k <= 0)
            throw Exception("inflate failed - ran out of available bytes");
        m_source->read(m_input, k);
        z.next_in = m_input;
        z.avail_in = static_cast<uInt>(k);
    }
    z.next_out = m_output;
    z.avail_out = kWindow;
    int result = inflate(&z, Z_NO_FLUSH);
    if (result == Z_NEED_DICT || result < 0)
        throw Exception("inflate failed (%d)", result);
    if (result == Z_STREAM_END)
        m_ended = true;
    m_next = m_output;
    m_available = kWindow - static_cast<int>(z.avail_out);
}

int ZLibDecompressorInputStream::availableBytes()
{
    if (m_available == 0 && !m_ended)
        refill();
    if (m_available > 0)
        return m_available;
    // A refill can consume input, such as a lone header, without yielding a byte; 1 then says that
    // the end is not reached.
    return m_ended ? 0 : 1;
}

void ZLibDecompressorInputStream::read(void* dst, int n)
{
    unsigned char* out = static_cast<unsigned char*>(dst);
    while (n > 0) {
        // With 4 bytes held and n = 10, 4 are copied, then refill runs for the other 6. With none
        // held k is 0 and the pass goes straight to refill. A null dst drops the bytes, which
        // serves skip.
        int k = m_available < n ? m_available : n;
        if (out) {
            memcpy(out, m_next, static_cast<size_t>(k));
            out += k;
        }
        m_next += k;
        m_available -= k;
        m_position += k;
        n -= k;
        if (n > 0) {
            if (m_ended)
                throw Exception("inflate failed - ran out of available bytes");
            refill();
        }
    }
}

void ZLibDecompressorInputStream::skip(int n)
{
    read(nullptr, n);
}

int ZLibDecompressorInputStream::getPosition()
{
    // The position is an int; longer streams still read on.
    return m_position > INT32_MAX ? INT32_MAX : static_cast<int>(m_position);
}

void ZLibDecompressorInputStream::seek(int)
{
    throw Exception("zlib stream does not support seeking");
}

const char* ZLibDecompressorInputStream::getFilename()
{
    return m_source->getFilename();
}

} // namespace core
