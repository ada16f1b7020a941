/*
 * Wraps the Direct3D 9 device with cached bindings, shader constants set by name or standard
 * index, and the draw paths the renderers share. A draw runs in a set order: bind the shaders,
 * whose tables decide where constants and samplers go; set the constants, which only fills those
 * tables; commit; draw. Streamed geometry goes through one dynamic buffer that allocVertices locks
 * and drawVertices unlocks and draws. The cached bindings hold only while binds go through this
 * class; forgetCaches drops them after others.
 */
#include "engine/d3d9/RenderContextD3D9.h"

#include "core/src/FileSystem"
#include "core/src/Image"
#include "core/src/Window"
#include "d3d/Errors.h"
#include "d3d/ShaderConstantTable.h"
#include "d3d/Textures.h"
#include "engine/assets/Material.h"
#include "engine/d3d9/RenderableMeshD3D9.h"
#include "engine/d3d9/RenderableTextureD3D9.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/Skeleton.h"
#include "engine/d3d9/SamplerD3D9.h"
#include "platform/Monitors.h"
#include "platform/Window.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace engine {

namespace {

// The corners are already in clip space, so no matrix is needed.
const char* const kBlitVertexShader =
    "float4 main(float2 position : POSITION) : POSITION\n"
    "{\n"
    "    return float4(position, 0.0, 1.0);\n"
    "}\n";

// One texel per pixel: pixel centres sit at integer VPOS, texel centres at (i + 0.5) / size.
const char* const kBlitPixelShader =
    "sampler2D g_tex;\n"
    "float2 g_bufferSize;\n"
    "float4 main(float2 vpos : VPOS) : COLOR0\n"
    "{\n"
    "    return tex2D(g_tex, (vpos + 0.5) / g_bufferSize);\n"
    "}\n";

// Top left, top right, bottom right, bottom left: the order in which a fan of two triangles covers
// the screen.
const float kFullscreenQuad[8] = {-1.0f, 1.0f, 1.0f, 1.0f, 1.0f, -1.0f, -1.0f, -1.0f};

// How many primitives of the type the vertices make; any count for a type the device rejects.
int primitivesOf(uint32_t type, int vertices)
{
    // Seven vertices make two listed triangles, with one vertex left over, but five in a strip.
    // Too few vertices for a strip or fan give zero or less, which drawVertices rejects. The
    // maximum for unknown types leaves the caller's count unchanged in its std::min.
    switch (type) {
    case d3d9::PrimitiveType::PointList:
        return vertices;
    case d3d9::PrimitiveType::LineList:
        return vertices / 2;
    case d3d9::PrimitiveType::LineStrip:
        return vertices - 1;
    case d3d9::PrimitiveType::TriangleList:
        return vertices / 3;
    case d3d9::PrimitiveType::TriangleStrip:
    case d3d9::PrimitiveType::TriangleFan:
        return vertices - 2;
    default:
        return std::numeric_limits<int>::max();
    }
}

// FpuPreserve is set in every case: without it Direct3D 9 may switch the calling thread's
// floating-point unit to single precision. Any verticalSync but 0 waits for the display, and 2
// also asks for two back buffers.
int deviceFlags(const RendererSettings& settings)
{
    int flags = d3d::Device::FpuPreserve;
    if (settings.windowed)
        flags |= d3d::Device::Windowed;
    if (settings.verticalSync != 0)
        flags |= d3d::Device::VerticalSync;
    if (settings.verticalSync == 2)
        flags |= d3d::Device::TwoBackBuffers;
    return flags;
}

// The settings' window, or none for an off-screen device (no window, or one without a native
// client area).
bool windowHandle(const RendererSettings& settings, d3d9::WindowHandle& handle)
{
    // On false the handle is left untouched, and the constructor passes null to the device
    // instead.
    if (!settings.window || settings.window->nativeWindow() == 0)
        return false;
    handle.display = settings.window->nativeDisplay();
    handle.window = settings.window->nativeWindow();
    return true;
}

} // namespace

