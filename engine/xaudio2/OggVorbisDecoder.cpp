#include "engine/xaudio2/OggVorbisDecoder.h"

#include "core/src/Debug"
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "core/src/ScopedPtr"

#include <climits>
#include <cstdio>

namespace engine {

namespace {

// A damaged page or two is passed over; a stream that keeps reporting holes would otherwise keep
// its thread decoding nothing.
const int kMaxHolesPerFill = 8;

// Items read, as fread counts them; an exception of the file reads as nothing.
size_t readCallback(void* dst, size_t size, size_t count, void* source)
{
    core::File* file = static_cast<core::File*>(source);
    if (size == 0 || count == 0)
        return 0;
    try {
        int64_t remaining = file->getRemaining();
        if (remaining <= 0)
            return 0;
        uint64_t wanted = count > UINT64_MAX / size ? UINT64_MAX : static_cast<uint64_t>(size) * count;
        int n = static_cast<int>(wanted < static_cast<uint64_t>(remaining) ? wanted : static_cast<uint64_t>(remaining));
        // Whole items only, so the count returned matches the bytes consumed.
        n -= static_cast<int>(static_cast<uint64_t>(n) % size);
        file->read(dst, n);
        return static_cast<size_t>(n) / size;
    } catch (const core::Exception&) {
        return 0;
    }
}

// 0, or -1 for an unknown origin, a target outside 32 bits, or a file that throws.
int seekCallback(void* source, ogg_int64_t offset, int origin)
{
    core::File* file = static_cast<core::File*>(source);
    try {
        int64_t target;
        if (origin == SEEK_SET)
            target = offset;
        else if (origin == SEEK_CUR)
            target = file->getPosition() + offset;
        else if (origin == SEEK_END)
            target = file->getSize() + offset;
        else
            return -1;
        if (target < 0 || target > INT_MAX)
            return -1;
        file->seek(static_cast<int>(target));
        return 0;
    } catch (const core::Exception&) {
        return -1;
    }
}

int closeCallback(void* source)
{
    delete static_cast<core::File*>(source);
    return 0;
}

long tellCallback(void* source)
{
    try {
        return static_cast<core::File*>(source)->getPosition();
    } catch (const core::Exception&) {
        return -1;
    }
}

} // namespace

ov_callbacks coreFileCallbacks()
{
    ov_callbacks callbacks;
    callbacks.read_func = readCallback;
    callbacks.seek_func = seekCallback;
    callbacks.close_func = closeCallback;
    callbacks.tell_func = tellCallback;
    return callbacks;
}

OggVorbisDecoder::OggVorbisDecoder(const char* file)
{
    core::ScopedPtr<core::File> opened(core::FileSystem::openFile(file));
    if (ov_test_callbacks(opened.get(), &m_file, nullptr, 0, coreFileCallbacks()) < 0) {
        // A failed test leaves the file to its opener.
        throw core::Exception("Not an Ogg Vorbis file");
    }
    if (ov_test_open(&m_file) < 0) {
        // vorbisfile clears its state and lets go of the file without closing it.
        bool dropped = m_file.datasource == nullptr;
        ov_clear(&m_file);
        if (!dropped)
            opened.release();
        throw core::Exception("Couldn't open Ogg Vorbis file");
    }
    opened.release();
    vorbis_info* info = ov_info(&m_file, -1);
    m_channels = info ? info->channels : 0;
    m_rate = info ? info->rate : 0;
    if (m_channels != 1 && m_channels != 2) {
        ov_clear(&m_file);
        throw core::Exception("Unsupported channel count in Ogg Vorbis file");
    }
}

OggVorbisDecoder::~OggVorbisDecoder()
{
    ov_clear(&m_file);
}

int OggVorbisDecoder::fill(uint8_t* dst, int capacity, bool& ended)
{
    ended = false;
    // ov_read gives whole frames only.
    capacity -= capacity % (2 * m_channels);
    int filled = 0;
    int holes = 0;
    while (filled < capacity) {
        int section = 0;
        long n = ov_read(&m_file, reinterpret_cast<char*>(dst + filled), capacity - filled, 0, 2, 1, &section);
        if (n == OV_HOLE && ++holes <= kMaxHolesPerFill)
            continue;
        if (n == OV_HOLE) {
            debugPrint("AudioStreamXA2: too many holes in the data, taken for its end\n");
            ended = true;
            break;
        }
        if (n <= 0) {
            if (n < 0)
                debugPrint("AudioStreamXA2: error while reading (%ld)\n", n);
            ended = true;
            break;
        }
        filled += static_cast<int>(n);
    }
    return filled;
}

void OggVorbisDecoder::rewind()
{
    ov_raw_seek(&m_file, 0);
}

} // namespace engine
