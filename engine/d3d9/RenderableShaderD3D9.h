// The Direct3D 9 shader set: 29 separate vertex and pixel shaders, which a pass pairs at draw
// time. Within a group a vertex shader sits at 2 x normal map + skinning, a pixel shader at
// 2 x normal map + alpha test (normal map only in the groups that have it). Each shader is one
// entry point of an HLSL file under "shaders/d3d9", compiled through the wrapper's cache and
// reloaded by itself when its file changes (a broken edit keeps the old code).
#pragma once

#include "d3d/Shaders.h"
#include "engine/d3d9/DeviceObjects.h"
#include "engine/resources/RenderableShader.h"

namespace engine {

class RenderableShaderD3D9 : public RenderableShader
{
public:
    enum Field
    {
        kPostProcessVertex = 0,
        kPostProcessPixel = 1,
        kMeshVertex = 2,           // 4: none, SKINNING, NORMAL_MAP, NORMAL_MAP + SKINNING
        kGeometryPixel = 6,        // 4: none, ALPHA_TEST, NORMAL_MAP, NORMAL_MAP + ALPHA_TEST
        kMaterialPixel = 10,       // 2: none, ALPHA_TEST
        kUnlitPixel = 12,          // 2: none, ALPHA_TEST
        kShadowVertex = 14,        // 2: none, SKINNING
        kShadowDirlightVertex = 16,
        kShadowPixel = 18,         // 2: none, ALPHA_TEST
        kShadowDirlightPixel = 20,
        kNotebookVertex = 22,      // 4: as the mesh vertex group
        kNotebookPixel = 26,       // 2: none, NORMAL_MAP
        kNotebookUnlitPixel = 28,
        kFieldCount = 29
    };

    RenderableShaderD3D9() = default;
    ~RenderableShaderD3D9() override = default;

    // Fields 2 to 21.
    void initLightPrePassRendererShader(const char* meshShader, const char* geometryShader,
                                        const char* materialShader, const char* unlitShader,
                                        const char* shadowShader) override;
    // Fields 22 to 28.
    void initNotebookRendererShader(const char* meshShader, const char* materialShader,
                                    const char* unlitShader) override;
    // Fields 0 and 1: "main_vs" and "main_ps" of the one file.
    void createPostProcessShader(const char* fileName) override;

    // Null for an empty field, one of the other kind or a number outside the table.
    d3d::VertexShader* getVertexShader(int field) const;
    d3d::PixelShader* getPixelShader(int field) const;
    // Takes the shader over, replacing the field's (built-in shaders of the back end).
    void setShader(int field, d3d::Shader* shader);

private:
    // Builds each row in order into its field; a throw leaves the earlier fields new and the
    // later ones as they were.
    struct Row
    {
        int field;
        bool pixel;
        const char* file;
        const char* entryPoint;
        const char* macros[2];
    };
    void fill(const Row* rows, int count);

    DeviceObject<d3d::Shader> m_shaders[kFieldCount];
};

} // namespace engine
