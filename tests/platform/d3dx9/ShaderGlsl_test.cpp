// The GLSL bodies compileShader writes, compiled and linked by the GL driver inside a minimal
// #version 150 program that declares what the compiled-shader format says the module declares;
// pixel shaders are drawn into a 4 x 4 RGBA32F target and probed (label gl).
#include "platform/d3dx9/ShaderCompile.h"
#include "support/gl/GLTest.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace d3dx9_test;

namespace {

// Picks the GLSL sampler type for a module's sampler record. It has to agree with the lookups in
// the body, since GLSL refuses a cube or volume lookup on a sampler2D. Any kind other than Cube
// and Volume is declared as sampler2D.
const char* samplerType(uint32_t kind)
{
    switch (kind) {
    case d3d9::SamplerKind::Cube: return "samplerCube";
    case d3d9::SamplerKind::Volume: return "sampler3D";
    default: return "sampler2D";
    }
}

// The declarations of the format's contract, then the body, then a main around dx9_main: vertex
// inputs from attributes and the clip position from POSITION0; pixel inputs from the vertex
// stage's TEXCOORD0 (the quad's 0..1), VPOS and VFACE from GL, COLOR0 to the target.
std::string wrap(const d3d9::ShaderBlob& blob)
{
    // The stage prefix goes into the names of the constant array and samplers, such as ps_c and
    // ps_s0. The tests look up "ps_c" by that name when they upload registers.
    bool pixel = blob.stage == d3d9::ShaderStage::Pixel;
    const char* p = pixel ? "ps" : "vs";
    std::string text = "#version 150\n";
    // GLSL has no arrays of length zero, so a shader that uses no constants gets no array at all.
    if (blob.registerCount > 0)
        text += std::string("uniform vec4 ") + p + "_c[" + std::to_string(blob.registerCount) + "];\n";
    for (const d3d9::ShaderSamplerRecord& s : blob.samplers)
        text += std::string("uniform ") + samplerType(s.kind) + " " + p + "_s" + std::to_string(s.stage) + ";\n";
    std::string in, out;
    // Each input becomes a plain global that the body reads, and the matching assignment is
    // collected in the string in, which main runs before dx9_main.
    for (const d3d9::ShaderSemanticRecord& s : blob.inputs) {
        std::string name = d3d9::semanticName(s.usage, s.index);
        text += "vec4 dx9_in_" + name + ";\n";
        // gl_FragCoord lies at pixel centres, so the pixel in column 3 reports 3.5 and needs the
        // 0.5 taken off to give VPOS 3. VFACE is spread over all four components as 1 or -1. Every
        // other pixel input receives v_texcoord whatever its usage, so a COLOR0 input reads the
        // quad's coordinates too.
        if (!pixel) {
            text += "in vec4 a_" + name + ";\n";
            in += "    dx9_in_" + name + " = a_" + name + ";\n";
        } else if (s.usage == d3d9::ShaderUsage::VPos) {
            in += "    dx9_in_VPOS = vec4(gl_FragCoord.xy - 0.5, 0.0, 0.0);\n";
        } else if (s.usage == d3d9::ShaderUsage::VFace) {
            in += "    dx9_in_VFACE = vec4(gl_FrontFacing ? 1.0 : -1.0);\n";
        } else {
            in += "    dx9_in_" + name + " = v_texcoord;\n";
        }
    }
    // All declared outputs need a global for the body to compile, but main carries only COLOR0 or
    // POSITION0 on to GL. A module that declares neither for its stage fails to compile here.
    for (const d3d9::ShaderSemanticRecord& s : blob.outputs)
        text += "vec4 dx9_out_" + d3d9::semanticName(s.usage, s.index) + ";\n";
    if (pixel) {
        // v_texcoord must match the output of kQuadVertex in name and type, and o_color is the
        // name linkProgram binds to colour output 0.
        text += "in vec4 v_texcoord;\nout vec4 o_color;\n";
        out = "    o_color = dx9_out_COLOR0;\n";
    } else {
        out = "    gl_Position = dx9_out_POSITION0;\n";
    }
    // GLSL wants names declared before use, so the declarations precede the body, and main comes
    // last because it calls dx9_main.
    return text + blob.body + "void main()\n{\n" + in + "    dx9_main();\n" + out + "}\n";
}

// Returns the shader object even when compilation fails. The failure is recorded with the driver's
// log and the full source, and the link that follows then fails as well, which is how linkProgram
// comes to return 0. The caller deletes the shader.
GLuint compileStage(GLenum type, const std::string& text)
{
    GLuint shader = glCreateShader(type);
    const char* source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[4096] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        ADD_FAILURE() << log << "\n" << text;
    }
    return shader;
}