RenderContextD3D9::RenderContextD3D9(const RendererSettings& settings)
    : m_width(settings.width),
      m_height(settings.height),
      m_backBufferWidth(settings.width),
      m_backBufferHeight(settings.height),
      m_windowed(settings.windowed),
      m_window(settings.window)
{
    // The device comes first, since the buffers and the declaration below are created on it.
    d3d9::WindowHandle handle;
    const bool hasWindow = windowHandle(settings, handle);
    m_device.reset(new d3d::Device(hasWindow ? &handle : nullptr, settings.width, settings.height, 0,
                                   deviceFlags(settings)));

    m_dynamicBuffer.reset(new d3d::VertexBuffer(kDynamicBufferSize, d3d::BufferDynamic));

    m_quadIndexBuffer.reset(new d3d::IndexBuffer(kMaxQuads * 6, 0, true));
    uint32_t* indices = static_cast<uint32_t*>(m_quadIndexBuffer->lock(0));
    // The pattern is the same for all quads, so it is written once. Quad 1 starts at vertex 4 and
    // gets 4, 5, 6 and 4, 6, 7, two triangles sharing the diagonal from its first to its third
    // corner.
    for (uint32_t quad = 0; quad < uint32_t(kMaxQuads); ++quad) {
        const uint32_t v = quad * 4;
        uint32_t* out = indices + quad * 6;
        out[0] = v;
        out[1] = v + 1;
        out[2] = v + 2;
        out[3] = v;
        out[4] = v + 2;
        out[5] = v + 3;
    }
    m_quadIndexBuffer->unlock();

    m_quadDeclaration.reset(new d3d::VertexDeclaration());
    m_quadDeclaration->addElement(0, d3d::VertexElementType::Float2, d3d::VertexElementUsage::Position);
    m_quadDeclaration->create();

    m_quadBuffer.reset(new d3d::VertexBuffer(sizeof(kFullscreenQuad), 0));
    std::memcpy(m_quadBuffer->lock(0), kFullscreenQuad, sizeof(kFullscreenQuad));
    m_quadBuffer->unlock();
}

// Everything created on the device is released before the device itself.
RenderContextD3D9::~RenderContextD3D9()
{
    m_blitPixelShader.reset();
    m_blitVertexShader.reset();
    m_quadBuffer.reset();
    m_quadDeclaration.reset();
    m_quadIndexBuffer.reset();
    m_dynamicBuffer.reset();
    m_device.reset();
}

// Starting with empty caches makes the first bind of each kind in the scene reach the device.
void RenderContextD3D9::beginScene()
{
    m_device->beginScene();
    forgetCaches();
}

void RenderContextD3D9::endScene()
{
    getDevice9()->endScene();
}

// Call this after anything has bound shaders, declarations or indices directly on the device. The
// next bind of a non-null object then goes through even if it is the one cached before.
void RenderContextD3D9::forgetCaches()
{
    m_declaration = nullptr;
    m_indices = nullptr;
    m_vertexShader = nullptr;
    m_pixelShader = nullptr;
    // A bind behind the context's back may have come with constants written past the tables.
    m_device->setConstantOwner(false, nullptr);
    m_device->setConstantOwner(true, nullptr);
}

// The copy in m_viewport later gives saveScreenShot the size of its image.
void RenderContextD3D9::setViewport(int x, int y, int width, int height)
{
    m_device->setViewport(x, y, width, height);
    m_viewport.x = x;
    m_viewport.y = y;
    m_viewport.width = width;
    m_viewport.height = height;
}

// A shader already bound is skipped. The bound shader also decides which table the setters write,
// so constants set before a change of shader went to the previous one.
void RenderContextD3D9::setVertexShader(d3d::VertexShader* shader)
{
    if (shader == m_vertexShader)
        return;
    getDevice9()->setVertexShader(shader ? shader->getShader() : nullptr);
    m_vertexShader = shader;
}

void RenderContextD3D9::setPixelShader(d3d::PixelShader* shader)
{
    if (shader == m_pixelShader)
        return;
    getDevice9()->setPixelShader(shader ? shader->getShader() : nullptr);
    m_pixelShader = shader;
}

// drawVertices reads its stride from the declaration cached here, so the layout of streamed
// vertices must be bound before that draw.
void RenderContextD3D9::setVertexDeclaration(d3d::VertexDeclaration* declaration)
{
    if (declaration == m_declaration)
        return;
    getDevice9()->setVertexDeclaration(declaration ? declaration->getDeclaration() : nullptr);
    m_declaration = declaration;
}

