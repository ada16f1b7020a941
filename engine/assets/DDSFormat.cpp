/*
 * Reads and writes a DDS header as a run of 32-bit values, both directions sharing the field order
 * of forEachField.
 */
#include "engine/assets/DDSFormat.h"

#include "core/src/InputStream"
#include "core/src/OutputStream"

namespace dds {

void readHeader(core::InputStream& in, Header& header)
{
    forEachField(header, [&in](uint32_t& field) { in.readUInt32(field); });
}

void writeHeader(core::OutputStream& out, const Header& header)
{
    forEachField(header, [&out](const uint32_t& field) { out.writeUInt32(field); });
}

} // namespace dds