// One triangle that covers the whole viewport, made from gl_VertexID alone: ids 0, 1 and 2 give
// (-1, -1), (3, -1) and (-1, 3). v_texcoord is 0 to 2 at the corners and so 0 to 1 across the
// visible part. The winding is counter-clockwise, which GL takes as front-facing by default.
const char kQuadVertex[] = "#version 150\n"
                           "out vec4 v_texcoord;\n"
                           "void main()\n"
                           "{\n"
                           "    vec2 p = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1)) * 4.0 - 1.0;\n"
                           "    v_texcoord = vec4(p * 0.5 + 0.5, 0.0, 1.0);\n"
                           "    gl_Position = vec4(p, 0.0, 1.0);\n"
                           "}\n";
// Partner for vertex shaders under test. It reads no varying, so it places no demand on what the
// vertex stage writes.
const char kPlainPixel[] = "#version 150\nout vec4 o_color;\nvoid main() { o_color = vec4(1.0); }\n";

// A linked program of the blob and its partner stage; 0 (with a failure) when GL refuses it.
GLuint linkProgram(const d3d9::ShaderBlob& blob)
{
    bool pixel = blob.stage == d3d9::ShaderStage::Pixel;
    // The blob is wrapped for its own stage, and the other stage gets the fixed source.
    GLuint vertex = compileStage(GL_VERTEX_SHADER, pixel ? kQuadVertex : wrap(blob));
    GLuint fragment = compileStage(GL_FRAGMENT_SHADER, pixel ? wrap(blob) : kPlainPixel);
    GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    // The binding takes effect only at link time, so it has to come before glLinkProgram.
    glBindFragDataLocation(program, 0, "o_color");
    glLinkProgram(program);
    // An attached shader is only marked by glDeleteShader and goes away with the program, so both
    // can be given up here whether or not the link succeeds.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[4096] = {};
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        ADD_FAILURE() << log;
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

// Owns a 4 x 4 float target, its framebuffer and an empty vertex array. SetUp leaves the
// framebuffer bound, and the draws and reads in the tests depend on that binding.
class GlslBody : public testing_support::GLTest {
protected:
    static const int kSize = 4;

    void SetUp() override
    {
        GLTest::SetUp();
        glGenTextures(1, &m_target);
        glBindTexture(GL_TEXTURE_2D, m_target);
        // The default minifying filter expects mipmaps, which this single-level texture does not
        // have.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // A float format keeps values outside 0..1, so results such as -1.5 or 40 read back
        // without clamping or 8-bit rounding.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, kSize, kSize, 0, GL_RGBA, GL_FLOAT, nullptr);
        glGenFramebuffers(1, &m_framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_target, 0);
        ASSERT_EQ(GLenum(GL_FRAMEBUFFER_COMPLETE), glCheckFramebufferStatus(GL_FRAMEBUFFER));
        // Core profile draws need a vertex array bound, even though the triangle has no
        // attributes.
        glGenVertexArrays(1, &m_vertexArray);
    }

    void TearDown() override
    {
        // The GL objects are deleted before the base class tears down. A name still 0 after a
        // SetUp that stopped early is ignored by the glDelete calls.
        glDeleteVertexArrays(1, &m_vertexArray);
        glDeleteFramebuffers(1, &m_framebuffer);
        glDeleteTextures(1, &m_target);
        GLTest::TearDown();
    }

    // Draws the pixel shader over the target with register i = (4i, 4i + 1, 4i + 2, 4i + 3) and
    // returns the pixel at (x, y), row 0 at the bottom.
    std::vector<float> probe(const d3d9::ShaderBlob& blob, int x = 0, int y = 0)
    {
        // A failed link yields an empty vector, so callers check the size before they index the
        // pixel.
        GLuint program = linkProgram(blob);
        if (!program)
            return {};
        glUseProgram(program);
        // Room for at least one register keeps the vector from being empty, though nothing is
        // uploaded when the count is 0.
        std::vector<float> registers(4 * std::max<uint32_t>(blob.registerCount, 1));
        for (size_t i = 0; i < registers.size(); ++i)
            registers[i] = float(i);
        if (blob.registerCount > 0)
            glUniform4fv(glGetUniformLocation(program, "ps_c"), GLsizei(blob.registerCount), registers.data());
        glViewport(0, 0, kSize, kSize);
        glBindVertexArray(m_vertexArray);
        // The target is not cleared first, so a discarded pixel keeps what the caller left there;
        // VposAndClip relies on this.
        glDrawArrays(GL_TRIANGLES, 0, 3);
        std::vector<float> pixel(4);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_FLOAT, pixel.data());
        glUseProgram(0);
        glDeleteProgram(program);
        return pixel;
    }

    GLuint m_target = 0;
    GLuint m_framebuffer = 0;
    GLuint m_vertexArray = 0;
};

