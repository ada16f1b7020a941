#include "engine/assets/DDSFormat.h"

#include "core/src/InputStream"
#include "core/src/OutputStream"

namespace dds {

namespace {

// The header's fields in file order, for both directions.
template <typename H, typename F>
void forEachField(H& h, F f)
{
    f(h.size);
    f(h.flags);
    f(h.height);
    f(h.width);
    f(h.pitchOrLinearSize);
    f(h.depth);
    f(h.mipMapCount);
    for (auto& word : h.reserved1)
        f(word);
    f(h.pixelFormatSize);
    f(h.pixelFormatFlags);
    f(h.fourCC);
    f(h.rgbBitCount);
    f(h.redMask);
    f(h.greenMask);
    f(h.blueMask);
    f(h.alphaMask);
    f(h.caps);
    f(h.caps2);
    f(h.caps3);
    f(h.caps4);
    f(h.reserved2);
}

} // namespace

void readHeader(core::InputStream& in, Header& header)
{
    forEachField(header, [&in](uint32_t& field) { in.readUInt32(field); });
}

void writeHeader(core::OutputStream& out, const Header& header)
{
    forEachField(header, [&out](const uint32_t& field) { out.writeUInt32(field); });
}

} // namespace dds
