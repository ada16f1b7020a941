/*
 * Serves a compiled shader's constants through a reference-counted table. Both creation functions
 * end in a RecordTable holding its own copy of the blob's records, so the blob may go away
 * afterwards. A caller walks the table by index to get handles, then trades a handle for its
 * description; handles and the names in descriptions point into the table and last only as long as
 * it does.
 */
#include "platform/d3dx9/ConstantTable.h"

#include <atomic>
#include <new>

namespace d3dx9 {

namespace {

const char kCreator[] = "delvhold d3dx9";

class RecordTable final : public ConstantTable {
public:
    RecordTable(std::vector<d3d9::ShaderConstantRecord> constants, uint32_t version)
        : m_constants(std::move(constants)), m_version(version)
    {
    }

    uint32_t addRef() override { return ++m_references; }
    uint32_t release() override
    {
        // The count is kept in a local because the member is gone after the delete.
        uint32_t left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

    HResult getDesc(ConstantTableDesc* desc) override
    {
        if (!desc)
            return d3d9::D3DERR_INVALIDCALL;
        desc->creator = kCreator;
        desc->version = m_version;
        desc->constants = uint32_t(m_constants.size());
        return d3d9::D3D_OK;
    }

    Handle getConstant(Handle parent, uint32_t index) override
    {
        // Constants have no children here, so a non-null parent finds nothing.
        if (parent || index >= m_constants.size())
            return nullptr;
        // The handle is the record's address, which is why m_constants must not grow or be
        // reordered after construction.
        return &m_constants[index];
    }

    HResult getConstantDesc(Handle constant, ConstantDesc* desc, uint32_t* count) override
    {
        const d3d9::ShaderConstantRecord* record = find(constant);
        if (!record || !desc || !count || *count < 1)
            return d3d9::D3DERR_INVALIDCALL;
        ConstantDesc d;
        d.name = record->name.c_str();
        d.registerSet = record->registerSet;
        d.registerIndex = record->registerIndex;
        d.registerCount = record->registerCount;
        d.parameterClass = record->parameterClass;
        d.parameterType = record->parameterType;
        d.rows = record->rows;
        d.columns = record->columns;
        d.elements = record->elements;
        // Four bytes per component: a 4 x 4 matrix with 2 elements gives 4 * 4 * 4 * 2 = 128. A
        // sampler counts as 4 whatever its shape.
        d.bytes = record->registerSet == d3d9::RegisterSet::Sampler ? 4 : 4 * record->rows * record->columns * record->elements;
        *desc = d;
        *count = 1;
        return d3d9::D3D_OK;
    }

private:
    // Only handles this table gave out.
    const d3d9::ShaderConstantRecord* find(Handle constant) const
    {
        // Compares addresses without dereferencing the handle, so a foreign or null one simply
        // isn't found.
        for (const d3d9::ShaderConstantRecord& record : m_constants)
            if (&record == constant)
                return &record;
        return nullptr;
    }

    std::vector<d3d9::ShaderConstantRecord> m_constants;
    uint32_t m_version;
    std::atomic<uint32_t> m_references{1};
};

} // namespace

HResult createConstantTable(const d3d9::ShaderBlob& blob, ConstantTable** table)
{
    if (!table)
        return d3d9::D3DERR_INVALIDCALL;
    *table = nullptr;
    // The copy of the records is made inside the try as well, so running out of memory there also
    // gives E_OUTOFMEMORY with *table still null.
    try {
        *table = new RecordTable(blob.constants, blob.profile);
    } catch (const std::bad_alloc&) {
        return d3d9::E_OUTOFMEMORY;
    }
    return d3d9::D3D_OK;
}

HResult getShaderConstantTable(const void* code, size_t bytes, ConstantTable** table)
{
    if (!table)
        return d3d9::D3DERR_INVALIDCALL;
    *table = nullptr;
    d3d9::ShaderBlob blob;
    if (d3d9::failed(d3d9::readShaderBlob(code, bytes, blob)))
        return d3d9::D3DXERR_INVALIDDATA;
    return createConstantTable(blob, table);
}

} // namespace d3dx9