// One shader to compile. bones is the value given to the BONES macro, or null to compile without
// macros.
struct Source {
    const char* what;
    std::string text;
    const char* entry;
    const char* profile;
    const char* bones;
};

// Nothing is drawn here: a row passes when its HLSL compiles and the driver accepts and links the
// GLSL made from it.
TEST_F(GlslBody, EveryFixtureCompilesAndLinks)
{
    const Source sources[] = {
        {"layout", fixture("layout.hlsl"), "main", "vs_3_0", nullptr},
        {"explicit", fixture("explicit.hlsl"), "main", "ps_3_0", nullptr},
        {"registers", fixture("registers.hlsl"), "main", "vs_3_0", nullptr},
        {"stencil", fixture("lights.hlsl"), "stencil_vs", "vs_3_0", nullptr},
        {"point", fixture("lights.hlsl"), "point_vs", "vs_3_0", nullptr},
        {"bones 3x4", fixture("bones.hlsl"), "main", "vs_3_0", "1"},
        {"bones 4x3 column major", fixture("bones.hlsl"), "main", "vs_3_0", "2"},
        {"bones 4x3", fixture("bones.hlsl"), "main", "vs_3_0", "3"},
        {"position as an out parameter, psize, tex2Dlod",
         "sampler2D h;\nvoid main(float4 p : POSITION, out float4 o : POSITION, out float s : PSIZE, out float4 c : COLOR0)"
         " { o = p + tex2Dlod(h, float4(p.xy, 0, 0)); s = 2; c = p; }\n", "main", "vs_3_0", nullptr},
        {"position as the return semantic", "float4 main(float4 p : POSITION) : POSITION { return p; }\n", "main",
         "vs_3_0", nullptr},
        {"projected, biased, cube and volume lookups, clip and depth",
         "sampler2D s; samplerCUBE c; sampler3D v;\n"
         "float4 main(float4 t : TEXCOORD0, out float d : DEPTH) : COLOR0\n"
         "{ clip(t.x - 0.5); d = t.z; return tex2Dproj(s, t) + tex2Dbias(s, t) + texCUBE(c, t.xyz) + tex3D(v, t.xyz)"
         " + texCUBEproj(c, t); }\n", "main", "ps_3_0", nullptr},
        {"colour outputs of a struct, vpos and vface",
         "struct O { float4 a : COLOR1; float4 b : COLOR0; };\n"
         "O main(float2 p : VPOS, float f : VFACE) { O o; o.a = p.xyxy; o.b = f; return o; }\n", "main", "ps_3_0",
         nullptr},
        {"common.hlsl", readText(std::string(DELVHOLD_DATA_DIR) + "/shaders/d3d9/common.hlsl") +
                            "float4 main(float4 n : NORMAL, float2 t : TEXCOORD0, float4 c : COLOR0) : POSITION\n"
                            "{ return float4(decodeDirection(n) * decodeHandedness(n), 1) + decodeTexcoord(t).xyxy"
                            " + decodeColor(c); }\n", "main", "vs_3_0", nullptr},
    };
    for (const Source& s : sources) {
        SCOPED_TRACE(s.what);
        // The null pair ends the list. The array lives in the loop body so that it outlasts the
        // compile call that reads it through options.
        d3dx9::Macro macros[] = {{"BONES", s.bones}, {nullptr, nullptr}};
        CompileOptions options;
        if (s.bones)
            options.macros = macros;
        Compiled c = compile(s.text, s.entry, s.profile, options);
        // A compile failure ends the test with this row, while a link failure below is recorded
        // and the loop goes on.
        ASSERT_EQ(d3d9::D3D_OK, c.hr) << c.messages;
        GLuint program = linkProgram(c.blob);
        EXPECT_NE(0u, program);
        // GL ignores program 0, so a failed link needs no check here.
        glDeleteProgram(program);
    }
}