void RenderContextD3D9::setIndices(d3d::IndexBuffer* indices)
{
    if (indices == m_indices)
        return;
    getDevice9()->setIndices(indices ? indices->getBuffer() : nullptr);
    m_indices = indices;
}

// Sets only the two factors; whether blending is on is a separate state. A mode outside 0 to 6
// falls back to pair 0, which replaces the target.
void RenderContextD3D9::setBlendPair(int mode)
{
    struct Pair
    {
        d3d9::Blend::Type source;
        d3d9::Blend::Type destination;
    };
    // The pairs in order: replace, add, multiply, blend by alpha, screen, add weighted by alpha,
    // and blend with colour already multiplied by alpha. Screen turns 0.5 over 0.5 into 0.5 x (1 -
    // 0.5) + 0.5 = 0.75. Callers pick by position, so the order must not change.
    static const Pair kPairs[] = {
        {d3d9::Blend::One, d3d9::Blend::Zero},
        {d3d9::Blend::One, d3d9::Blend::One},
        {d3d9::Blend::DestColor, d3d9::Blend::Zero},
        {d3d9::Blend::SrcAlpha, d3d9::Blend::InvSrcAlpha},
        {d3d9::Blend::InvDestColor, d3d9::Blend::One},
        {d3d9::Blend::SrcAlpha, d3d9::Blend::One},
        {d3d9::Blend::One, d3d9::Blend::InvSrcAlpha},
    };
    const Pair& pair = kPairs[mode >= 0 && mode < 7 ? mode : 0];
    d3d9::Device9* device = getDevice9();
    device->setRenderState(d3d9::RenderState::SrcBlend, pair.source);
    device->setRenderState(d3d9::RenderState::DestBlend, pair.destination);
}

// Nothing is cached here: each call goes on to the device.
void RenderContextD3D9::setRenderState(d3d9::RenderState::Type state, uint32_t value)
{
    getDevice9()->setRenderState(state, value);
}

// Null when no vertex shader is bound; the setters then skip this stage.
d3d::ShaderConstantTable* RenderContextD3D9::vertexTable() const
{
    return m_vertexShader ? m_vertexShader->getConstantTable() : nullptr;
}

d3d::ShaderConstantTable* RenderContextD3D9::pixelTable() const
{
    return m_pixelShader ? m_pixelShader->getConstantTable() : nullptr;
}

void RenderContextD3D9::bindSampler(d3d::ShaderConstant* constant, bool vertexShader, const d3d::Sampler& sampler)
{
    if (!constant || constant->type != d3d::ShaderConstant::Sampler)
        return;
    // Direct3D 9 numbers vertex texture samplers from 257, so register 1 is stage 258 for a vertex
    // shader and stage 1 for a pixel shader.
    const uint32_t stage = uint32_t(constant->registerIndex) + (vertexShader ? 257u : 0u);
    sampler.apply(stage);
}

// A name found in both shaders is bound at both stages, and one found in neither is ignored.
// Samplers are applied at once and do not wait for commitConstants.
void RenderContextD3D9::setTexture(const char* name, const d3d::Sampler& sampler)
{
    if (d3d::ShaderConstantTable* table = vertexTable())
        bindSampler(table->find(name), true, sampler);
    if (d3d::ShaderConstantTable* table = pixelTable())
        bindSampler(table->find(name), false, sampler);
}

// The same by standard index, without a search by name; an index out of range is ignored.
void RenderContextD3D9::setTexture(int standardIndex, const d3d::Sampler& sampler)
{
    if (standardIndex < 0 || standardIndex >= d3d::kStandardConstantCount)
        return;
    if (d3d::ShaderConstantTable* table = vertexTable())
        bindSampler(table->getStandard(standardIndex), true, sampler);
    if (d3d::ShaderConstantTable* table = pixelTable())
        bindSampler(table->getStandard(standardIndex), false, sampler);
}

// Copies count floats without comparing them to the constant's size. One register is enough for
// the one to four floats the setters here pass; a longer run belongs in setArray, which clamps.
// Components past count keep their earlier values.
void RenderContextD3D9::setFloats(d3d::ShaderConstant* constant, const float* values, int count)
{
    if (!constant || !constant->data || constant->registerCount < 1)
        return;
    std::memcpy(constant->data, values, sizeof(float) * size_t(count));
}

