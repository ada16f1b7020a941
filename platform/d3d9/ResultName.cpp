/*
 * Turns a result code into text for messages by searching a short table in order, and writes codes
 * the table does not hold in hexadecimal.
 */
#include "platform/d3d9/D3D9.h"

#include <cstdio>

namespace d3d9 {

std::string resultName(HResult hr)
{
    struct Entry {
        HResult code;
        const char* name;
    };
    static const Entry names[] = {
        {D3D_OK, "D3D_OK"},
        {E_FAIL, "E_FAIL"},
        {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
        {D3DERR_NOTFOUND, "D3DERR_NOTFOUND"},
        {D3DERR_DEVICELOST, "D3DERR_DEVICELOST"},
        {D3DERR_DEVICENOTRESET, "D3DERR_DEVICENOTRESET"},
        {D3DERR_NOTAVAILABLE, "D3DERR_NOTAVAILABLE"},
        {D3DERR_INVALIDCALL, "D3DERR_INVALIDCALL"},
        {D3DERR_OUTOFVIDEOMEMORY, "D3DERR_OUTOFVIDEOMEMORY"},
        {D3DXERR_INVALIDDATA, "D3DXERR_INVALIDDATA"},
    };
    for (const Entry& e : names)
        if (e.code == hr)
            return e.name;
    // "0x", eight digits and the terminator take 11 bytes, so the text fits. The conversion to
    // unsigned keeps the bits of a negative code.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(hr));
    return text;
}

} // namespace d3d9
