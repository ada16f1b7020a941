// getShaderConstantTable and the layer's compiled-shader reader over arbitrary bytes, and over the
// same bytes with their size field and checksum repaired so that mutations reach the records:
// the table refuses whatever the reader refuses (and names that are no C strings), and an
// accepted table answers for every constant.
#include "platform/d3d9/ShaderBlob.h"
#include "platform/d3dx9/D3DX9.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check(const uint8_t* data, size_t size)
{
    d3d9::ShaderBlob blob;
    bool read = d3d9::succeeded(d3d9::readShaderBlob(data, size, blob));
    d3dx9::ConstantTable* table = nullptr;
    d3d9::HResult hr = d3dx9::getShaderConstantTable(data, size, &table);
    if ((!read && d3d9::succeeded(hr)) || (d3d9::failed(hr) && hr != d3d9::D3DXERR_INVALIDDATA) ||
        d3d9::succeeded(hr) != (table != nullptr))
        std::abort();
    if (!table)
        return;
    d3dx9::ConstantTableDesc desc;
    if (d3d9::failed(table->getDesc(&desc)) || desc.constants != blob.constants.size())
        std::abort();
    for (uint32_t i = 0; i < desc.constants; ++i) {
        d3dx9::ConstantDesc constant;
        uint32_t count = 1;
        if (d3d9::failed(table->getConstantDesc(table->getConstant(nullptr, i), &constant, &count)) ||
            blob.constants[i].name != std::string(constant.name))
            std::abort();
    }
    table->release();
}

void putU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = uint8_t(value >> (8 * i));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    check(data, size);
    // The size field sits after the magic, version, stage and profile.
    const size_t sizeField = 16;
    if (size < sizeField + 8)
        return 0;
    std::vector<uint8_t> repaired(data, data + size);
    putU32(repaired, sizeField, uint32_t(size));
    putU32(repaired, size - 4, d3d9::fnv1a32(repaired.data(), size - 4));
    check(repaired.data(), repaired.size());
    return 0;
}