// Each shader has its own table, so a name used by both has to be written twice.
void RenderContextD3D9::setFloats(const char* name, const float* values, int count)
{
    if (d3d::ShaderConstantTable* table = vertexTable())
        setFloats(table->find(name), values, count);
    if (d3d::ShaderConstantTable* table = pixelTable())
        setFloats(table->find(name), values, count);
}

void RenderContextD3D9::setFloats(int standardIndex, const float* values, int count)
{
    if (standardIndex < 0 || standardIndex >= d3d::kStandardConstantCount)
        return;
    if (d3d::ShaderConstantTable* table = vertexTable())
        setFloats(table->getStandard(standardIndex), values, count);
    if (d3d::ShaderConstantTable* table = pixelTable())
        setFloats(table->getStandard(standardIndex), values, count);
}

void RenderContextD3D9::setConstant(const char* name, float value)
{
    setFloats(name, &value, 1);
}

// Copied member by member, so nothing here depends on how the vector type is laid out in memory.
void RenderContextD3D9::setConstant(const char* name, const core::Vec2& value)
{
    const float v[2] = {value.x, value.y};
    setFloats(name, v, 2);
}

void RenderContextD3D9::setConstant(const char* name, const core::Vec3& value)
{
    const float v[3] = {value.x, value.y, value.z};
    setFloats(name, v, 3);
}

void RenderContextD3D9::setConstant(const char* name, const core::Vec4& value)
{
    const float v[4] = {value.x, value.y, value.z, value.w};
    setFloats(name, v, 4);
}

void RenderContextD3D9::setConstant(int standardIndex, float value)
{
    setFloats(standardIndex, &value, 1);
}

void RenderContextD3D9::setConstant(int standardIndex, const core::Vec2& value)
{
    const float v[2] = {value.x, value.y};
    setFloats(standardIndex, v, 2);
}

void RenderContextD3D9::setConstant(int standardIndex, const core::Vec3& value)
{
    const float v[3] = {value.x, value.y, value.z};
    setFloats(standardIndex, v, 3);
}

void RenderContextD3D9::setConstant(int standardIndex, const core::Vec4& value)
{
    const float v[4] = {value.x, value.y, value.z, value.w};
    setFloats(standardIndex, v, 4);
}

// The constant writes the matrix itself, since a plain copy as in setFloats would ignore how the
// shader lays it out.
void RenderContextD3D9::setMatrix(const char* name, const core::Mat4& matrix)
{
    for (d3d::ShaderConstantTable* table : {vertexTable(), pixelTable()}) {
        if (!table)
            continue;
        d3d::ShaderConstant* constant = table->find(name);
        if (constant && constant->data)
            constant->setMatrix(matrix);
    }
}

void RenderContextD3D9::setMatrix(int standardIndex, const core::Mat4& matrix)
{
    if (standardIndex < 0 || standardIndex >= d3d::kStandardConstantCount)
        return;
    for (d3d::ShaderConstantTable* table : {vertexTable(), pixelTable()}) {
        if (!table)
            continue;
        d3d::ShaderConstant* constant = table->getStandard(standardIndex);
        if (constant && constant->data)
            constant->setMatrix(matrix);
    }
}

// Each array element starts a new register of four floats, while the source is tightly packed. For
// Vec3, element 2 is read from floats 6 to 8 and written to floats 8 to 10, and float 11 is left
// alone.
void RenderContextD3D9::setArray(const char* name, const float* values, int floatsPerElement, int count)
{
    for (d3d::ShaderConstantTable* table : {vertexTable(), pixelTable()}) {
        if (!table)
            continue;
        d3d::ShaderConstant* constant = table->find(name);
        // Moves on rather than returning, so the pixel shader is still tried when the vertex
        // shader lacks the array.
        if (!constant || !constant->data)
            continue;
        // Never past the constant's own registers, whatever the caller hands over.
        const int n = std::min(count, constant->registerCount);
        for (int i = 0; i < n; ++i)
            std::memcpy(constant->data + 4 * i, values + floatsPerElement * i, sizeof(float) * size_t(floatsPerElement));
    }
}

void RenderContextD3D9::setConstantArray(const char* name, const core::Vec2* values, int count)
{
    // setArray steps through the vectors as one run of floats; padding inside the type would shift
    // every element after the first.
    static_assert(sizeof(core::Vec2) == 2 * sizeof(float), "Vec2 packs two floats");
    setArray(name, &values->x, 2, count);
}

