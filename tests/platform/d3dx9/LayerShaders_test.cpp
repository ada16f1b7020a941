// HLSL compiled by compileShader and drawn by the layer's strict device: the forms of POSITION,
// COLOR0 and COLOR1 into their own targets, VFACE on both faces, a vertex-stage sampler and a
// pixel texture lookup, the Direct3D 9 constructs glslang needs help with, each probed in the
// read-back target.
#include "ShaderCompile.h"
#include "support/d3d9/D3D9Test.h"

#include <cstring>

using namespace d3d9;
using testing_support::D3D9Test;
using testing_support::D3DRef;

namespace {

// Component c runs 0 to 3 for red, green, blue and alpha, and any other value also gives alpha.
// The order matches a shader's float4 output, so a loop over i can compare component i of the
// expected colour directly.
int channel(const core::Image& image, int x, int y, int c)
{
    core::Color p = image.getPixel(x, y);
    return c == 0 ? p.r : c == 1 ? p.g : c == 2 ? p.b : p.a;
}

// Takes no interpolated inputs, so it pairs with vertex shaders that output nothing but a
// position.
const char* const kWhitePixels = "float4 main() : COLOR { return float4(1, 1, 1, 1); }\n";
// Positions are given in clip space already, so the corners passed to drawQuad decide which pixels
// are covered. The texture coordinate is handed on for the pixel shaders that read TEXCOORD0.
const char* const kPassThrough = "void main(float4 p : POSITION, float2 t : TEXCOORD0, out float4 o : POSITION,\n"
                                 "          out float2 ot : TEXCOORD0) { o = p; ot = t; }\n";

} // namespace

// Each helper compiles the source with entry point main, then hands the bytecode to the device, so
// a failure in either step is reported in the test that asked. The helpers use EXPECT because
// gtest's ASSERT macros return without a value and cannot stand in a function that returns a
// pointer. The callers wrap the raw pointer in a D3DRef at once.
class D3DXLayerShaders : public D3D9Test
{
protected:
    VertexShader9* vertexShader(const std::string& source)
    {
        d3dx9_test::Compiled compiled = d3dx9_test::compile(source, "main", "vs_3_0");
        EXPECT_EQ(D3D_OK, compiled.hr) << compiled.messages;
        // Starts null so that a creation that fails without writing the pointer gives null, which
        // a caller can stop on with ASSERT_TRUE.
        VertexShader9* shader = nullptr;
        EXPECT_EQ(D3D_OK, m_device->createVertexShader(compiled.code.data(), compiled.code.size(), &shader));
        return shader;
    }
    PixelShader9* pixelShader(const std::string& source)
    {
        // The profile is fixed at ps_3_0, matching the vs_3_0 of the vertex helper, since Direct3D
        // 9 wants shader model 3 stages used together.
        d3dx9_test::Compiled compiled = d3dx9_test::compile(source, "main", "ps_3_0");
        EXPECT_EQ(D3D_OK, compiled.hr) << compiled.messages;
        PixelShader9* shader = nullptr;
        EXPECT_EQ(D3D_OK, m_device->createPixelShader(compiled.code.data(), compiled.code.size(), &shader));
        return shader;
    }
};

