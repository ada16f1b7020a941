#include "platform/d3dx9/D3DX9.h"

namespace d3dx9 {

namespace {

// The shader model of a version token (0xFFFE0300: 3), 0 for a token of the other stage.
uint32_t majorVersion(uint32_t token, uint32_t stagePrefix)
{
    return (token & 0xFFFF0000u) == stagePrefix ? (token >> 8) & 0xFF : 0;
}

const char* profileFor(d3d9::Device9* device, bool pixel)
{
    d3d9::Caps9 caps;
    if (!device || d3d9::failed(device->getDeviceCaps(&caps)))
        return nullptr;
    uint32_t major = pixel ? majorVersion(caps.pixelShaderVersion, 0xFFFF0000u)
                           : majorVersion(caps.vertexShaderVersion, 0xFFFE0000u);
    if (major >= 3)
        return pixel ? "ps_3_0" : "vs_3_0";
    if (major == 2)
        return pixel ? "ps_2_0" : "vs_2_0";
    return nullptr;
}

} // namespace

const char* getVertexShaderProfile(d3d9::Device9* device) { return profileFor(device, false); }

const char* getPixelShaderProfile(d3d9::Device9* device) { return profileFor(device, true); }

} // namespace d3dx9