void RenderContextD3D9::setConstantArray(const char* name, const core::Vec3* values, int count)
{
    static_assert(sizeof(core::Vec3) == 3 * sizeof(float), "Vec3 packs three floats");
    setArray(name, &values->x, 3, count);
}

void RenderContextD3D9::setConstantArray(const char* name, const core::Vec4* values, int count)
{
    static_assert(sizeof(core::Vec4) == 4 * sizeof(float), "Vec4 packs four floats");
    setArray(name, &values->x, 4, count);
}

// Only the vertex shader receives the palette. Without a skeleton, bones or the constant, the
// table keeps what it held.
void RenderContextD3D9::setSkinningMatrices(MeshEntity* meshEntity)
{
    d3d::ShaderConstantTable* table = vertexTable();
    d3d::ShaderConstant* constant = table ? table->getStandard(d3d::kSkinningMatrices) : nullptr;
    Skeleton* skeleton = meshEntity ? meshEntity->getSkeleton() : nullptr;
    if (!constant || !constant->data || !skeleton)
        return;
    const int bones = skeleton->getBoneCount();
    if (bones <= 0)
        return;
    // The skeleton writes every bone; only what fits the constant's registers is kept.
    std::vector<float> palette(size_t(bones) * 12);
    skeleton->getSkinningMatrices(meshEntity, palette.data(), m_frameStamp);
    // A bone takes 12 floats, three registers. With 60 bones and 150 registers, min(720, 600)
    // keeps 600 floats, the first 50 bones.
    const size_t floats = std::min(palette.size(), size_t(constant->registerCount) * 4);
    std::memcpy(constant->data, palette.data(), floats * sizeof(float));
}

// Must follow the last constant and precede the draw, with the same shaders still bound: it
// commits the tables of the shaders bound now.
void RenderContextD3D9::commitConstants()
{
    if (d3d::ShaderConstantTable* table = vertexTable())
        table->commit();
    if (d3d::ShaderConstantTable* table = pixelTable())
        table->commit();
}

// Writes to the bound shaders like the other setters, so bind them first and commit afterwards. A
// texture parameter without a texture leaves the sampler as it was.
void RenderContextD3D9::setMaterialParameters(const Material* material)
{
    if (!material)
        return;
    for (int i = 0; i < material->m_numParameters; ++i) {
        const ShaderParameter& parameter = material->m_parameters[i];
        const char* name = parameter.name.c_str();
        switch (parameter.type) {
        case ShaderParameter::Texture: {
            const RenderableTextureD3D9* texture = static_cast<const RenderableTextureD3D9*>(parameter.texture.get());
            if (!texture)
                break;
            d3d::Sampler sampler;
            sampler.texture = texture->getTexture();
            // The stored numbers are cast straight to the sampler's enums, so both sides must keep
            // the same values.
            sampler.filter = static_cast<d3d::SamplerFilter>(parameter.filter);
            sampler.addressMode = static_cast<d3d::SamplerAddress>(parameter.address);
            sampler.sRGB = texture->isSRGB();
            setTexture(name, sampler);
            break;
        }
        case ShaderParameter::Float:
        case ShaderParameter::Float2:
        case ShaderParameter::Float3:
        case ShaderParameter::Float4:
            // The type is the number of floats.
            setFloats(name, parameter.value, parameter.type);
            break;
        default:
            break;
        }
    }
}

// The caller binds the shaders and commits the constants first. This replaces the bound
// declaration and stream 0.
void RenderContextD3D9::drawFullscreenQuad()
{
    setVertexDeclaration(m_quadDeclaration.get());
    d3d9::Device9* device = getDevice9();
    device->setStreamSource(0, m_quadBuffer->getBuffer(), 0, uint32_t(m_quadDeclaration->getStride(0)));
    device->drawPrimitive(d3d9::PrimitiveType::TriangleFan, 0, 2);
}

// Draws sub-mesh 0 only; a null mesh draws nothing.
void RenderContextD3D9::drawMesh(RenderableMeshD3D9* mesh)
{
    if (!mesh)
        return;
    mesh->bind(this);
    mesh->drawSubMesh(this, 0);
}

