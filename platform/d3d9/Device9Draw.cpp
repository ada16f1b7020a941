// Draw preparation: program, constants and vertex arrays bound for each draw.

#include "platform/d3d9/Device9Impl.h"

#include "platform/d3d9/Device9Internal.h"
#include "platform/gl/GL.h"

#include <algorithm>
#include <cstring>

namespace d3d9 {

// Turns a Direct3D 9 draw call into one GL draw. Both draw entry points hand the primitive type
// and count to prepareDraw, which checks the bound state, picks the linked program and sends
// states, constants and samplers; bindVertexArray then checks the buffers and sets up the
// attributes, and the GL draw follows. Program uniforms are compared with what that program last
// received, so little is sent twice. The format table here gives an element type's GL component
// count, type, normalization and byte size; an unknown type returns false and leaves the output
// untouched.
bool attributeFormat(uint8_t type, AttributeFormat& out)
{
    switch (type) {
    case DeclType::Float1: out = {1, GL_FLOAT, GL_FALSE, 4}; return true;
    case DeclType::Float2: out = {2, GL_FLOAT, GL_FALSE, 8}; return true;
    case DeclType::Float3: out = {3, GL_FLOAT, GL_FALSE, 12}; return true;
    case DeclType::Float4: out = {4, GL_FLOAT, GL_FALSE, 16}; return true;
    // Bytes B, G, R, A arrive as (r, g, b, a).
    case DeclType::D3DColor: out = {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 4}; return true;
    // Not normalized: a byte of 255 reaches the shader as 255.0, while UByte4N turns it into 1.0.
    case DeclType::UByte4: out = {4, GL_UNSIGNED_BYTE, GL_FALSE, 4}; return true;
    case DeclType::UByte4N: out = {4, GL_UNSIGNED_BYTE, GL_TRUE, 4}; return true;
    case DeclType::Short2: out = {2, GL_SHORT, GL_FALSE, 4}; return true;
    case DeclType::Short4: out = {4, GL_SHORT, GL_FALSE, 8}; return true;
    default: return false;
    }
}

// ---- Draws

HResult DeviceImpl::prepareDraw(PrimitiveType::Type type, uint32_t primitiveCount, uint32_t& vertexCount,
                                uint32_t& mode, bool& draw)
{
    // Set to true only at the very end, so callers must test it as well as the result: D3D_OK
    // alone may mean that nothing is to be drawn.
    draw = false;
    // Lists take separate vertices for each primitive, strips and fans share them: 4 triangles
    // need 12 vertices as a list but 6 as a strip or fan.
    switch (type) {
    case PrimitiveType::PointList: mode = GL_POINTS; vertexCount = primitiveCount; break;
    case PrimitiveType::LineList: mode = GL_LINES; vertexCount = primitiveCount * 2; break;
    case PrimitiveType::LineStrip: mode = GL_LINE_STRIP; vertexCount = primitiveCount + 1; break;
    case PrimitiveType::TriangleList: mode = GL_TRIANGLES; vertexCount = primitiveCount * 3; break;
    case PrimitiveType::TriangleStrip: mode = GL_TRIANGLE_STRIP; vertexCount = primitiveCount + 2; break;
    case PrimitiveType::TriangleFan: mode = GL_TRIANGLE_FAN; vertexCount = primitiveCount + 2; break;
    default:
        layer().strictFailure("primitive type " + std::to_string(type) + " out of range");
        return D3DERR_INVALIDCALL;
    }
    // The cap keeps the largest product, 0x3FFFFFFF * 3 = 0xBFFFFFFD, inside 32 bits; a product
    // that wrapped above is discarded here. An unknown type has already failed by now, even with a
    // count of zero.
    if (primitiveCount == 0 || primitiveCount > 0x3FFFFFFF)
        return primitiveCount == 0 ? D3D_OK : D3DERR_INVALIDCALL;
    // A device that is lost or not yet reset accepts the draw and does nothing, before its
    // bindings are looked at.
    if (!working())
        return D3D_OK;
    if (!m_declaration || !m_vertexShader || !m_pixelShader)
        return layer().strictFailure("draw without a declaration, a vertex shader or a pixel shader");
    // Unlike the check above, this one lets the draw go on when strictFailure answers D3D_OK.
    if (!m_inScene) {
        HResult hr = layer().strictFailure("draw outside BeginScene/EndScene");
        if (hr != D3D_OK)
            return hr;
    }
    HResult hr = validateTargets();
    if (hr != D3D_OK)
        return hr;
    // The program lookup may link and the steps after it issue GL calls, so the context has to be
    // current first.
    makeCurrent();
    std::string log;
    bool linkedNow = false;
    // Part of the program lookup, so switching the alpha test can change the program and not just
    // its uniforms.
    const bool alphaTest = m_renderStates[RenderState::AlphaTestEnable] != 0;
    LinkedProgram* program = m_programs.program(*m_vertexShader, *m_pixelShader, alphaTest, log, linkedNow);
    if (!program) {
        layer().report("shader pair does not link: " + log);
        return D3DERR_INVALIDCALL;
    }
    if (linkedNow)
        layer().count(Counter::ProgramLinks);
    if (!bindDrawFramebuffer())
        return D3D_OK;
    applyStates();
    // The glUniform calls in both uploads act on the program in use, so this has to come before
    // them.
    glUseProgram(program->program);
    uploadConstants(*program, *m_vertexShader, *m_pixelShader);
    uploadWrapperUniforms(*program);
    applySamplers(*m_vertexShader, *m_pixelShader);
    draw = true;
    return D3D_OK;
}

// Brings the program's two register arrays up to date with the device's constants. Each program
// keeps the generation it last received per stage, so one that returns after others were used
// still gets the registers written in the meantime.
void DeviceImpl::uploadConstants(LinkedProgram& program, const ShaderObject& vs, const ShaderObject& ps)
{
    ControlImpl& control = layer();
    auto upload = [&](const char* array, int32_t location, std::vector<int32_t>& elements, uint32_t count,
                      const std::vector<float>& file, const std::vector<uint64_t>& written, uint64_t generation,
                      uint64_t& uploaded) {
        if (uploaded == generation || count == 0 || location < 0) {
            uploaded = generation;
            return;
        }
        // The program's first upload takes the shader's whole count; later ones the span written
        // since, by whichever shader wrote it, as the registers are the device's and not a shader's.
        uint32_t first = 0, end = count;
        // Trims unchanged registers from both ends. With count 8, uploaded 5 and written
        // {3,3,7,5,6,2,2,2}, first stops at 2 and end at 5: registers 2 to 4 go out in one call,
        // the unchanged 3 among them.
        if (uploaded != 0) {
            while (first < end && written[first] <= uploaded)
                ++first;
            while (end > first && written[end - 1] <= uploaded)
                --end;
        }
        // Recorded before the early returns below, so a span found empty or unread is not searched
        // for again until another write.
        uploaded = generation;
        // The generation moved, but only through registers past this shader's count.
        if (first == end)
            return;
        if (first > 0) {
            // Element locations need not follow the first one's.
            if (elements.size() < count)
                elements.resize(count, -2);
            // -2 marks an element not looked up yet. GL's own -1 for an inactive element is stored
            // too, so each name is asked for once per program.
            if (elements[first] == -2)
                elements[first] = glGetUniformLocation(program.program, (std::string(array) + "[" +
                                                                          std::to_string(first) + "]").c_str());
            location = elements[first];
            // Past the array's active elements: the shader reads none of these registers.
            if (location < 0)
                return;
        }
        glUniform4fv(location, GLsizei(end - first), &file[size_t(first) * 4]);
        control.count(Counter::ConstantUploads);
        control.count(Counter::ConstantRegisters, end - first);
    };
    upload("vs_c", program.vsConstants, program.vsElements, vs.blob().registerCount, m_vsConstants, m_vsWritten,
           m_vsGeneration, program.vsUploaded);
    upload("ps_c", program.psConstants, program.psElements, ps.blob().registerCount, m_psConstants, m_psWritten,
           m_psGeneration, program.psUploaded);
}

// Sends the values the programs need beyond the shaders' own registers, derived from render
// states, viewport and clip planes. The program must already be in use.
void DeviceImpl::uploadWrapperUniforms(LinkedProgram& program)
{
    const uint32_t* rs = m_renderStates;
    WrapperUniforms now;
    // The floor of 1 avoids dividing by zero on an empty viewport; a width of 1280 gives
    // 0.00078125.
    now.viewport[0] = 1.0f / float(std::max(1u, m_viewport.width));
    now.viewport[1] = 1.0f / float(std::max(1u, m_viewport.height));
    now.viewport[2] = bitsFloat(rs[RenderState::DepthBias]);
    now.clipMask = int32_t(rs[RenderState::ClipPlaneEnable] & 0x3F);
    std::memcpy(now.clipPlanes, m_clipPlanes, sizeof now.clipPlanes);
    // 0 stands for a disabled test; an enabled one passes its comparison function, capped at 8.
    now.alphaTest[0] = rs[RenderState::AlphaTestEnable] ? float(std::min<uint32_t>(rs[RenderState::AlphaFunc], 8)) : 0.0f;
    // Only the low byte counts: a reference of 0x180 is sent as 128.
    now.alphaTest[1] = float(rs[RenderState::AlphaRef] & 0xFF);
    // Uniforms stay with their program: only what differs from its last draw is sent, compared
    // bit for bit.
    WrapperUniforms& last = program.wrapper;
    const bool all = !program.wrapperSent;
    if (all || std::memcmp(now.viewport, last.viewport, sizeof now.viewport) != 0)
        glUniform4fv(program.viewport, 1, now.viewport);
    if (all || now.clipMask != last.clipMask)
        glUniform1i(program.clipMask, GLint(now.clipMask));
    if (all || std::memcmp(now.clipPlanes, last.clipPlanes, sizeof now.clipPlanes) != 0)
        glUniform4fv(program.clipPlanes, GLsizei(MaxClipPlanes), &now.clipPlanes[0][0]);
    // A negative location means this program has no such uniform.
    if (program.alphaTest >= 0 && (all || std::memcmp(now.alphaTest, last.alphaTest, sizeof now.alphaTest) != 0))
        glUniform2fv(program.alphaTest, 1, now.alphaTest);
    last = now;
    program.wrapperSent = true;
}

// Checks that the buffers reach the last vertex, then points the declaration's vertex array at
// them. The check runs on every draw, ahead of the key comparison, because lastVertex is not part
// of the key.
HResult DeviceImpl::bindVertexArray(const ShaderObject& vs, uint64_t lastVertex, bool indexed)
{
    const std::vector<VertexElement9>& elements = m_declaration->elements();
    const std::vector<ShaderSemanticRecord>& inputs = vs.blob().inputs;
    // Every element a shader input reads must lie inside its stream's buffer.
    for (const ShaderSemanticRecord& in : inputs) {
        for (const VertexElement9& e : elements) {
            if (e.usage != in.usage || e.usageIndex != in.index)
                continue;
            const Stream& s = m_streams[e.stream];
            AttributeFormat format;
            // The result can be ignored: createVertexDeclaration refuses types without a format.
            attributeFormat(e.type, format);
            // The comma discards strictFailure's answer, so a missing buffer fails the draw in
            // either mode.
            if (!s.buffer)
                return layer().strictFailure("stream " + std::to_string(e.stream) + " has no buffer"),
                       D3DERR_INVALIDCALL;
            // Computed in 64 bits so that large offsets do not wrap. With offset 0, element offset
            // 12, stride 32, last vertex 99 and a Float3, the end is 12 + 3168 + 12 = 3192 bytes.
            uint64_t end = uint64_t(s.offset) + e.offset + lastVertex * s.stride + format.bytes;
            if (end > s.buffer->length())
                return D3DERR_INVALIDCALL;
        }
    }
    // Shader ids start at 1, so a key made here never equals a new entry's zeros.
    ArrayKey key;
    key[0] = vs.shaderId();
    key[1] = m_indices ? m_indices->id() : 0;
    for (uint32_t i = 0; i < MaxStreams; ++i) {
        const Stream& s = m_streams[i];
        key[2 + 2 * i] = s.buffer ? s.buffer->id() : 0;
        // Offset in the high half, stride in the low: offset 64 with stride 32 gives
        // 0x0000004000000020.
        key[3 + 2 * i] = uint64_t(s.offset) << 32 | s.stride;
    }
    glBindVertexArray(m_declaration->vertexArray());
    ArrayKey& last = m_arrayKeys[m_declaration->id()];
    if (last == key)
        return D3D_OK;
    last = key;
    // The attribute location is the index into the shader's inputs. All sixteen are visited, so
    // arrays enabled for an earlier shader with more inputs are switched off again.
    for (GLuint location = 0; location < 16; ++location) {
        const VertexElement9* element = nullptr;
        if (location < inputs.size())
            for (const VertexElement9& e : elements)
                if (e.usage == inputs[location].usage && e.usageIndex == inputs[location].index)
                    element = &e;
        if (!element) {
            glDisableVertexAttribArray(location);
            continue;
        }
        const Stream& s = m_streams[element->stream];
        AttributeFormat format;
        attributeFormat(element->type, format);
        // glVertexAttribPointer records the buffer bound at that moment, hence a bind before each
        // call.
        glBindBuffer(GL_ARRAY_BUFFER, s.buffer->glName());
        glVertexAttribPointer(location, format.size, format.type, format.normalized, GLsizei(s.stride),
                              reinterpret_cast<const void*>(uintptr_t(s.offset + element->offset)));
        glEnableVertexAttribArray(location);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (indexed)
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indices->glName());
    return D3D_OK;
}

HResult DeviceImpl::drawPrimitive(PrimitiveType::Type type, uint32_t startVertex, uint32_t primitiveCount)
{
    uint32_t count = 0, mode = 0;
    bool draw = false;
    HResult hr = prepareDraw(type, primitiveCount, count, mode, draw);
    if (hr != D3D_OK || !draw)
        return hr;
    // The count is at least 1 here, as prepareDraw leaves draw false for zero primitives. Start 10
    // with 4 listed triangles gives 10 + 12 - 1 = 21 as the last vertex.
    hr = bindVertexArray(*m_vertexShader, uint64_t(startVertex) + count - 1, false);
    if (hr != D3D_OK)
        return hr;
    glDrawArrays(mode, GLint(startVertex), GLsizei(count));
    layer().count(Counter::Draws);
    return D3D_OK;
}

HResult DeviceImpl::drawIndexedPrimitive(PrimitiveType::Type type, int32_t baseVertexIndex, uint32_t minVertexIndex,
                                         uint32_t numVertices, uint32_t startIndex, uint32_t primitiveCount)
{
    // prepareDraw does not look at the index buffer, which is dereferenced below. A lost device or
    // a zero count passes, since prepareDraw then ends the call without drawing.
    if (working() && !m_indices && primitiveCount)
        return D3DERR_INVALIDCALL;
    uint32_t count = 0, mode = 0;
    bool draw = false;
    HResult hr = prepareDraw(type, primitiveCount, count, mode, draw);
    if (hr != D3D_OK || !draw)
        return hr;
    uint32_t indexSize = m_indices->indexSize();
    // Start 30 with 12 listed triangles needs (30 + 36) * 2 = 132 bytes of 16-bit indices.
    if ((uint64_t(startIndex) + count) * indexSize > m_indices->length())
        return D3DERR_INVALIDCALL;
    // The last vertex of the caller's declared range, in signed 64 bits because the base may be
    // negative: base -100, minimum 0 and 150 vertices give 49. A negative result must stop here,
    // as the cast below would make it a huge unsigned number.
    int64_t last = int64_t(baseVertexIndex) + minVertexIndex + (numVertices ? numVertices - 1 : 0);
    if (last < 0)
        return D3DERR_INVALIDCALL;
    hr = bindVertexArray(*m_vertexShader, uint64_t(last), true);
    if (hr != D3D_OK)
        return hr;
    // With an element buffer bound, GL takes the pointer argument as a byte offset into it, so
    // startIndex is scaled by the index size.
    glDrawElementsBaseVertex(mode, GLsizei(count), indexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                             reinterpret_cast<const void*>(uintptr_t(uint64_t(startIndex) * indexSize)),
                             GLint(baseVertexIndex));
    layer().count(Counter::Draws);
    return D3D_OK;
}

} // namespace d3d9