TEST_F(D3DXLayerShaders, EveryFormOfPositionPlacesTheQuad)
{
    // The four ways to return a position: an out parameter, a returned struct, an out struct and a
    // semantic on the function itself. All pass the position through unchanged, so the same probes
    // hold for each.
    const char* const forms[] = {
        "void main(float4 p : POSITION, out float4 o : POSITION) { o = p; }\n",
        "struct O { float4 p : POSITION; };\nO main(float4 p : POSITION) { O o; o.p = p; return o; }\n",
        "struct O { float4 p : POSITION; };\nvoid main(float4 p : POSITION, out O o) { o.p = p; }\n",
        "float4 main(float4 p : POSITION) : POSITION { return p; }\n",
    };
    D3DRef<PixelShader9> ps(pixelShader(kWhitePixels));
    for (const char* form : forms) {
        SCOPED_TRACE(form);
        D3DRef<VertexShader9> vs(vertexShader(form));
        ASSERT_TRUE(vs);
        // Cleared for each form, because pixels left by the previous quad would satisfy the probes
        // even if this form drew nothing.
        m_device->clear(0, nullptr, Clear::Target | Clear::ZBuffer, 0, 1.0f, 0);
        drawQuad(-1, 1, 0, -0.5f, 0.5f, ps.get(), vs.get()); // the left half, down to three quarters
        core::Image image = readTarget();
        // The probes sit on the quad's edges. With a 64 by 64 target, x from -1 to 0 covers
        // columns 0 to 31, and y from 1 to -0.5 covers 1.5 / 2 * 64 = 48 rows, 0 to 47. So (31,
        // 47) is the last lit corner, while column 32 and row 48 are the first dark ones.
        EXPECT_EQ(255, channel(image, 5, 5, 0));
        EXPECT_EQ(255, channel(image, 31, 47, 0));
        EXPECT_EQ(0, channel(image, 32, 5, 0));
        EXPECT_EQ(0, channel(image, 5, 48, 0));
    }
}

TEST_F(D3DXLayerShaders, Color0AndColor1GoToTheirTargets)
{
    // The same size as the first target, so one quad covers the same pixels in both and a single
    // probe position serves for each.
    D3DRef<Texture9> second;
    ASSERT_EQ(D3D_OK, m_device->createTexture(kWidth, kHeight, 1, Usage::RenderTarget, Format::A8R8G8B8,
                                              Pool::Default, second.out(), nullptr));
    D3DRef<Surface9> target;
    ASSERT_EQ(D3D_OK, second->getSurfaceLevel(0, target.out()));
    ASSERT_EQ(D3D_OK, m_device->setRenderTarget(1, target.get()));
    // COLOR1 first, so that a location taken from declaration order would swap the targets.
    D3DRef<PixelShader9> ps(pixelShader("struct O { float4 a : COLOR1; float4 b : COLOR0; };\n"
                                        "O main() { O o; o.a = float4(0, 1, 0, 1); o.b = float4(1, 0, 0, 1);"
                                        " return o; }\n"));
    D3DRef<VertexShader9> vs(vertexShader(kPassThrough));
    m_device->clear(0, nullptr, Clear::Target | Clear::ZBuffer, 0, 1.0f, 0);
    drawQuad(-1, 1, 1, -1, 0.5f, ps.get(), vs.get());
    core::Image first = readTarget();
    core::Image other = readTarget(target.get());
    // COLOR0 is written from member b, red, and COLOR1 from member a, green. Both channels are
    // checked in both targets, so swapped outputs fail, and so does one colour written to both.
    EXPECT_EQ(255, channel(first, 20, 20, 0));
    EXPECT_EQ(0, channel(first, 20, 20, 1));
    EXPECT_EQ(0, channel(other, 20, 20, 0));
    EXPECT_EQ(255, channel(other, 20, 20, 1));
    // Target 1 is unbound before the local references to its surface and texture go out of scope.
    m_device->setRenderTarget(1, nullptr);
}

