/*
 * Encodes a sine with libvorbisenc and gathers the Ogg pages in a string, so a test gets a whole
 * file without touching the disk. Both public encoders go through encode(), where samples pass
 * through analysis blocks and packets into pages. The samples come from vorbisSineValue, which
 * tests can call too, to compare decoded frames with the same formula. The bad files are built by
 * cutting, joining or varying such streams.
 */
#include "support/audio/VorbisEncoder.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace testing_support {

namespace {

void appendPage(std::string& out, const ogg_page& page)
{
    out.append(reinterpret_cast<const char*>(page.header), static_cast<size_t>(page.header_len));
    out.append(reinterpret_cast<const char*>(page.body), static_cast<size_t>(page.body_len));
}

// Moves the page's sequence number on by `by` and seals the page with a new checksum.
void skipSequenceNumber(ogg_page& page, long by)
{
    unsigned char* h = page.header;
    // An Ogg page header keeps its sequence number in bytes 18 to 21, low byte first: 0x0102 is
    // stored as 02 01 00 00.
    uint32_t sequence = uint32_t(h[18]) | uint32_t(h[19]) << 8 | uint32_t(h[20]) << 16 | uint32_t(h[21]) << 24;
    sequence += static_cast<uint32_t>(by);
    for (int i = 0; i < 4; ++i)
        h[18 + i] = static_cast<unsigned char>(sequence >> (8 * i));
    // The checksum covers the header, so without a new one a decoder would discard the page as
    // damaged.
    ogg_page_checksum_set(&page);
}

// The encoder's C state, released in reverse order of its set-up.
struct Encoder
{
    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    ogg_stream_state stream;
    // Set once dsp, block and stream are initialised. If vorbis_encode_init_vbr refuses, it is
    // still false and the destructor leaves those three alone.
    bool analysing = false;

    Encoder()
    {
        vorbis_info_init(&info);
        vorbis_comment_init(&comment);
    }
    ~Encoder()
    {
        if (analysing) {
            ogg_stream_clear(&stream);
            vorbis_block_clear(&block);
            vorbis_dsp_clear(&dsp);
        }
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
    }
};

} // namespace

float vorbisSineValue(int rate, long frame)
{
    const double pi = 3.14159265358979323846;
    // At 44100 Hz, frame 25 is 440 * 25 / 44100 = 0.249 of a period, so the value is close to the
    // peak of 0.5.
    return static_cast<float>(kVorbisSinePeak * std::sin(2 * pi * kVorbisSineFrequency * static_cast<double>(frame) / rate));
}

namespace {

// holes: every audio packet on a page of its own whose sequence number skips one, so that each
// page reaches the decoder as a hole in the data.
std::string encode(int channels, int rate, int frames, int serial, bool holes)
{
    Encoder e;
    if (vorbis_encode_init_vbr(&e.info, channels, rate, 0.4f) != 0)
        throw std::runtime_error("vorbis_encode_init_vbr refused the parameters");
    vorbis_analysis_init(&e.dsp, &e.info);
    vorbis_block_init(&e.dsp, &e.block);
    ogg_stream_init(&e.stream, serial);
    e.analysing = true;

    std::string out;
    ogg_packet header, comments, codebooks;
    vorbis_analysis_headerout(&e.dsp, &e.comment, &header, &comments, &codebooks);
    ogg_stream_packetin(&e.stream, &header);
    ogg_stream_packetin(&e.stream, &comments);
    ogg_stream_packetin(&e.stream, &codebooks);
    ogg_page page;
    // Flushed rather than paged out, because the audio has to start on a fresh page after the
    // three headers even if the last header page is not full.
    while (ogg_stream_flush(&e.stream, &page) != 0)
        appendPage(out, page);

    const int chunk = 4096;
    long skipped = 0;
    long written = 0;
    bool ended = false;
    while (!ended) {
        // 10000 frames go in as 4096, 4096 and 1808; after that n is 0.
        int n = static_cast<int>(std::min<long>(chunk, frames - written));
        if (n > 0) {
            float** buffer = vorbis_analysis_buffer(&e.dsp, n);
            for (int i = 0; i < n; ++i) {
                float v = vorbisSineValue(rate, written + i);
                for (int c = 0; c < channels; ++c)
                    buffer[c][i] = v;
            }
            vorbis_analysis_wrote(&e.dsp, n);
            written += n;
        } else {
            // Zero frames tell the library that the input is over. It then marks the last packet,
            // and the page that carries the mark ends the loop.
            vorbis_analysis_wrote(&e.dsp, 0);
        }
        while (vorbis_analysis_blockout(&e.dsp, &e.block) == 1) {
            vorbis_analysis(&e.block, nullptr);
            vorbis_bitrate_addblock(&e.block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&e.dsp, &packet) == 1) {
                ogg_stream_packetin(&e.stream, &packet);
                while ((holes ? ogg_stream_flush(&e.stream, &page) : ogg_stream_pageout(&e.stream, &page)) != 0) {
                    // The shift grows by one per page: if libogg numbers the audio pages 3, 4, 5,
                    // they leave as 4, 6, 8, with a gap before each.
                    if (holes)
                        skipSequenceNumber(page, ++skipped);
                    appendPage(out, page);
                    if (ogg_page_eos(&page))
                        ended = true;
                }
            }
        }
    }
    return out;
}

} // namespace

std::string encodeVorbisSine(int channels, int rate, int frames, int serial)
{
    return encode(channels, rate, frames, serial, false);
}

std::string encodeVorbisSineWithHoles(int channels, int rate, int frames)
{
    return encode(channels, rate, frames, 1, true);
}

std::vector<BadVorbisFile> badVorbisFiles()
{
    // The chained stream takes serial 2 because the good one has 1, and a new logical stream needs
    // its own serial number.
    const std::string good = encodeVorbisSine(2, 44100, 1000);
    return {
        {"text.ogg", std::string(5000, 'x'), "Not an Ogg Vorbis file"},
        {"headers.ogg", good.substr(0, 200), "Not an Ogg Vorbis file"},
        // A chained second stream whose headers break off.
        {"chained.ogg", good + encodeVorbisSine(2, 44100, 1000, 2).substr(0, 100), "Couldn't open Ogg Vorbis file"},
        {"three.ogg", encodeVorbisSine(3, 44100, 1000), "Unsupported channel count in Ogg Vorbis file"},
    };
}

} // namespace testing_support
