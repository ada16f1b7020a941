// The GL shader set: a fixed table of programs, one per pass group and material variant. Slot =
// group base + 1 skinning + 2 normal map + 4 alpha test. The light pre-pass fill takes groups 0,
// 8, 16, 32 and 64, the notebook fill groups 128 and 144, a post-process set slot 0 only.
#pragma once

#include "core/src/ScopedPtr"
#include "engine/gl/ProgramGL.h"
#include "engine/resources/RenderableShader.h"

namespace engine {

class RenderableShaderGL : public RenderableShader
{
public:
    static constexpr int kSlotCount = 150;

    enum Group
    {
        GroupGeometry = 0,
        GroupMaterialLit = 8,
        GroupMaterialUnlit = 16,
        GroupShadow = 32,
        GroupShadowDirectional = 64,
        GroupNotebookLit = 128,
        GroupNotebookUnlit = 144,
    };
    enum VariantBit
    {
        Skinning = 1,
        NormalMap = 2,
        AlphaTest = 4,
    };

    RenderableShaderGL() = default;
    ~RenderableShaderGL() override = default;

    void initLightPrePassRendererShader(const char* meshShader, const char* geometryShader,
                                        const char* materialShader, const char* unlitShader,
                                        const char* shadowShader) override;
    void initNotebookRendererShader(const char* meshShader, const char* materialShader,
                                    const char* unlitShader) override;
    void createPostProcessShader(const char* fileName) override;

    // Null for an empty slot or a number outside the table.
    ProgramGL* getProgram(int slot) const
    {
        return slot >= 0 && slot < kSlotCount ? m_programs[slot].get() : nullptr;
    }

private:
    core::ScopedPtr<ProgramGL> m_programs[kSlotCount];
};

} // namespace engine
