// The Direct3D 9 device layer: one per Direct3D 9 renderer, handed to every sub-renderer. It owns
// the device, filters declaration, index buffer and shader binds through caches, writes
// constants and samplers by name or standard index into the current shaders' constant tables
// (uploaded at commitConstants), and holds the 1 MB append-locked vertex stream with its quad
// index buffer, the full-screen quad, the debug blit and the screenshot.
#pragma once

#include "core/src/Mat"
#include "core/src/ScopedPtr"
#include "core/src/Vec"
#include "d3d/Buffers.h"
#include "d3d/Device.h"
#include "d3d/Sampler.h"
#include "d3d/Shaders.h"
#include "d3d/VertexDeclaration.h"
#include "engine/assets/TextureSampling.h"
#include "engine/scene/Renderer.h"

#include <cstdint>

namespace d3d {
class BaseTexture;
} // namespace d3d

namespace engine {

class Material;
class MeshEntity;
class RenderableMeshD3D9;

// One render state and its value: a row of a pass's state table (PassStatesD3D9.h).
struct RenderStateRow
{
    d3d9::RenderState::Type state;
    uint32_t value;
};

class RenderContextD3D9
{
public:
    static constexpr int kDynamicBufferSize = 0x100000;
    // Quads addressable by the quad index buffer in one draw.
    static constexpr int kMaxQuads = 0x10000;
    // The primitive value of drawVertices that draws quads through the quad index buffer.
    static constexpr uint32_t kQuadList = 0xffff;

    // Creates the device on the settings' window (or off-screen without one) and the shared
    // buffers; throws d3d::Exception_D3DError.
    explicit RenderContextD3D9(const RendererSettings& settings);
    ~RenderContextD3D9();

    RenderContextD3D9(const RenderContextD3D9&) = delete;
    RenderContextD3D9& operator=(const RenderContextD3D9&) = delete;

    // BeginScene; forgets the four caches.
    void beginScene();
    void endScene();
    // Forgets the cached declaration, index buffer and shaders, so the next binds reach the
    // device, and the tables' last commits, so the next ones send whole files (after a device
    // reset or a bind behind the context's back).
    void forgetCaches();

    void setViewport(int x, int y, int width, int height);
    const Renderer::Viewport& getViewport() const { return m_viewport; }

    // Null unbinds. Device calls only when the shader differs from the cached one.
    void setVertexShader(d3d::VertexShader* shader);
    void setPixelShader(d3d::PixelShader* shader);
    d3d::VertexShader* getVertexShader() const { return m_vertexShader; }
    d3d::PixelShader* getPixelShader() const { return m_pixelShader; }
    void setVertexDeclaration(d3d::VertexDeclaration* declaration);
    void setIndices(d3d::IndexBuffer* indices);
    d3d::VertexDeclaration* getVertexDeclaration() const { return m_declaration; }
    d3d::IndexBuffer* getIndices() const { return m_indices; }

    // SRCBLEND and DESTBLEND of the blend mode's pair (modes 0..6; 0 is ONE/ZERO); blending
    // itself is switched by the caller.
    void setBlendPair(int mode);
    void setRenderState(d3d9::RenderState::Type state, uint32_t value);
    // Each row's state, in the table's order.
    template <size_t N>
    void applyRenderStates(const RenderStateRow (&rows)[N])
    {
        for (const RenderStateRow& row : rows)
            setRenderState(row.state, row.value);
    }

    // To the named or standard-indexed sampler of both current shaders; a vertex-shader
    // sampler goes to stage register + 257. A name neither shader has changes nothing.
    void setTexture(const char* name, const d3d::Sampler& sampler);
    void setTexture(int standardIndex, const d3d::Sampler& sampler);