// Returns memory for byteCount bytes, or null when the device is lost or the buffer is missing. A
// successful lock stays open until drawVertices, so fill the memory and draw before allocating
// again.
void* RenderContextD3D9::allocVertices(int byteCount)
{
    if (m_device->isLost() || !m_dynamicBuffer->getBuffer())
        return nullptr;
    return m_dynamicBuffer->lockAppend(byteCount);
}

void RenderContextD3D9::drawQuads(int vertexOffset, int stride, int count)
{
    d3d9::Device9* device = getDevice9();
    setIndices(m_quadIndexBuffer.get());
    // The quad index buffer addresses kMaxQuads quads: longer runs go up in parts, each with its
    // stream offset moved past the quads already drawn.
    if (count <= 0)
        return;
    // If kMaxQuads were 1000, 2500 quads would go up as 1000, 1000 and 500. With a stride of 48
    // the second part would start 1000 x 4 x 48 = 192000 bytes after the first.
    for (int first = 0; first < count; first += kMaxQuads) {
        const int quads = std::min(kMaxQuads, count - first);
        const uint32_t offset = uint32_t(vertexOffset) + uint32_t(first) * 4u * uint32_t(stride);
        device->setStreamSource(0, m_dynamicBuffer->getBuffer(), offset, uint32_t(stride));
        // The stream offset has moved already, so each part's indices start at vertex 0: four
        // vertices and two triangles per quad.
        device->drawIndexedPrimitive(d3d9::PrimitiveType::TriangleList, 0, 0, uint32_t(quads) * 4u, 0,
                                     uint32_t(quads) * 2u);
    }
}

// Draws what was written since allocVertices; count is in primitives or quads, not vertices.
// Without a lock it does nothing, so a failed allocation skips its draw.
void RenderContextD3D9::drawVertices(uint32_t primitive, int count)
{
    if (!m_dynamicBuffer->isLocked())
        return;
    // The offset belongs to the current lock, so it is read before the unlock. The unlock comes
    // ahead of the early returns below, so a draw that is turned down does not leave the buffer
    // locked.
    const int offset = m_dynamicBuffer->getLockedOffset();
    m_dynamicBuffer->unlock();
    if (count <= 0 || !m_declaration)
        return;
    const int stride = m_declaration->getStride(0);
    if (stride <= 0)
        return;
    // A count beyond the vertices the stream holds after the lock would read past its end.
    const int vertices = (m_dynamicBuffer->getSize() - offset) / stride;
    // With 1000 bytes left and a stride of 48 there are 20 whole vertices: at most 5 quads, or 6
    // triangles of a list.
    if (primitive == kQuadList) {
        drawQuads(offset, stride, std::min(count, vertices / 4));
        return;
    }
    count = std::min(count, primitivesOf(primitive, vertices));
    if (count <= 0)
        return;
    d3d9::Device9* device = getDevice9();
    device->setStreamSource(0, m_dynamicBuffer->getBuffer(), uint32_t(offset), uint32_t(stride));
    device->drawPrimitive(static_cast<d3d9::PrimitiveType::Type>(primitive), 0, uint32_t(count));
}

// Records the size that drawTexture scales by; the device is not resized here.
void RenderContextD3D9::setBackBufferSize(int width, int height)
{
    m_backBufferWidth = width;
    m_backBufferHeight = height;
}

// Compiled at the first blit and kept until the destructor. The final 0 in place of FromFile means
// the text itself is the source.
void RenderContextD3D9::createBlitShaders()
{
    if (!m_blitVertexShader)
        m_blitVertexShader.reset(new d3d::VertexShader(kBlitVertexShader, "main", nullptr, 0));
    if (!m_blitPixelShader)
        m_blitPixelShader.reset(new d3d::PixelShader(kBlitPixelShader, "main", nullptr, 0));
}

