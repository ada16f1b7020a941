/*
 * Wraps the one-shot zlib calls for buffers with int sizes and turns their error codes into
 * exceptions. Compressing returns a new array that the caller must free with delete[], while
 * uncompressing fills a buffer the caller supplies.
 */
#include "core/src/Compression"

#include "core/src/Exception"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace core {

namespace {

[[noreturn]] void throwZlibError(int result, const char* function)
{
    switch (result) {
    case Z_BUF_ERROR:
        throw Exception("not enough room in the output buffer (Z_BUF_ERROR)");
    case Z_MEM_ERROR:
        throw Exception("out of memory (Z_MEM_ERROR)");
    case Z_DATA_ERROR:
        if (strcmp(function, "uncompress") == 0)
            throw Exception("corrupted or incomplete data (Z_DATA_ERROR)");
        break;
    default:
        break;
    }
    throw Exception("unspecified error in %s()", function);
}

} // namespace

char* compress(const void* src, int srcLen, int* outLen, int level)
{
    if (srcLen < 0)
        throwZlibError(Z_STREAM_ERROR, "compress");
    uLong bound = compressBound(static_cast<uLong>(srcLen));
    // The worst-case size is checked before it is allocated, so the final length fits the int in
    // outLen.
    if (bound > static_cast<uLong>(INT32_MAX))
        throwZlibError(Z_MEM_ERROR, "compress");
    char* buffer = new (std::nothrow) char[bound];
    if (!buffer)
        throwZlibError(Z_MEM_ERROR, "compress");
    // Goes in as the room available and comes back as the bytes used; the buffer keeps its larger
    // size.
    uLongf length = bound;
    int result = compress2(reinterpret_cast<Bytef*>(buffer), &length, static_cast<const Bytef*>(src),
                           static_cast<uLong>(srcLen), level);
    if (result != Z_OK) {
        // throwZlibError does not return, so the buffer has to be freed first.
        delete[] buffer;
        throwZlibError(result, "compress");
    }
    *outLen = static_cast<int>(length);
    return buffer;
}

int uncompress(const void* src, int srcLen, void* dst, int dstLen, int* produced)
{
    if (srcLen < 0 || dstLen < 0)
        throwZlibError(Z_STREAM_ERROR, "uncompress");
    uLongf length = static_cast<uLongf>(dstLen);
    uLong consumed = static_cast<uLong>(srcLen);
    int result = uncompress2(static_cast<Bytef*>(dst), &length, static_cast<const Bytef*>(src), &consumed);
    // zlib reports a stream cut inside its checksum as a full output buffer; with all of the
    // source used up, the stream is incomplete.
    if (result == Z_BUF_ERROR && consumed == static_cast<uLong>(srcLen))
        result = Z_DATA_ERROR;
    if (result != Z_OK)
        throwZlibError(result, "uncompress");
    // A stream shorter than dst is not an error. The rest is zeroed: 60 bytes unpacked into 100
    // leave 40 zero bytes, and produced tells the caller where the data ends.
    if (length < static_cast<uLongf>(dstLen))
        memset(static_cast<char*>(dst) + length, 0, static_cast<size_t>(dstLen) - length);
    if (produced)
        *produced = static_cast<int>(length);
    return 0;
}

} // namespace core
