/*
 * Asks the adapter about each candidate in list order and returns the first it accepts, so callers
 * put preferred formats first; if none passes, the exception names them all.
 */
#include "d3d/RenderTargetFormat.h"

#include "core/src/Exception"
#include "core/src/String"
#include "d3d/Direct3D.h"
#include "d3d/FormatNames.h"

namespace d3d {

d3d9::Format::Type chooseRenderTargetFormat(const uint32_t* candidates, uint32_t usage)
{
    // A Direct3D object must exist by now, as the instance pointer is used unchecked.
    d3d9::Direct3D9* d3d = Direct3D::getInstance()->getD3D();
    int count = 0;
    for (; candidates[count] != 0; ++count) {
        const auto format = static_cast<d3d9::Format::Type>(candidates[count]);
        if (d3d->checkDeviceFormat(0, d3d9::DevType::Hal, d3d9::Format::X8R8G8B8, usage,
                                   d3d9::ResourceType::Texture, format) == d3d9::D3D_OK)
            return format;
    }
    core::String names;
    for (int i = 0; i < count; ++i) {
        // Three candidates read "A, B or C", two read "A or B".
        if (i > 0)
            names.append((i == count - 1) ? " or " : ", ");
        names.append(getFormatName(candidates[i]));
    }
    throw core::Exception("No suitable render target format was found (%s required)", names.c_str());
}

} // namespace d3d