TEST_F(D3DXLayerShaders, VfaceTellsFrontFromBack)
{
    // Direct3D 9 culls counterclockwise triangles by default, which would drop the mirrored quad
    // and leave the right half black instead of blue.
    m_device->setRenderState(RenderState::CullMode, Cull::None);
    // VFACE is positive on a front face and negative on a back face, so only its sign is tested:
    // red for front, blue for back.
    D3DRef<PixelShader9> ps(
        pixelShader("float4 main(float f : VFACE) : COLOR0 { return f > 0 ? float4(1, 0, 0, 1) : float4(0, 0, 1, 1); }\n"));
    D3DRef<VertexShader9> vs(vertexShader(kPassThrough));
    m_device->clear(0, nullptr, Clear::Target | Clear::ZBuffer, 0, 1.0f, 0);
    drawQuad(-1, 1, 0, -1, 0.5f, ps.get(), vs.get()); // clockwise: the front
    // Swapping left and right reverses the winding and still covers x from 0 to 1, the right half,
    // so the two quads do not overlap.
    drawQuad(1, 1, 0, -1, 0.5f, ps.get(), vs.get());  // mirrored: the back
    core::Image image = readTarget();
    // Column 10 lies in the clockwise quad and column 50 in the mirrored one. Red and blue are
    // both probed, so a face value stuck at one sign fails on one half.
    EXPECT_EQ(255, channel(image, 10, 30, 0));
    EXPECT_EQ(0, channel(image, 10, 30, 2));
    EXPECT_EQ(0, channel(image, 50, 30, 0));
    EXPECT_EQ(255, channel(image, 50, 30, 2));
}

TEST_F(D3DXLayerShaders, VertexSamplerReadsStage257)
{
    D3DRef<Texture9> texture;
    // One R32F texel holds a single float, which is why four bytes are copied into it below.
    ASSERT_EQ(D3D_OK, m_device->createTexture(1, 1, 1, 0, Format::R32F, Pool::Managed, texture.out(), nullptr));
    LockedRect9 locked;
    ASSERT_EQ(D3D_OK, texture->lockRect(0, &locked, nullptr, 0));
    const float lift = 0.5f;
    std::memcpy(locked.bits, &lift, 4);
    ASSERT_EQ(D3D_OK, texture->unlockRect(0));
    // Vertex samplers have stage numbers of their own, apart from the pixel stages. Register s0 of
    // the vertex shader reads the stage VertexSamplerFirst, not stage 0.
    ASSERT_EQ(D3D_OK, m_device->setTexture(VertexSamplerFirst, texture.get()));
    // The vertex stage has no screen derivatives to choose a mip level from, so the lookup is
    // tex2Dlod, with the level, 0, in the fourth coordinate.
    D3DRef<VertexShader9> vs(vertexShader("sampler2D lift : register(s0);\n"
                                          "void main(float4 p : POSITION, out float4 o : POSITION) {\n"
                                          "    o = p; o.y -= tex2Dlod(lift, float4(0.5, 0.5, 0, 0)).x; }\n"));
    D3DRef<PixelShader9> ps(pixelShader(kWhitePixels));
    m_device->clear(0, nullptr, Clear::Target | Clear::ZBuffer, 0, 1.0f, 0);
    drawQuad(-1, 1, 1, 0, 0.5f, ps.get(), vs.get()); // the top half, moved down by a quarter
    core::Image image = readTarget();
    // Subtracting 0.5 moves the quad from y 1..0 to 0.5..-0.5, that is from rows 0..31 to rows
    // 16..47. If the sampler gave 0, row 10 would be lit and row 47 dark, so these probes tell a
    // read texel from a missing one.
    EXPECT_EQ(0, channel(image, 5, 10, 0));
    EXPECT_EQ(255, channel(image, 5, 20, 0));
    EXPECT_EQ(255, channel(image, 5, 47, 0));
    EXPECT_EQ(0, channel(image, 5, 48, 0));
    m_device->setTexture(VertexSamplerFirst, nullptr);
}