    // The first one to four floats of the constant's first register, in both current tables.
    void setConstant(const char* name, float value);
    void setConstant(const char* name, const core::Vec2& value);
    void setConstant(const char* name, const core::Vec3& value);
    void setConstant(const char* name, const core::Vec4& value);
    void setConstant(int standardIndex, float value);
    void setConstant(int standardIndex, const core::Vec2& value);
    void setConstant(int standardIndex, const core::Vec3& value);
    void setConstant(int standardIndex, const core::Vec4& value);
    // Register i receives column i of the matrix (the transposed upload), in both tables.
    void setMatrix(const char* name, const core::Mat4& matrix);
    void setMatrix(int standardIndex, const core::Mat4& matrix);
    // Register i receives element i, for at most min(count, the constant's registers) elements.
    void setConstantArray(const char* name, const core::Vec2* values, int count);
    void setConstantArray(const char* name, const core::Vec3* values, int count);
    void setConstantArray(const char* name, const core::Vec4* values, int count);
    // The entity's skinning palette into g_skinningMatrices of the current vertex shader, when it
    // has one; bones beyond the constant's registers are left out.
    void setSkinningMatrices(MeshEntity* meshEntity);
    // Uploads the register copies of the current vertex and pixel shader tables.
    void commitConstants();
    // Every parameter of the material by name: textures to their samplers, floats to constants.
    void setMaterialParameters(const Material* material);

    // Triangle fan of (-1, 1), (1, 1), (1, -1), (-1, -1), FLOAT2 positions.
    void drawFullscreenQuad();
    // The mesh's first sub-mesh.
    void drawMesh(RenderableMeshD3D9* mesh);
    // Append-locked bytes of the dynamic stream, or null (too large, or the device is lost).
    void* allocVertices(int byteCount);
    // Unlocks the stream and draws from where the lock started, with the cached declaration's
    // stride. kQuadList draws count quads through the quad index buffer (in parts above
    // kMaxQuads); any other value is a primitive type and count a primitive count.
    void drawVertices(uint32_t primitive, int count);

    // The debug blit: the texture one texel per pixel of the current back-buffer size.
    void drawTexture(d3d::BaseTexture* texture, TextureFilter filter);
    // The front buffer's viewport region into a file; throws d3d::Exception_D3DError.
    void saveScreenShot(const char* fileName);

    d3d::Device* getDevice() const { return m_device.get(); }
    d3d9::Device9* getDevice9() const { return m_device->getDevice(); }
    // The size given at creation.
    int getWidth() const { return m_width; }
    int getHeight() const { return m_height; }
    // The size the back buffer has now; the blit's "g_bufferSize".
    void setBackBufferSize(int width, int height);
    int getBackBufferWidth() const { return m_backBufferWidth; }
    int getBackBufferHeight() const { return m_backBufferHeight; }
    bool isWindowed() const { return m_windowed; }
    core::Window* getWindow() const { return m_window; }
    d3d::VertexBuffer* getDynamicBuffer() const { return m_dynamicBuffer.get(); }
    d3d::IndexBuffer* getQuadIndexBuffer() const { return m_quadIndexBuffer.get(); }
    d3d::VertexDeclaration* getFullscreenQuadDeclaration() const { return m_quadDeclaration.get(); }

    int32_t getFrameStamp() const { return m_frameStamp; }

    // Incremented by renderScene; handed to the skeleton palette computation.
    int32_t m_frameStamp = 0;

private:
    d3d::ShaderConstantTable* vertexTable() const;
    d3d::ShaderConstantTable* pixelTable() const;
    void setFloats(d3d::ShaderConstant* constant, const float* values, int count);
    void setFloats(const char* name, const float* values, int count);
    void setFloats(int standardIndex, const float* values, int count);
    void setArray(const char* name, const float* values, int floatsPerElement, int count);
    void bindSampler(d3d::ShaderConstant* constant, bool vertexShader, const d3d::Sampler& sampler);
    void drawQuads(int vertexOffset, int stride, int count);
    void createBlitShaders();

    core::ScopedPtr<d3d::Device> m_device;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_backBufferWidth = 0;
    int32_t m_backBufferHeight = 0;
    bool m_windowed = true;
    core::Window* m_window = nullptr;
    Renderer::Viewport m_viewport;

    d3d::VertexDeclaration* m_declaration = nullptr;
    d3d::IndexBuffer* m_indices = nullptr;
    d3d::VertexShader* m_vertexShader = nullptr;
    d3d::PixelShader* m_pixelShader = nullptr;

    core::ScopedPtr<d3d::VertexBuffer> m_dynamicBuffer;
    core::ScopedPtr<d3d::IndexBuffer> m_quadIndexBuffer;
    core::ScopedPtr<d3d::VertexDeclaration> m_quadDeclaration;
    core::ScopedPtr<d3d::VertexBuffer> m_quadBuffer;
    core::ScopedPtr<d3d::VertexShader> m_blitVertexShader;
    core::ScopedPtr<d3d::PixelShader> m_blitPixelShader;
};

} // namespace engine
