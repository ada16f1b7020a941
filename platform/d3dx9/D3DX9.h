// The D3DX 9 subset the Direct3D 9 renderer calls, in our own names with D3DX's numbers and
// rules: HLSL compilation into the layer's compiled-shader format, constant tables, buffers, the
// shader profiles and the texture functions. It works only through the layer's public interfaces
// (D3D9.h).
#pragma once

#include "platform/d3d9/D3D9.h"
#include "platform/shaderhelper/SourceInclude.h"

#include <cstddef>
#include <cstdint>

namespace d3dx9 {

using d3d9::HResult;

constexpr uint32_t ShaderPackMatrixRowMajor = 8; // D3DXSHADER_PACKMATRIX_ROWMAJOR
constexpr uint32_t Default = 0xFFFFFFFFu;        // D3DX_DEFAULT
constexpr uint32_t FormatFromFile = 0xFFFFFFFDu; // D3DFMT_FROM_FILE

// A block of bytes (ID3DXBuffer). The reference count starts at 1.
class Buffer {
public:
    virtual uint32_t addRef() = 0;
    virtual uint32_t release() = 0;
    virtual void* getBufferPointer() = 0;
    virtual uint32_t getBufferSize() = 0;

protected:
    virtual ~Buffer() = default;
};

struct ConstantTableDesc {
    const char* creator = nullptr;
    uint32_t version = 0; // the profile's version token
    uint32_t constants = 0;
};

// D3DXCONSTANT_DESC; register sets, classes and types as in ShaderBlob.h.
struct ConstantDesc {
    const char* name = nullptr;
    uint32_t registerSet = 0;
    uint32_t registerIndex = 0;
    uint32_t registerCount = 0;
    uint32_t parameterClass = 0;
    uint32_t parameterType = 0;
    uint32_t rows = 0;
    uint32_t columns = 0;
    uint32_t elements = 0;
    uint32_t structMembers = 0;
    uint32_t bytes = 0;
    const void* defaultValue = nullptr; // always null: the dialect has no initialisers
};

using Handle = const void*; // D3DXHANDLE

// The constants of a compiled shader (ID3DXConstantTable), in the compiler's order.
class ConstantTable {
public:
    virtual uint32_t addRef() = 0;
    virtual uint32_t release() = 0;
    virtual HResult getDesc(ConstantTableDesc* desc) = 0;
    // The index-th top-level constant; parent must be null. Null past the end.
    virtual Handle getConstant(Handle parent, uint32_t index) = 0;
    // *count is the room in desc on entry (at least 1) and the descriptions written on return.
    virtual HResult getConstantDesc(Handle constant, ConstantDesc* desc, uint32_t* count) = 0;

protected:
    virtual ~ConstantTable() = default;
};

// D3DXMACRO, D3DXINCLUDE_TYPE and ID3DXInclude: the shader helper's (SourceInclude.h).
using shaderhelper::Include;
using shaderhelper::IncludeType;
using shaderhelper::Macro;

// D3DXCompileShader. profile is vs_2_0, vs_3_0, ps_2_0 or ps_3_0; flags knows
// ShaderPackMatrixRowMajor. On success *shader holds the compiled-shader format (ShaderBlob.h);
// *errorMessages (when not null) gets one line per diagnostic, "NAME(LINE): error: TEXT", also
// for warnings of a success. sourceName prefixes the messages. Compile errors are E_FAIL, an
// unknown profile or missing arguments D3DERR_INVALIDCALL.
HResult compileShader(const char* source, uint32_t sourceLength, const Macro* defines, Include* include,
                      const char* functionName, const char* profile, uint32_t flags, Buffer** shader,
                      Buffer** errorMessages, ConstantTable** constantTable, const char* sourceName = "memory");

// D3DXGetShaderConstantTable, with the size of the code: D3DXERR_INVALIDDATA for bytes that are
// not a well-formed compiled shader.
HResult getShaderConstantTable(const void* code, size_t bytes, ConstantTable** constantTable);

// D3DXCreateBuffer: size bytes, cleared.
HResult createBuffer(uint32_t size, Buffer** buffer);

// The highest profile the device's caps allow: "vs_3_0" / "ps_3_0", "vs_2_0" / "ps_2_0" for 2.x,
// null below or without a device.
const char* getVertexShaderProfile(d3d9::Device9* device);
const char* getPixelShaderProfile(d3d9::Device9* device);

constexpr uint32_t ImageFileFormatDds = 4; // D3DXIFF_DDS

// D3DXIMAGE_INFO of a loaded file.
struct ImageInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
    uint32_t mipLevels = 0; // the file's
    d3d9::Format::Type format = d3d9::Format::Unknown;
    d3d9::ResourceType::Type resourceType = d3d9::ResourceType::Texture;
    uint32_t imageFileFormat = ImageFileFormatDds;
};

// D3DXFilterTexture: every level below srcLevel (0 or Default for the top) by a 2 x 2 (x 2) box
// from the level above, on every face. The palette must be null; filter is Default or a box.
// Formats A8R8G8B8, X8R8G8B8, A8, G16R16, A16B16G16R16, the float formats and DXT1-5.
HResult filterTexture(d3d9::BaseTexture9* texture, const void* palette, uint32_t srcLevel, uint32_t filter);

// D3DXCreateCubeTextureFromFileInMemoryEx / D3DXCreateVolumeTextureFromFileInMemoryEx over DDS
// bytes. Sizes are Default, 0 or the file's (no resizing), levels Default or 0 (the full chain) or
// a count up to it, format FormatFromFile, Unknown or the file's (no conversion), colour key 0 and
// no palette; the filters are always the box. Levels the file lacks are filtered. A file that is
// not of the kind, malformed or short is D3DXERR_INVALIDDATA; other arguments D3DERR_INVALIDCALL.
HResult createCubeTextureFromFileInMemoryEx(d3d9::Device9* device, const void* data, uint32_t dataSize,
                                            uint32_t size, uint32_t mipLevels, uint32_t usage,
                                            d3d9::Format::Type format, d3d9::Pool::Type pool, uint32_t filter,
                                            uint32_t mipFilter, uint32_t colorKey, ImageInfo* info,
                                            void* palette, d3d9::CubeTexture9** texture);
HResult createVolumeTextureFromFileInMemoryEx(d3d9::Device9* device, const void* data, uint32_t dataSize,
                                              uint32_t width, uint32_t height, uint32_t depth, uint32_t mipLevels,
                                              uint32_t usage, d3d9::Format::Type format, d3d9::Pool::Type pool,
                                              uint32_t filter, uint32_t mipFilter, uint32_t colorKey,
                                              ImageInfo* info, void* palette, d3d9::VolumeTexture9** texture);

// D3DXSaveTextureToFileA with D3DXIFF_DDS: a 2D, cube or volume texture in its own format with
// all its levels. path is an operating-system path (backslashes read as '/'), written through a
// temporary file renamed into place. The texture must be lockable (not a DEFAULT-pool target).
HResult saveTextureToFile(const char* path, uint32_t fileFormat, d3d9::BaseTexture9* texture,
                          const void* palette);

} // namespace d3dx9