TEST_F(D3DXLayerShaders, PixelTextureLookupSamplesEachTexel)
{
    D3DRef<Texture9> texture;
    ASSERT_EQ(D3D_OK, m_device->createTexture(2, 2, 1, 0, Format::A8R8G8B8, Pool::Managed, texture.out(), nullptr));
    LockedRect9 locked;
    ASSERT_EQ(D3D_OK, texture->lockRect(0, &locked, nullptr, 0));
    // B, G, R, A per texel: red, green on the top row; blue, white below.
    const uint8_t rows[2][8] = {{0, 0, 255, 255, 0, 255, 0, 255}, {255, 0, 0, 255, 255, 255, 255, 255}};
    // Rows are placed by the locked pitch, which may be larger than the 8 bytes that two texels
    // take.
    for (int y = 0; y < 2; ++y)
        std::memcpy(static_cast<uint8_t*>(locked.bits) + y * locked.pitch, rows[y], 8);
    ASSERT_EQ(D3D_OK, texture->unlockRect(0));
    ASSERT_EQ(D3D_OK, m_device->setTexture(0, texture.get()));
    // The sampler has no register clause. The test relies on it getting s0, the stage the texture
    // was set on.
    D3DRef<PixelShader9> ps(
        pixelShader("sampler2D s;\nfloat4 main(float2 t : TEXCOORD0) : COLOR { return tex2D(s, t); }\n"));
    D3DRef<VertexShader9> vs(vertexShader(kPassThrough));
    m_device->clear(0, nullptr, Clear::Target | Clear::ZBuffer, 0, 1.0f, 0);
    drawQuad(-1, 1, 1, -1, 0.5f, ps.get(), vs.get());
    core::Image image = readTarget();
    // Pixel 16 of 64 falls at texture coordinate 0.25 and pixel 48 at 0.75, the centres of the two
    // texels along each axis. At a texel's centre point and linear filtering give the same colour,
    // so the probes do not depend on the filter.
    const struct {
        int x, y, r, g, b;
    } probes[] = {{16, 16, 255, 0, 0}, {48, 16, 0, 255, 0}, {16, 48, 0, 0, 255}, {48, 48, 255, 255, 255}};
    for (const auto& p : probes) {
        EXPECT_NEAR(p.r, channel(image, p.x, p.y, 0), 2) << p.x << "," << p.y;
        EXPECT_NEAR(p.g, channel(image, p.x, p.y, 1), 2) << p.x << "," << p.y;
        EXPECT_NEAR(p.b, channel(image, p.x, p.y, 2), 2) << p.x << "," << p.y;
    }
    m_device->setTexture(0, nullptr);
}

// The largest shaders the caps allow, straight-line mads that give back their input, compile and
// draw: the position reaches the colour through both stages.
TEST_F(D3DXLayerShaders, TheLargestShadersTheCapsReportCompileAndDraw)
{
    // The instruction counts come from the device itself, so the test follows the limits if the
    // caps change.
    Caps9 caps;
    ASSERT_EQ(D3D_OK, m_device->getDeviceCaps(&caps));
    // The first argument selects the stage, false for the vertex shader and true for the pixel
    // shader, and the second is the number of instruction slots to fill.
    D3DRef<VertexShader9> vs(vertexShader(d3dx9_test::straightLine(false, caps.maxVertexShader30InstructionSlots)));
    D3DRef<PixelShader9> ps(pixelShader(d3dx9_test::straightLine(true, caps.maxPixelShader30InstructionSlots)));
    ASSERT_TRUE(vs && ps);
    // c0 is all ones and c1 all zeros, so a mad of the form x * c0 + c1 gives back x however often
    // it is repeated.
    const float identity[8] = {1, 1, 1, 1, 0, 0, 0, 0};
    // The vertex and pixel stages have separate constant registers, so the pair is set once for
    // each.
    ASSERT_EQ(D3D_OK, m_device->setVertexShaderConstantF(0, identity, 2));
    ASSERT_EQ(D3D_OK, m_device->setPixelShaderConstantF(0, identity, 2));
    m_device->clear(0, nullptr, Clear::Target | Clear::ZBuffer, 0, 1.0f, 0);
    drawQuad(-1, 1, 1, -1, 0.5f, ps.get(), vs.get());
    core::Image image = readTarget();
    // Pixel (48, 16) lies at (0.5, 0.5) in clip space, Direct3D 9's pixel centres on whole coordinates.
    EXPECT_NEAR(128, channel(image, 48, 16, 0), 2);
    // Row 16 of 64 gives y = 1 - 2 * 16 / 64 = 0.5, and 0.5 * 255 is 127.5, hence 128 with a
    // tolerance.
    EXPECT_NEAR(128, channel(image, 48, 16, 1), 2);
    // This pixel lies at (-0.5, -0.5). The negative red is clamped to 0 when written to the
    // target.
    EXPECT_EQ(0, channel(image, 16, 48, 0));
}