// body is pasted into f(), which returns float4, so a scalar result spreads to all four channels
// and expected repeats it.
struct Row {
    const char* what;
    const char* body;      // the body of float4 f(float4 k, float4 uv), k = c0 (0, 1, 2, 3) + kOffset
    float k[4];            // c1: the case's operands
    float expected[4];
};

// Each row reads its operands from c1, so glslang cannot fold the intrinsic away.
TEST_F(GlslBody, IntrinsicsGiveDirect3DResults)
{
    // The rows aim at cases where GLSL differs or lacks the function. fmod keeps the dividend's
    // sign, so -3.5 by 2 gives -1.5 where GLSL mod gives 0.5. lit raises 0.5 to the 8th, 1/256,
    // and drops the specular term when either dot product is negative. dst gives (1, 2 * 3, 3, 1).
    // D3DCOLORtoUBYTE4 swaps red and blue and scales by 255, so 0.2 in x arrives as 51 in z.
    const Row rows[] = {
        {"lit", "return lit(k.x, k.y, k.z);", {0.5f, 0.5f, 8.0f, 0}, {1, 0.5f, 1.0f / 256, 1}},
        {"lit facing away", "return lit(k.x, k.y, k.z);", {-0.5f, 0.5f, 8.0f, 0}, {1, 0, 0, 1}},
        {"lit n.h below 0", "return lit(k.x, k.y, k.z);", {0.5f, -0.5f, 8.0f, 0}, {1, 0.5f, 0, 1}},
        {"fmod negative", "return float4(fmod(k.x, k.y), fmod(-k.x, k.y), fmod(k.xy, k.yy));", {-3.5f, 2, 0, 0},
         {-1.5f, 1.5f, -1.5f, 0}},
        {"frac", "return frac(k);", {-1.25f, 1.75f, 0, 2}, {0.75f, 0.75f, 0, 0}},
        {"modf", "float i; float f = modf(k.x, i); return float4(f, i, 0, 0);", {-1.25f, 0, 0, 0},
         {-0.25f, -1, 0, 0}},
        {"atan2", "return atan2(k.x, k.y);", {1, -1, 0, 0}, {2.3561945f, 2.3561945f, 2.3561945f, 2.3561945f}},
        {"dst", "return dst(k, k.wzyx);", {1, 2, 3, 4}, {1, 6, 3, 1}},
        {"saturate", "return saturate(k);", {-1, 0.5f, 2, 1}, {0, 0.5f, 1, 1}},
        {"lerp", "return lerp(k.x, k.y, k.z);", {2, 4, 0.25f, 0}, {2.5f, 2.5f, 2.5f, 2.5f}},
        {"smoothstep", "return smoothstep(k.x, k.y, k.z);", {0, 1, 0.25f, 0}, {0.15625f, 0.15625f, 0.15625f, 0.15625f}},
        {"determinant", "return float4(determinant(float2x2(k)), determinant(float3x3(k.x, 0, 0, 0, k.y, 0, 0, 0, k.w)), 0, 0);",
         {1, 2, 3, 4}, {-2, 8, 0, 0}},
        {"D3DCOLORtoUBYTE4", "return D3DCOLORtoUBYTE4(k);", {0.2f, 0.4f, 0.6f, 1.0f}, {153, 102, 51, 255}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string source = std::string("float4 k : register(c1);\nfloat4 f()\n{\n    ") + r.body +
                             "\n}\nfloat4 main() : COLOR0 { return f(); }\n";
        Compiled c = compile(source, "main", "ps_3_0");
        ASSERT_EQ(d3d9::D3D_OK, c.hr) << c.messages;
        // Registers hold 4i.. by default; the row's operands replace c1.
        GLuint program = linkProgram(c.blob);
        ASSERT_NE(0u, program);
        glUseProgram(program);
        // c0 is zero and c1 carries the operands. probe cannot serve here because it uploads its
        // own ramp of values.
        float registers[8] = {0, 0, 0, 0, r.k[0], r.k[1], r.k[2], r.k[3]};
        glUniform4fv(glGetUniformLocation(program, "ps_c"), 2, registers);
        glViewport(0, 0, kSize, kSize);
        glBindVertexArray(m_vertexArray);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        float pixel[4] = {};
        glReadPixels(1, 1, 1, 1, GL_RGBA, GL_FLOAT, pixel);
        glUseProgram(0);
        glDeleteProgram(program);
        // The tolerance is 1e-4 up to magnitude 1 and relative above it, so 255 may be off by
        // 0.0255.
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(r.expected[i], pixel[i], 1e-4f * std::max(1.0f, std::fabs(r.expected[i]))) << i;
    }
}

// Register i holds (4i .. 4i + 3); each constant kind reads back what its layout says.
TEST_F(GlslBody, RegistersReadBackThroughEveryConstantKind)
{
    // Expected values follow from the register number. m[1] of a row-major matrix at c4 is c5, 20
    // to 23; column-major takes the y of c4 to c7, 17, 21, 25, 29. A scalar array spends a
    // register per element, so a[2] at c8 reads c10.x, 40. Each float3x4 takes three registers, so
    // b[1][2] from c1 is c6. With e in c0, f lands in c1 and adds 4.
    struct Case {
        const char* what;
        const char* declaration;
        const char* expression;
        float expected[4];
    } cases[] = {
        {"scalar", "float a : register(c2);", "a", {8, 8, 8, 8}},
        {"vector", "float3 a : register(c3);", "float4(a, 0)", {12, 13, 14, 0}},
        {"row-major matrix row", "float4x4 m : register(c4);", "m[1]", {20, 21, 22, 23}},
        {"column-major matrix row", "column_major float4x4 m : register(c4);", "m[1]", {17, 21, 25, 29}},
        {"scalar array", "float a[3] : register(c8);", "a[2]", {40, 40, 40, 40}},
        {"matrix array", "float3x4 b[2] : register(c1);", "b[1][2]", {24, 25, 26, 27}},
        {"packed after an explicit one", "float4 e : register(c0); float f;", "e + f", {4, 5, 6, 7}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::string source = std::string(k.declaration) + "\nfloat4 main() : COLOR0 { return " + k.expression + "; }\n";
        Compiled c = compile(source, "main", "ps_3_0");
        ASSERT_EQ(d3d9::D3D_OK, c.hr) << c.messages;
        std::vector<float> pixel = probe(c.blob);
        ASSERT_EQ(4u, pixel.size());
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(k.expected[i], pixel[i]) << i;
    }
}

TEST_F(GlslBody, VposAndClip)
{
    // clip discards where its argument is negative, so columns 0 and 1 are dropped (0 - 1.5 and 1
    // - 1.5) and columns 2 and 3 are drawn.
    Compiled c = compile("float4 main(float2 p : VPOS) : COLOR0 { clip(p.x - 1.5); return float4(p, 1, 1); }\n",
                         "main", "ps_3_0");
    ASSERT_EQ(d3d9::D3D_OK, c.hr) << c.messages;
    // The clear has to come before probe draws. 0.5 is exact in float and differs from all the
    // shader can write, so an untouched pixel is recognisable.
    glClearColor(0.5f, 0.5f, 0.5f, 0.5f);
    glClear(GL_COLOR_BUFFER_BIT);
    std::vector<float> kept = probe(c.blob, 3, 2);
    EXPECT_EQ((std::vector<float>{3, 2, 1, 1}), kept);
    // The target keeps its image after probe returns, so the discarded pixel is read without a
    // second draw.
    std::vector<float> discarded(4);
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    glReadPixels(1, 2, 1, 1, GL_RGBA, GL_FLOAT, discarded.data());
    EXPECT_EQ((std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f}), discarded);
}

} // namespace
