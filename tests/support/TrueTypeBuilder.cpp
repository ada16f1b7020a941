/*
 * Builds each font table as a big-endian string, collects them by tag, then writes the directory
 * followed by the padded table data. Values repeated across tables, such as the glyph count of 2,
 * have to agree.
 */
#include "support/TrueTypeBuilder.h"

#include <cstdint>
#include <map>

namespace testing_support {

namespace {

// TrueType is big-endian.
struct Big
{
    std::string bytes;
    Big& u8(unsigned v)
    {
        bytes += char(v & 0xff);
        return *this;
    }
    Big& u16(unsigned v) { return u8(v >> 8).u8(v); }
    // Negative values become two's complement: -200 is written as FF 38.
    Big& i16(int v) { return u16(unsigned(v) & 0xffff); }
    Big& u32(uint32_t v) { return u16(v >> 16).u16(v & 0xffff); }
    Big& zeros(size_t n)
    {
        bytes.append(n, '\0');
        return *this;
    }
};

} // namespace

std::string TrueTypeBuilder::bytes() const
{
    // The map's sorted keys give the tag order the directory needs.
    std::map<std::string, std::string> tables;

    // Glyph 0 is empty; glyph 1 the rectangle, its four corners as 16-bit deltas.
    Big glyph;
    glyph.i16(1).i16(xMin).i16(yMin).i16(xMax).i16(yMax).u16(3).u16(0);
    glyph.u8(1).u8(1).u8(1).u8(1);
    // With the defaults x runs 50, 550, 550, 50 and y runs 0, 0, 700, 700.
    glyph.i16(xMin).i16(xMax - xMin).i16(0).i16(xMin - xMax);
    glyph.i16(yMin).i16(0).i16(yMax - yMin).i16(0);
    if (glyph.bytes.size() % 2)
        glyph.u8(0);
    tables["glyf"] = glyph.bytes;
    // Equal first offsets make glyph 0 empty. The 32-bit entries need the 1 written near the end
    // of head.
    tables["loca"] = Big().u32(0).u32(0).u32(uint32_t(glyph.bytes.size())).bytes;

    Big head;
    head.u32(0x00010000).u32(0x00010000).u32(0).u32(0x5F0F3CF5).u16(0).u16(unsigned(unitsPerEm));
    head.zeros(16).i16(xMin).i16(yMin).i16(xMax).i16(yMax).u16(0).u16(8).i16(2).i16(1).i16(0);
    tables["head"] = head.bytes;

    Big hhea;
    hhea.u32(0x00010000).i16(ascender).i16(descender).i16(0).u16(unsigned(advance)).i16(xMin);
    hhea.i16(advance - xMax).i16(xMax).i16(1).i16(0).i16(0).zeros(8).i16(0).u16(2);
    tables["hhea"] = hhea.bytes;

    Big maxp;
    maxp.u32(0x00010000).u16(2).u16(4).u16(1).u16(0).u16(0).u16(2).zeros(16);
    tables["maxp"] = maxp.bytes;

    tables["hmtx"] = Big().u16(unsigned(advance)).i16(0).u16(unsigned(advance)).i16(xMin).bytes;

    // Format 4, two segments: firstCode..0xFF through the glyph index array (all glyph 1), then the
    // closing 0xFFFF.
    Big subtable;
    const int glyphIds = 0xFF - firstCode + 1;
    // The default firstCode 0x20 gives 224 codes and a length of 480 bytes.
    subtable.u16(4).u16(unsigned(16 + 8 * 2 + 2 * glyphIds)).u16(0);
    subtable.u16(4).u16(4).u16(1).u16(0);
    // The range offset 4 counts from its own position, skipping the second offset to reach the
    // glyph array. In the closing segment 0xFFFF plus delta 1 wraps to glyph 0.
    subtable.u16(0xFF).u16(0xFFFF).u16(0).u16(unsigned(firstCode)).u16(0xFFFF).i16(0).i16(1).u16(4).u16(0);
    for (int i = 0; i < glyphIds; ++i)
        subtable.u16(1);
    tables["cmap"] = Big().u16(0).u16(1).u16(3).u16(1).u32(12).bytes + subtable.bytes;

    // The directory, tables in tag order, each at a 4-byte boundary; no checksums.
    Big out;
    const unsigned count = unsigned(tables.size());
    // The search fields 64 and 2 hold for four to seven tables; there are seven here.
    out.u32(0x00010000).u16(count).u16(64).u16(2).u16(count * 16 - 64);
    uint32_t offset = 12 + 16 * count;
    std::string data;
    for (const auto& table : tables) {
        out.bytes += table.first;
        // The recorded size leaves out the padding: a 34-byte glyf is listed as 34 and padded with
        // 2 zeros.
        out.u32(0).u32(offset + uint32_t(data.size())).u32(uint32_t(table.second.size()));
        data += table.second;
        data.append((4 - data.size() % 4) % 4, '\0');
    }
    return out.bytes + data;
}

} // namespace testing_support