// Stretches the texture over the back buffer size. The states, shaders and sampler set here are
// not restored, so the next pass has to set its own.
void RenderContextD3D9::drawTexture(d3d::BaseTexture* texture, TextureFilter filter)
{
    d3d9::Device9* device = getDevice9();
    device->setRenderState(d3d9::RenderState::ZEnable, 0);
    device->setRenderState(d3d9::RenderState::ZWriteEnable, 0);
    device->setRenderState(d3d9::RenderState::AlphaBlendEnable, 0);
    device->setRenderState(d3d9::RenderState::AlphaTestEnable, 0);
    device->setRenderState(d3d9::RenderState::StencilEnable, 0);
    device->setRenderState(d3d9::RenderState::ColorWriteEnable, 15);

    createBlitShaders();
    setVertexShader(m_blitVertexShader.get());
    setPixelShader(m_blitPixelShader.get());
    // The pixel shader divides by this: at a width of 800, pixel 0 reads u = 0.5 / 800 and pixel
    // 799 reads 799.5 / 800.
    setConstant("g_bufferSize", core::Vec2(float(m_backBufferWidth), float(m_backBufferHeight)));
    d3d::Sampler sampler;
    sampler.texture = texture;
    sampler.filter = samplerFilter(filter);
    sampler.addressMode = d3d::SamplerAddress::Clamp;
    // The stored values are copied as they are, with no sRGB decoding.
    sampler.sRGB = false;
    setTexture("g_tex", sampler);
    commitConstants();
    drawFullscreenQuad();
}

void RenderContextD3D9::saveScreenShot(const char* fileName)
{
    // In windowed mode GetFrontBufferData returns the whole desktop, so the surface must have the
    // desktop's size rather than the window's.
    int surfaceWidth = m_width;
    int surfaceHeight = m_height;
    if (m_windowed) {
        // Without a display there is no desktop: the off-screen front image is all there is.
        int desktopWidth = 0;
        int desktopHeight = 0;
        platform::desktopSize(desktopWidth, desktopHeight);
        if (desktopWidth > 0 && desktopHeight > 0) {
            surfaceWidth = desktopWidth;
            surfaceHeight = desktopHeight;
        }
    }
    surfaceWidth = std::max(surfaceWidth, 1);
    surfaceHeight = std::max(surfaceHeight, 1);

    d3d9::Device9* device = getDevice9();
    d3d9::Surface9* surface = nullptr;
    d3d::check(device->createOffscreenPlainSurface(uint32_t(surfaceWidth), uint32_t(surfaceHeight),
                                                   d3d9::Format::A8R8G8B8, d3d9::Pool::SystemMem, &surface, nullptr),
               "CreateOffscreenPlainSurface failed");
    // Released on every path out.
    struct SurfaceRelease
    {
        d3d9::Surface9* surface;
        ~SurfaceRelease() { surface->release(); }
    } release{surface};

    d3d::check(device->getFrontBufferData(0, surface), "GetFrontBufferData failed");

    // The image is as large as the last viewport set through setViewport, not the surface.
    const int width = std::max(m_viewport.width, 0);
    const int height = std::max(m_viewport.height, 0);
    core::Image image(width, height);

    d3d9::LockedRect9 locked = {};
    d3d::check(surface->lockRect(&locked, nullptr, d3d9::Lock::ReadOnly), "LockRect failed");

    int originX = 0;
    int originY = 0;
    // Finds where the client area's corner lies on the desktop. In full screen, or without a
    // window handle, the origin stays 0, 0.
    if (m_windowed && m_window && m_window->getHandle())
        m_window->getHandle()->clientToRoot(0, 0, originX, originY);

    // Only the part of each row inside the surface is copied; the rest stays black.
    uint8_t* pixels = image.getPixels();
    if (pixels)
        std::memset(pixels, 0, size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height && pixels; ++y) {
        const int sy = originY + y;
        if (sy < 0 || sy >= surfaceHeight)
            continue;
        // For a window hanging 30 pixels off the left edge, originX is -30: a 200-pixel row on a
        // 1920-pixel desktop copies x from 30 to 199, starting at surface column 0.
        const int x0 = std::max(0, -originX);
        const int x1 = std::min(width, surfaceWidth - originX);
        if (x1 <= x0)
            continue;
        // Surface rows are pitch bytes apart, which may be more than width x 4, while the image's
        // rows are packed.
        const uint8_t* source =
            static_cast<const uint8_t*>(locked.bits) + size_t(sy) * size_t(locked.pitch) + size_t(originX + x0) * 4;
        std::memcpy(pixels + (size_t(y) * size_t(width) + size_t(x0)) * 4, source, size_t(x1 - x0) * 4);
    }
    surface->unlockRect();

    // The image is saved under the path getTempFilename makes from fileName, not under fileName
    // itself.
    const core::String name = core::FileSystem::getTempFilename(fileName);
    image.save(name.c_str(), true);
}

} // namespace engine