// Registers c0..c3 hold (4r + j + 1) / 17; a matrix bound there under each packing and multiplied
// by the unit vectors from c8 reads back what Direct3D 9 gives: column_major registers are the
// columns, row_major registers the rows.
TEST_F(D3DXLayerShaders, MulFollowsTheMatrixPacking)
{
    const struct {
        const char* what;
        const char* pragma;
        uint32_t flags;
        bool rowMajor;
    } packings[] = {
        {"default", "", 0, false},
        {"flag", "", d3dx9::ShaderPackMatrixRowMajor, true},
        {"pragma row_major", "#pragma pack_matrix(row_major)\n", 0, true},
        {"pragma column_major", "#pragma pack_matrix(column_major)\n", d3dx9::ShaderPackMatrixRowMajor, false},
    };
    // Each matrix shape is multiplied from both sides. A product that yields three components is
    // padded with a 0 to fill the float4 output, and a three-component operand takes e.xyz.
    const struct {
        const char* type;
        int rows, columns;
        bool vectorFirst; // mul(e, M) rather than mul(M, e)
        const char* expression;
    } products[] = {
        {"float4x4", 4, 4, false, "mul(M, e)"},
        {"float4x4", 4, 4, true, "mul(e, M)"},
        {"float4x3", 4, 3, false, "mul(M, e.xyz)"},
        {"float4x3", 4, 3, true, "float4(mul(e, M), 0)"},
        {"float3x4", 3, 4, false, "float4(mul(M, e), 0)"},
        {"float3x4", 3, 4, true, "mul(e.xyz, M)"},
    };
    // The sixteen values run from 1/17 to 16/17. All are distinct and inside 0..1, so none is
    // clamped, and neighbours differ by 255 / 17 = 15 levels, far more than the tolerance of 1.5.
    // A wrong element is therefore always seen.
    float registers[4][4];
    for (int r = 0; r < 4; ++r)
        for (int j = 0; j < 4; ++j)
            registers[r][j] = float(4 * r + j + 1) / 17;
    ASSERT_EQ(D3D_OK, m_device->setPixelShaderConstantF(0, &registers[0][0], 4));
    D3DRef<VertexShader9> vs(vertexShader(kPassThrough));
    for (const auto& packing : packings) {
        for (const auto& product : products) {
            SCOPED_TRACE(std::string(packing.what) + " " + product.type + " " + product.expression);
            std::string source = std::string(packing.pragma) + product.type + " M : register(c0);\n" +
                                 "float4 e : register(c8);\nfloat4 main() : COLOR0 { return " + product.expression +
                                 "; }\n";
            d3dx9_test::CompileOptions options;
            options.flags = packing.flags;
            d3dx9_test::Compiled compiled = d3dx9_test::compile(source, "main", "ps_3_0", options);
            ASSERT_EQ(D3D_OK, compiled.hr) << compiled.messages;
            d3dx9::ConstantDesc m = d3dx9_test::byName(compiled)["M"];
            EXPECT_EQ(packing.rowMajor ? ParameterClass::MatrixRows : ParameterClass::MatrixColumns, m.parameterClass);
            // One register is used per row or per column according to the packing: a float4x3
            // takes 4 registers packed by rows and 3 packed by columns. The rows and columns
            // reported below stay those of the declared type.
            EXPECT_EQ(uint32_t(packing.rowMajor ? product.rows : product.columns), m.registerCount);
            EXPECT_EQ(uint32_t(product.rows), m.rows);
            EXPECT_EQ(uint32_t(product.columns), m.columns);
            D3DRef<PixelShader9> ps;
            ASSERT_EQ(D3D_OK, m_device->createPixelShader(compiled.code.data(), compiled.code.size(), ps.out()));
            // mul(M, e_k) is column k of M, mul(e_k, M) row k; a register holds one or the other.
            int count = product.vectorFirst ? product.rows : product.columns;
            // The number of components the product really yields. For mul(e, M) with a float4x3
            // there are 4 unit vectors to try, and each gives a row of 3 components.
            int length = product.vectorFirst ? product.columns : product.rows;
            // The product yields a row when the vector comes first, and a register holds a row
            // when the packing is row-major. When the two agree, the result is register k as it
            // stands; otherwise component i comes from register i at position k.
            bool wholeRegister = product.vectorFirst == packing.rowMajor;
            for (int k = 0; k < count; ++k) {
                SCOPED_TRACE(k);
                float e[4] = {0, 0, 0, 0};
                e[k] = 1;
                // c8 lies beyond the matrix registers c0 to c3, so only the vector changes from
                // draw to draw.
                ASSERT_EQ(D3D_OK, m_device->setPixelShaderConstantF(8, e, 1));
                m_device->clear(0, nullptr, Clear::Target | Clear::ZBuffer, 0, 1.0f, 0);
                drawQuad(-1, 1, 1, -1, 0.5f, ps.get(), vs.get());
                core::Image image = readTarget();
                for (int i = 0; i < 4; ++i) {
                    // For mul(M, e) with a float3x4 and k = 1, column packing expects 5/17, 6/17,
                    // 7/17 from register 1, and row packing 2/17, 6/17, 10/17 from position 1 of
                    // registers 0 to 2. The fourth component is past the length, so the padding 0
                    // is expected.
                    float expected = i >= length ? 0 : wholeRegister ? registers[k][i] : registers[i][k];
                    EXPECT_NEAR(expected * 255, channel(image, 20, 20, i), 1.5f) << "component " << i;
                }
            }
        }
    }
}

