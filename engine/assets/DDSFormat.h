// The DDS file layout (platform/DdsLayout.h) read and written through the typed streams.
#pragma once

#include "platform/DdsLayout.h"

namespace core {
class InputStream;
class OutputStream;
} // namespace core

namespace dds {

// The streams must be little-endian.
void readHeader(core::InputStream& in, Header& header);
void writeHeader(core::OutputStream& out, const Header& header);

} // namespace dds