// Direct3D 9 HLSL that glslang alone refuses or miscompiles, drawn: each pixel shader writes one
// colour from what the construct gives, with c0..c3 holding (4r + j + 1) / 17 and stage 1 a
// texel of (128, 64, 0, 255).
TEST_F(D3DXLayerShaders, RealHlslConstructsGiveTheirValues)
{
    // The expected colours stay within 0..1, since the target would clamp anything outside. In the
    // flat initialisers the scalars fill the elements in order: with float2 elements, off[1] takes
    // the third and fourth values, 0.75 and 1.0.
    const struct {
        const char* what;
        const char* source;
        float expected[4];
    } cases[] = {
        {"flat array initialiser",
         "static const float2 off[3] = { 0.25, 0.5,\n 0.75, 1.0, 0.125, 0.375 };\n"
         "float4 main() : COLOR0 { return float4(off[1], off[2]); }\n",
         {0.75f, 1.0f, 0.125f, 0.375f}},
        {"flat local array initialiser",
         "float4 main() : COLOR0\n{\n    float2 off[3] = { 0.25, 0.5,\n 0.75, 1.0, 0.125, 0.375 };\n"
         "    return float4(off[1], off[2]);\n}\n",
         {0.75f, 1.0f, 0.125f, 0.375f}},
        {"flat initialiser of one element",
         "static const float2 one[1] = { 0.25, 0.5 };\nfloat4 main() : COLOR0 { return one[0].xyyx; }\n",
         {0.25f, 0.5f, 0.5f, 0.25f}},
        {"array initialiser of constructors",
         "static const float2 off[2] = { float2(0.25, 0.5), float2(0.75, 1.0) };\n"
         "float4 main() : COLOR0 { return float4(off[0], off[1]); }\n",
         {0.25f, 0.5f, 0.75f, 1.0f}},
        {"uniform sampler parameter with a register",
         "float4 main(float2 uv : TEXCOORD0, uniform float2 offset, uniform sampler2D inRTT : register(s1)) : COLOR0\n"
         "{ return tex2D(inRTT, uv) + float4(offset, 0, 0); }\n",
         {128 / 255.f + 1 / 17.f, 64 / 255.f + 2 / 17.f, 0, 1}},
        {"profile-qualified register",
         "float4 A : register(vs, c0) : register(ps, c2);\nfloat4 main() : COLOR0 { return A; }\n",
         {9 / 17.f, 10 / 17.f, 11 / 17.f, 12 / 17.f}},
        {"SV_Target and an effect sampler",
         "texture T;\nsampler2D s = sampler_state { Texture = <T>; };\nfloat4 k : register(c1);\n"
         "float4 main(float2 uv : TEXCOORD0) : SV_Target { return k + tex2D(s, uv) * 0; }\n",
         {5 / 17.f, 6 / 17.f, 7 / 17.f, 8 / 17.f}},
        // Rows of a row_major matrix are its registers.
        {"matrix swizzle", "float4x4 M : register(c0);\nfloat4 main() : COLOR0 { return float4(M._41_12_33, M._24); }\n",
         {13 / 17.f, 2 / 17.f, 11 / 17.f, 8 / 17.f}},
        {"written matrix swizzle",
         "float4x4 M : register(c0);\nfloat4 main() : COLOR0 { float4x4 m = M; m._11_22 = float2(0, 1);"
         " return float4(m._11, m._22, m._12, m._21); }\n",
         {0, 1, 2 / 17.f, 5 / 17.f}},
    };
    // The value names its register and component: A at c2 must read 9/17 to 12/17, while reading
    // c0 instead would give 1/17 to 4/17.
    float registers[4][4];
    for (int r = 0; r < 4; ++r)
        for (int j = 0; j < 4; ++j)
            registers[r][j] = float(4 * r + j + 1) / 17;
    ASSERT_EQ(D3D_OK, m_device->setPixelShaderConstantF(0, &registers[0][0], 4));
    D3DRef<Texture9> texture;
    // A single texel gives the same colour at any coordinate, so the expected values need not
    // consider uv.
    ASSERT_EQ(D3D_OK, m_device->createTexture(1, 1, 1, 0, Format::A8R8G8B8, Pool::Managed, texture.out(), nullptr));
    LockedRect9 locked;
    ASSERT_EQ(D3D_OK, texture->lockRect(0, &locked, nullptr, 0));
    const uint8_t texel[4] = {0, 64, 128, 255}; // B, G, R, A
    std::memcpy(locked.bits, texel, 4);
    ASSERT_EQ(D3D_OK, texture->unlockRect(0));
    // Stage 1 matches the register(s1) of the uniform sampler case. There the red expected is
    // 128/255 + 1/17, about 143 of 255, with the offset read from c0. The effect sampler case
    // multiplies its lookup by 0, so its result rests on k alone.
    ASSERT_EQ(D3D_OK, m_device->setTexture(1, texture.get()));
    D3DRef<VertexShader9> vs(vertexShader(kPassThrough));
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        D3DRef<PixelShader9> ps(pixelShader(k.source));
        ASSERT_TRUE(ps);
        m_device->clear(0, nullptr, Clear::Target | Clear::ZBuffer, 0, 1.0f, 0);
        drawQuad(-1, 1, 1, -1, 0.5f, ps.get(), vs.get());
        core::Image image = readTarget();
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(k.expected[i] * 255, channel(image, 20, 20, i), 1.5f) << "component " << i;
    }
    m_device->setTexture(1, nullptr);
}
