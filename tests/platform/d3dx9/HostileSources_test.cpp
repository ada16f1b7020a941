// Sources that crashed, hung or ate memory in glslang or SPIRV-Tools: each ends in a compile
// error that names the file and line (or compiles, where the construct is valid) within a few
// seconds and without growing the process by more than a bounded amount.
#include "platform/d3dx9/D3DX9.h"
#include "platform/d3dx9/ShaderCompile.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <map>

using namespace d3dx9_test;

namespace {

// The count must not be negative: the cast to size_t would turn -1 into a huge reservation, which
// throws for any text that is not empty.
std::string repeat(const std::string& text, int times)
{
    std::string out;
    // One reservation up front, so the largest sources, 900000 copies of a text, are built without
    // regrowing the string.
    out.reserve(text.size() * size_t(times));
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// Returns the process's high-water mark, which never falls. The difference between two calls is
// therefore how far the peak rose in between, and work that stays under an earlier peak shows as
// 0. The division takes ru_maxrss as kilobytes, the unit Linux uses.
long peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// A case's first message line, or none (nullptr) when the source compiles.
struct Message {
    // The constructors are implicit so that a Case can be written with a literal, a built string
    // or nullptr in the last place. A literal nullptr lands here and leaves expected false.
    Message(std::nullptr_t) {}
    // The tables in cases() hold their messages as const char*, so a null there reaches this
    // constructor and not the one above. It must mean the same: the source compiles.
    Message(const char* line) : text(line ? line : ""), expected(line != nullptr) {}
    // For messages put together at run time, such as those with a computed line number.
    Message(std::string line) : text(std::move(line)), expected(true) {}
    std::string text;
    // Kept apart from the text so that a wanted but empty message is not taken for a source that
    // should compile.
    bool expected = false;
};

// One source and what compiling it must give. The pointers what and profile are not copies and are
// read after cases() has returned, so they must point at string literals, as those taken from the
// tables there do.
struct Case {
    const char* what;
    std::string source;
    const char* profile;
    // Include name to file text. The name is the one written in the #include and the one an error
    // inside that file is expected to show.
    std::map<std::string, std::string> includes;
    // Compared whole with the first line of the compiler's messages, so the text has to end in a
    // newline.
    Message message;
};

// Each macro names the one before it twice, so Mn expands to 2^n copies of first: M30 is about a
// billion tokens from 31 short lines. The text takes count + 1 lines, which puts a use on the next
// line at count + 2, such as 33 for a count of 31.
std::string doublingMacros(int count, const char* first)
{
    std::string text = std::string("#define M0 ") + first + "\n";
    for (int i = 1; i <= count; ++i)
        text += "#define M" + std::to_string(i) + " M" + std::to_string(i - 1) + " M" + std::to_string(i - 1) + "\n";
    return text;
}

// The smallest valid pixel shader, added to a source so that the construct under test is the only
// thing wrong with it. It is one line and usually comes last, so it does not shift the line
// numbers before it.
const char kPixelMain[] = "float4 main() : COLOR0 { return 1; }\n";

// The lines a text ends, by the line ends glslang counts once the text is plain.
int linesIn(const std::string& text)
{
    // A \r\n pair counts once, at its \n, because a \r followed by \n is passed over. A lone \r
    // counts, also as the last character. So "a\r\nb\rc\n" gives 3.
    int lines = 0;
    for (size_t i = 0; i < text.size(); ++i)
        lines += text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
    return lines;
}

// The forms in which the pre-check once read another text than glslang, each hiding a payload
// from the one and not the other.
struct Bypass {
    const char* what;
    // Put directly before and after the payload. Where before opens a condition, after closes it.
    std::string before, after;
    bool crOnly = false; // the payload's lines end in a lone \r
};

std::vector<Bypass> bypasses()
{
    // In every row the payload is live text, so its error must appear. A reader that misses a
    // splice gets the opposite answer: "#if 0 \" followed by "|| 1" is true as one joined line and
    // false if read up to the line end, and "#if 0" after a spliced comment belongs to the
    // comment.
    return {
        {"CR-only line ends", "// note\r", "", true},
        {"#if __LINE__", "#if __LINE__\n", "#endif\n"},
        {"#if __VERSION__", "#if __VERSION__\n", "#endif\n"},
        {"defined from a macro", "#define D defined(D)\n#if D\n", "#endif\n"},
        {"a splice in an #if expression", "#if 0 \\\n|| 1\n", "#endif\n"},
        {"a splice in a name", "#define ONE 1\n#if ON\\\nE\n", "#endif\n"},
        {"a splice in a directive name", "#def\\\nine HIDE\n#ifdef HIDE\n", "#endif\n"},
        {"a // comment ending in a splice", "// note \\\n#if 0\n", "#endif\n"},
    };
}

// The message is a function and not a string because its wording can name a line of the whole
// source, which depends on how much text a Bypass puts in front. The lambdas capture nothing,
// which is what lets them convert to a plain function pointer.
struct Payload {
    const char* what;
    std::string text;
    int line;                                // of the error, in the payload
    std::string (*message)(int firstLine);   // the error after "a.hlsl(line): error: "
};

std::vector<Payload> payloads()
{
    return {
        {"a name declared twice", "sampler g_tex;\nfloat g_tex;\n", 2,
         [](int first) { return "redefinition of g_tex (first declared at a.hlsl(" + std::to_string(first) + "))"; }},
        {"5000 nested parentheses", "static const float k = " + repeat("(", 5000) + "1.0" + repeat(")", 5000) + ";\n", 1,
         [](int) { return std::string("brackets nested deeper than 256 levels"); }},
        {"a doubling macro bomb", doublingMacros(30, "x") + "static const float k = M30;\n", 32,
         [](int) { return std::string("macro expansion exceeds 2097152 tokens"); }},
    };
}

std::vector<Case> cases()
{
    // The whole table is built before the first case is compiled. The memory for the sources is
    // thus already in the peak that the test takes as its starting point.
    std::vector<Case> all;
    // Matrix swizzles of every width, both packings and stages: the right components or an error.
    const char* swizzles[] = {"float4(View._41_42_43, 0)", "float4(View._m30_m31_m32, 0)", "View._11_22.xyxy",
                              "View._12_21_34_43", "View._41_42_43_44", "float4(View._11_22_33 * 2, 1)",
                              "View._14.xxxx"};
    // Each expression must be four components wide, since both shaders return it as a float4, with
    // p added in the vertex shader.
    for (const char* s : swizzles) {
        all.push_back({"vs swizzle", std::string("float4x4 View; float4 main(float4 p : POSITION) : POSITION {"
                                                 " return p + ") + s + "; }\n",
                       "vs_2_0", {}, nullptr});
        all.push_back({"ps swizzle", std::string("column_major float4x4 View; float4 main() : COLOR0 { return ") + s +
                                         "; }\n",
                       "ps_2_0", {}, nullptr});
    }
    // Here the swizzle is the target of an assignment and picks elements from two different rows,
    // where the ones above are only read.
    all.push_back({"written matrix swizzle",
                   "float4 main() : COLOR0 { float4x4 m = 0; m._11_22 = float2(1, 2); return m[0]; }\n", "ps_3_0",
                   {}, nullptr});
    all.push_back({"noise", "float4 main(float2 t : TEXCOORD0) : COLOR0 {\n return noise(t); }\n", "ps_3_0", {},
                   "a.hlsl(2): error: noise: only texture shaders may call noise\n"});
    all.push_back({"one name declared twice", "sampler g_tex;\nfloat g_tex;\n" + std::string(kPixelMain), "ps_3_0", {},
                   "a.hlsl(2): error: redefinition of g_tex (first declared at a.hlsl(1))\n"});
    all.push_back({"5000 parentheses",
                   "static const float k = " + repeat("(", 5000) + "1.0" + repeat(")", 5000) + ";\n" + kPixelMain,
                   "ps_3_0", {}, "a.hlsl(1): error: brackets nested deeper than 256 levels\n"});
    all.push_back({"100000 braces", "float4 main() : COLOR0\n" + repeat("{", 100000) + repeat("}", 100000), "ps_3_0",
                   {}, "a.hlsl(2): error: brackets nested deeper than 256 levels\n"});
    all.push_back({"a file that includes itself twice after a comment", "#include \"self.hlsl\"\n" + std::string(kPixelMain),
                   "ps_3_0", {{"self.hlsl", "// again\n#include \"self.hlsl\"\n// and again\n#include \"self.hlsl\"\n"}},
                   "self.hlsl(2): error: recursive include self.hlsl\n"});
    all.push_back({"a file that includes itself twice after a define", "#include \"self.hlsl\"\n" + std::string(kPixelMain),
                   "ps_3_0", {{"self.hlsl", "#define X\n#include \"self.hlsl\"\n#include \"self.hlsl\"\n"}},
                   "self.hlsl(2): error: recursive include self.hlsl\n"});
    {
        // f0 to f19, where f19 is an empty leaf. Fully expanded, f0 is read once, f1 twice and f19
        // 2^19 times, about a million reads in all at a depth of only 20, so a limit on depth
        // alone would not stop it.
        std::map<std::string, std::string> chain;
        for (int i = 0; i < 20; ++i) {
            std::string next = "f" + std::to_string(i + 1) + ".hlsl";
            chain["f" + std::to_string(i) + ".hlsl"] =
                i < 19 ? "#include \"" + next + "\"\n#include \"" + next + "\"\n" : "// leaf\n";
        }
        // The files are read depth first. The first 20 includes go straight down to f19, and the
        // 257th falls on the second line of one of the f18 reads, which is the line the error
        // names.
        all.push_back({"20 files each including the next twice", "#include \"f0.hlsl\"\n" + std::string(kPixelMain),
                       "ps_3_0", chain, "f18.hlsl(2): error: more than 256 includes\n"});
    }
    all.push_back({"31 doubling defines", doublingMacros(31, "x") + "float4 main() : COLOR0 { float x = 1; return M31; }\n",
                   "ps_3_0", {}, "a.hlsl(33): error: macro expansion exceeds 2097152 tokens\n"});
    all.push_back({"a macro applied 50000 deep",
                   "#define F(x) (x + 1)\nstatic const float k = " + repeat("F(", 50000) + "1" + repeat(")", 50000) +
                       ";\n" + kPixelMain,
                   "ps_3_0", {}, "a.hlsl(2): error: brackets nested deeper than 256 levels\n"});
    all.push_back({"a bomb at the top of an include", "#include \"common.hlsl\"\n" + std::string(kPixelMain), "ps_3_0",
                   {{"common.hlsl", doublingMacros(31, "1.0") + "static const float k = M31;\n"}},
                   "common.hlsl(33): error: macro expansion exceeds 2097152 tokens\n"});
    {
        std::string lines;
        for (int i = 0; i < 100000; ++i)
            lines += "static const float k" + std::to_string(i) + " = " + std::to_string(i) + ".0;\n";
        all.push_back({"100000 constants", lines + kPixelMain, "ps_3_0", {},
                       "a.hlsl(8193): error: more than 8192 statements\n"});
    }
    all.push_back({"an array of 2^31 - 1 registers", "float4 g_a[2147483647];\nfloat4 main() : COLOR0 { return g_a[3]; }\n",
                   "ps_3_0", {}, "a.hlsl(1): error: constant g_a needs 2147483647 registers, ps_3_0 allows 224\n"});
    all.push_back({"sixteen of them", repeat("float4 g_a", 1) + "0[2147483647];\n" +
                                          [] {
                                              std::string more;
                                              // Starts at 1 because g_a0 is written out ahead of
                                              // the lambda's text.
                                              for (int i = 1; i < 16; ++i)
                                                  more += "float4 g_a" + std::to_string(i) + "[2147483647];\n";
                                              return more;
                                          }() +
                                          "float4 main() : COLOR0 { return g_a0[1] + g_a15[2]; }\n",
                   "vs_3_0", {}, "a.hlsl(1): error: constant g_a0 needs 2147483647 registers, vs_3_0 allows 256\n"});
    // A float4x4 takes 4 registers, and 4 * 1073741824 is 2^32, which is 0 in 32 bits. The message
    // must show 4294967296, so the product has to be formed in a wider type before it is compared
    // with the limit.
    all.push_back({"a register count that wraps",
                   "float4 g_invTexRes;\nfloat4x4 g_m[1073741824];\nfloat4 main(float i : TEXCOORD0) : COLOR0 {"
                   " return g_m[i][0] + g_invTexRes; }\n",
                   "ps_3_0", {}, "a.hlsl(2): error: constant g_m needs 4294967296 registers, ps_3_0 allows 224\n"});
    // Found by the fuzz target: null reads in glslang's parser.
    all.push_back({"a redefinition the source ends in", "float g_rectRadius;float4 g_rectRadius", "ps_3_0", {},
                   "a.hlsl(1): error: redefinition of g_rectRadius (first declared at a.hlsl(1))\n"});
    // The wording differs from that for two variables: it says that the earlier name is a struct
    // and where it stands.
    all.push_back({"a global named after a struct", "struct S { float x; };\nfloat S;\n" + std::string(kPixelMain),
                   "ps_3_0", {}, "a.hlsl(2): error: redefinition of S (a struct at a.hlsl(1))\n"});
    // The second line is no valid declaration, yet the expected error is the reuse of g within it
    // and not a syntax error.
    all.push_back({"a global's name inside a malformed declaration", "float g;\nvoid a c g d\n", "ps_3_0", {},
                   "a.hlsl(2): error: redefinition of g (first declared at a.hlsl(1))\n"});
    all.push_back({"a name after a name", "float4 g\nt;float g", "ps_3_0", {},
                   "a.hlsl(2): error: redefinition of g (first declared at a.hlsl(2))\n"});
    all.push_back({"an array size left open", std::string(kPixelMain) + "static const float k[2", "ps_3_0", {},
                   "a.hlsl(2): error: '[' is never closed\n"});
    all.push_back({"a brace inside an array size", "static const int x[t w(f) {;}];\n" + std::string(kPixelMain),
                   "ps_3_0", {}, "a.hlsl(1): error: '{' inside '['\n"});
    all.push_back({"an unnamed array parameter", "float4 main(float2 [3]) : COLOR0 { return 1; }\n", "ps_3_0", {},
                   "a.hlsl(1): error: an array parameter needs a name\n"});
    all.push_back({"an unnamed parameter with a semantic", "float4 main(float : TEXCOORD0) : COLOR0 { return 1; }\n",
                   "ps_3_0", {}, "a.hlsl(1): error: a parameter with a semantic needs a name\n"});
    all.push_back({"an unnamed parameter of the entry point", "float4 main(float a, float) : COLOR0 { return 1; }\n",
                   "ps_3_0", {}, "a.hlsl(1): error: a parameter of the entry point needs a name\n"});
    all.push_back({"mismatched brackets", "float4 main(float2 a[3) : COLOR0 { return 1; }\n", "ps_3_0", {},
                   "a.hlsl(1): error: ')' does not close '['\n"});
    // The names zz and f are declared nowhere and s is a sampler, but the expected error is about
    // the operator each time. The check for ++ and -- therefore has to come before names and types
    // are looked up.
    for (const char* body : {"return a * zz--;", "return f(zz++);", "return zz++ * a;", "return a * (s--);"})
        all.push_back({"x++ as a value", std::string("sampler2D s;\nfloat4 main() : COLOR0 { float a = 1;\n") + body +
                                             " }\n",
                       "ps_3_0", {},
                       "a.hlsl(3): error: ++ and -- after an operand are supported only alone or on the right of '='\n"});
    // glslang shortens mul's mismatched argument and reads a null node where the result would
    // have one row or column, or where an argument is an array.
    const char* const inner = "a.hlsl(7): error: mul of a 2x2 matrix and a 1-component vector: the inner sizes differ\n";
    const std::pair<const char*, const char*> muls[] = {
        {"mul(m, g_s[1])", inner},
        {"mul(m, (float1)p.x)", inner},
        {"mul(m, q)", inner},
        {"mul(m, t)", inner},
        {"mul(m, s.a)", inner},
        {"mul(m, one(p.x))", inner},
        {"mul(float1x1(q), m)[0]", "a.hlsl(7): error: mul of a 1x1 matrix and a 2x2 matrix: the inner sizes differ\n"},
        {"mul(p, float3x1(1, 2, 3)).xx",
         "a.hlsl(7): error: mul of a 2-component vector and a 3x1 matrix: the inner sizes differ\n"},
        {"mul(m, g_s)", "a.hlsl(7): error: mul of an array\n"},
        {"mul(m, abs(q))", "a.hlsl(7): error: mul of a value that may have one component, row or column: the compiler "
                           "checks its sizes only on a name, an element, a member, a call, a constructor or a cast\n"},
        {"mul(q.xx, m)", nullptr},
        {"mul(m, float2(q, t)) + mul(-p, m)", nullptr},
    };
    // The call serves as the case's label as well as a part of its source.
    for (const auto& [call, message] : muls)
        all.push_back({call,
                       std::string("float1 g_s[4];\nstruct S { float1 a; };\ntypedef float1 F1;\n"
                                   "float1 one(float x) { return x; }\nfloat4 main(float2 p : TEXCOORD0) : COLOR0 {\n"
                                   " float2x2 m = float2x2(p.x, 0, 0, p.y); vector<float, 1> q = p.x; F1 t = p.y; S s;"
                                   " s.a = p.x;\n float2 v = ") +
                           call + ";\n return float4(v, g_s[0], 1); }\n",
                       "ps_3_0", {}, message});
    // glslang recurses once per operator and per nested statement: stack overflows past a few
    // thousand.
    const std::string prelude = "float4 main(float2 p : TEXCOORD0) : COLOR0 {\n float a = p.x, v = 0;\n";
    all.push_back({"20000 operators in one statement", prelude + " v = a" + repeat(" + a", 20000) + ";\n return v; }\n",
                   "ps_3_0", {}, "a.hlsl(3): error: more than 1024 operators in one statement\n"});
    all.push_back({"3000 nested ifs", prelude + repeat(" if (a > 0)\n", 3000) + " v = 1;\n return v; }\n", "ps_3_0",
                   {}, "a.hlsl(131): error: statements nested deeper than 128 levels\n"});
    all.push_back({"an else-if chain of 3000", prelude + " if (a > 0) { v = 1; }\n" +
                                                  repeat(" else if (a > 1) { v = 2; }\n", 3000) + " return v; }\n",
                   "ps_3_0", {}, "a.hlsl(131): error: statements nested deeper than 128 levels\n"});
    // Long but not deep: commas between initialisers do not count as operators and ifs in a row do
    // not count as nested. The source must pass those checks and fail only on its slots, an error
    // about the whole code that carries no line.
    all.push_back({"2000 initialisers and 500 ifs in a row",
                   "static const float k[2000] = {" + repeat("1.0, ", 1999) + "1.0};\n" + prelude +
                       repeat(" if (a > 0) v += k[a];\n", 500) + " return v; }\n",
                   "ps_3_0", {}, "a.hlsl: error: the code takes 2999 instruction slots, ps_3_0 allows 512\n"}); // k[a] a mov each
    // The slot count follows each constant loop's counter, within a budget for them all.
    {
        // Each loop has its own counter name. A loop's trips are counted up to 65536 and the body
        // takes one slot, so the expected total is 600 * 65536 = 39321600.
        std::string loops;
        for (int i = 0; i < 600; ++i)
            loops += " for (int i" + std::to_string(i) + " = 0; i" + std::to_string(i) + " < 1000000000; ++i" +
                     std::to_string(i) + ") v = v * a + a;\n";
        all.push_back({"600 loops of a billion trips", prelude + loops + " return v; }\n", "ps_3_0", {},
                       "a.hlsl: error: the code takes 39321600 instruction slots, ps_3_0 allows 512\n"});
    }
    // Every bypass around every payload: the pre-check reads the text glslang gets.
    for (const Bypass& b : bypasses())
        for (const Payload& p : payloads()) {
            // A copy, because the line ends may be changed for this bypass while the Payload stays
            // as it is.
            std::string payload = p.text;
            if (b.crOnly)
                for (char& c : payload)
                    c = c == '\n' ? '\r' : c;
            // The line on which the payload begins in the whole source. Spliced lines still count
            // one by one: "#define ONE 1", "#if ON\" and "E" are 3 lines, so first is 4.
            int first = linesIn(b.before) + 1;
            all.push_back({b.what, b.before + payload + b.after + kPixelMain, "ps_3_0", {},
                           "a.hlsl(" + std::to_string(first - 1 + p.line) + "): error: " + p.message(first) + "\n"});
        }
    // A file of #pragma once included again after a #define: neither side reads it twice.
    for (const Payload& p : payloads())
        all.push_back({"#pragma once", "#include \"once.hlsl\"\n#include \"once.hlsl\"\n" + std::string(kPixelMain),
                       "ps_3_0", {{"once.hlsl", "#pragma once\n#ifdef TWICE\n" + p.text + "#endif\n#define TWICE\n"}},
                       nullptr});
    // The work of every #if and every macro argument, used or not, counts against one budget.
    {
        // T18 becomes 2^18 ones joined by plus signs.
        std::string terms = "#define T0 1\n";
        for (int i = 1; i <= 18; ++i)
            terms += "#define T" + std::to_string(i) + " T" + std::to_string(i - 1) + "+T" + std::to_string(i - 1) + "\n";
        all.push_back({"400 #if over a macro of 2^18 terms", terms + repeat("#if T18\n#endif\n", 400) + kPixelMain,
                       "ps_3_0", {}, "a.hlsl(22): error: macro expansion exceeds 2097152 tokens\n"});
        // E drops its argument, so each constant ends up as 0 however long the argument was. H20
        // stands for 2^20 copies of x.
        std::string calls = "#define E(x) 0\n#define H0 x\n";
        for (int i = 1; i <= 20; ++i)
            calls += "#define H" + std::to_string(i) + " H" + std::to_string(i - 1) + " H" + std::to_string(i - 1) + "\n";
        for (int i = 0; i < 50; ++i)
            calls += "static const float k" + std::to_string(i) + " = E(H20);\n";
        all.push_back({"an unused argument of 2^20 tokens 50 times", calls + kPixelMain, "ps_3_0", {},
                       "a.hlsl(23): error: macro expansion exceeds 2097152 tokens\n"});
        // The rescan reads on into the file: G(G(...)) doubles at each level through F.
        all.push_back({"a doubling macro reached through a name", "#define F(x) x x\n#define G F\nstatic const float k = " +
                                                                      repeat("G(", 30) + "1" + repeat(")", 30) + ";\n" +
                                                                      kPixelMain,
                       "ps_3_0", {}, "a.hlsl(3): error: macro expansion exceeds 2097152 tokens\n"});
    }
    // The allowed counterpart of the errors above: ++ in a for header, on the right of '=' and --
    // as a statement of its own.
    all.push_back({"x++ alone and on the right of '='",
                   "float4 main() : COLOR0 { float a = 1, b = 0; for (int i = 0; i < 2; i++) b = a++; a--;"
                   " return a + b; }\n",
                   "ps_3_0", {}, nullptr});
    // Sizes past four: glslang builds the type (its size fields are four bits) and fails later
    // without a line, or not at all for an unused local.
    const std::pair<const char*, const char*> sizes[] = {
        {"vector<float, 5> v;", "a.hlsl(3): error: vector size 5 out of range 1-4\n"},
        {"vector<float, 0x10> v;", "a.hlsl(3): error: vector size 0x10 out of range 1-4\n"},
        {"vector<float, 0> v;", "a.hlsl(3): error: vector size 0 out of range 1-4\n"},
        {"matrix<float, 5, 5> v;", "a.hlsl(3): error: matrix size 5x5 out of range 1-4\n"},
        {"matrix<float, 1, 5> v;", "a.hlsl(3): error: matrix size 1x5 out of range 1-4\n"},
        {"matrix<half, 99999999999999999999, 2> v;",
         "a.hlsl(3): error: matrix size 99999999999999999999x2 out of range 1-4\n"},
        {"vector<float, 4> v = 1; matrix<float, 2, 4> w = 1;", nullptr},
    };
    // Each declaration is tried as a local variable and as a global one, and both must give the
    // same message.
    for (const auto& [declaration, message] : sizes) {
        all.push_back({declaration, std::string("float4 main() : COLOR0\n{\n    ") + declaration + "\n    return 1;\n}\n",
                       "ps_3_0", {}, message});
        all.push_back({declaration, std::string("\n\n") + declaration + "\n" + kPixelMain, "ps_3_0", {}, message});
    }
    // Null reads in glslang's parser: a label outside a switch, a label that is no constant, and
    // ?: of a struct, a sampler or void against a value, used as a value.
    const std::string body = "static const int K = 2;\nstruct S { float4 c; };\nsampler2D t;\nvoid nothing() {}\n"
                             "float4x4 g_m; float2x2 m2; float4 g_a[2]; float2 g_b[2];\n"
                             "float4 id(float4 x) { return x; }\nfloat4 main(float2 uv : TEXCOORD0) : COLOR0\n{\n"
                             " int i = int(uv.x); float r = 0; S s; s.c = 1; float4 v = 1; bool b = uv.x > 0;\n";
    const std::pair<const char*, const char*> statements[] = {
        {"case 1: return 0;", "a.hlsl(10): error: case outside a switch\n"},
        {"default: return 0;", "a.hlsl(10): error: default outside a switch\n"},
        {"if (b) { default: r = 1; }", "a.hlsl(10): error: default outside a switch\n"},
        {"switch (i) { case 0: break; }\n case 1: r = 1;", "a.hlsl(11): error: case outside a switch\n"},
        {"switch (i) { case i: break; }", "a.hlsl(10): error: case label i is not a constant: use a literal or a "
                                          "static const\n"},
        {"switch (i) { case uv.x: break; }", "a.hlsl(10): error: case label uv is not a constant: use a literal or a "
                                             "static const\n"},
        {"const int k = i; switch (i) { case k: break; }", "a.hlsl(10): error: case label k is not a constant: use a "
                                                            "literal or a static const\n"},
        {"const int k = K * 2, l = int(3); switch (i) { case K: { case -1: r = 1; } break; case (K + 1) * 2: case k:"
         " case l: default: r = 2; }",
         nullptr},
        {"return b ? s : v;", "a.hlsl(10): error: ?: of a struct and another type, used as a value\n"},
        {"return b ? v : s;", "a.hlsl(10): error: ?: of a struct and another type, used as a value\n"},
        {"return id(b ? s : v);", "a.hlsl(10): error: ?: of a struct and another type, used as a value\n"},
        {"return (b ? s : v).c;", "a.hlsl(10): error: ?: of a struct and another type, used as a value\n"},
        {"return v + (b ? s : v);", "a.hlsl(10): error: ?: of a struct and another type, used as a value\n"},
        {"return b ? t : v;", "a.hlsl(10): error: ?: of a sampler and another type, used as a value\n"},
        {"return b ? nothing() : v;", "a.hlsl(10): error: ?: of void and another type, used as a value\n"},
        {"return b ? v : b ? 1 : nothing();", "a.hlsl(10): error: ?: of void and another type, used as a value\n"},
        {"return b ? g_m : v;", "a.hlsl(10): error: ?: of a 4x4 matrix and a 4-component vector, used as a value\n"},
        {"return id(b ? v : g_m);", "a.hlsl(10): error: ?: of a 4x4 matrix and a 4-component vector, used as a value\n"},
        {"return b ? g_a : v;", "a.hlsl(10): error: ?: of an array and another type, used as a value\n"},
        {"return (b ? g_a : g_b)[0];", "a.hlsl(10): error: ?: of an array and another type, used as a value\n"},
        {"return v ? 1 : uv;", "a.hlsl(10): error: ?: of a 4-component vector condition and a 2-component vector, used "
                               "as a value\n"},
        {"return (v ? g_m : g_m)[0];", "a.hlsl(10): error: ?: of a 4-component vector condition and a 4x4 matrix, used "
                                       "as a value\n"},
        {"return (g_m ? 2.5 : v);", "a.hlsl(10): error: ?: of a 4x4 matrix condition, used as a value\n"},
        {"return (m2 ? m2 : 0)[1].xyxy;", "a.hlsl(10): error: ?: of a 2x2 matrix condition, used as a value\n"},
        {"return b ? 1 : zzz;", "a.hlsl(10): error: ?: of an undeclared name zzz, used as a value\n"},
        {"return (v.xy ? uv : v.zw).xyxy + (b ? true : false) + (b ? K : i);", nullptr},
        {"return (b ? s : s).c + tex2D(b ? t : t, uv) + (b ? v : 1) + id(b ? v.x : 0) + (b ? m2 : v);",
         nullptr},
    };
    // The closing return gives the statements that do not return a value themselves a valid end.
    for (const auto& [statement, message] : statements)
        all.push_back({statement, body + " " + statement + "\n return r; }\n", "ps_3_0", {}, message});
    // The pre-check's own work: every recursion of it is bounded, and every step of it, however
    // small the source that asks for it, counts against the source's one budget.
    const std::string entries = "float4 vs(float4 p : POSITION) : POSITION { return p; }\n" + std::string(kPixelMain);
    // Lacks the file and line, which each case puts in front because the #if is not on the same
    // line in all of them.
    const char* const deep = "error: expression nested deeper than 256 levels\n";
    // No line nests deeply as written: A holds 500 "1?" and B holds 400 A, which makes 200000
    // levels only once expanded. The ':' parts are missing, but the depth must be reported before
    // that matters.
    all.push_back({"?: 200000 deep through two macros",
                   "#define A " + repeat("1?", 500) + "\n#define B " + repeat("A ", 400) + "\n#if B 1\n#endif\n" +
                       entries,
                   "ps_3_0", {}, std::string("a.hlsl(3): ") + deep});
    all.push_back({"?: 200000 deep in one #if", "#if " + repeat("1?", 200000) + "1\n#endif\n" + entries, "ps_3_0", {},
                   std::string("a.hlsl(1): ") + deep});
    // Here the nesting is in the last arm: each "0?0:" leaves the rest of the line as its else
    // part, so a parser that recurses there goes 100000 deep.
    all.push_back({"an #if of 100000 else arms", "#if " + repeat("0?0:", 100000) + "1\n#endif\n" + entries, "ps_3_0",
                   {}, std::string("a.hlsl(1): ") + deep});
    // 250 brackets and 250 signs are each below the limit of 256, but together they reach over
    // 62000 levels. Brackets and signs must share one depth count for this to be caught.
    all.push_back({"an #if of 250 brackets of 250 signs",
                   "#if " + repeat("(" + repeat("- ", 250), 250) + "1" + repeat(")", 250) + "\n#endif\n" + entries,
                   "ps_3_0", {}, std::string("a.hlsl(1): ") + deep});
    // Defines M with p0, p1 and so on, and a body that names only the last parameter, the one a
    // search from the front finds last. Each #if then calls M without arguments. There must be at
    // least one parameter, since the body uses number parameters - 1.
    auto wideMacro = [&entries](int parameters, int uses, int lines) {
        std::string text = "#define M(";
        for (int i = 0; i < parameters; ++i)
            text += (i ? ",p" : "p") + std::to_string(i);
        text += ") " + repeat("p" + std::to_string(parameters - 1) + " ", uses) + "\n";
        return text + repeat("#if M()\n#endif\n", lines) + entries;
    };
    const char* const wide = "a.hlsl(1): error: macro M has more than 256 parameters\n";
    all.push_back({"100000 parameters named 10000 times, in 100 #if", wideMacro(100000, 10000, 100), "ps_3_0", {},
                   wide});
    // Searching the list at every use would take 8000 * 8000 * 120 steps, over 7 billion.
    all.push_back({"8000 parameters named 8000 times, in 120 #if", wideMacro(8000, 8000, 120), "ps_3_0", {}, wide});
    all.push_back({"a name of 100000 characters",
                   "#define L " + repeat("n", 100000) + "\n#define R " + repeat("L ", 400) + "\n" +
                       repeat("#if R\n#endif\n", 100) + entries,
                   "ps_3_0", {}, "a.hlsl(1): error: a name longer than 1024 characters\n"});
    all.push_back({"a name of 1024 characters a million times",
                   "#define L " + repeat("n", 1024) + "\n#define R " + repeat("L ", 1000) + "\n" +
                       repeat("#if R\n#endif\n", 1000) + entries,
                   "ps_3_0", {}, "a.hlsl(489): error: checking the source takes more than 16777216 steps\n"});
    // 250 brackets stay under the depth limit. Reading the names again for each enclosing mul
    // would make 225 million visits, so the repeated work has to count and not just the length of
    // the source.
    all.push_back({"250 calls of mul around 900000 names",
                   "float4 main(float2 p : TEXCOORD0) : COLOR0 {\n float2x2 m = 1;\n return " + repeat("mul(", 250) +
                       repeat("p ", 900000) + repeat(", m)", 250) + ".xyxy;\n}\n",
                   "ps_3_0", {}, "a.hlsl(3): error: checking the source takes more than 16777216 steps\n"});
    auto pastes = [&entries](int pasted, int length) {
        return "#define P(a) a" + repeat(" ## a", pasted) + "\n#if P(" + repeat("n", length) + ")\n#endif\n" + entries;
    };
    // The argument is itself too long, so the error is about the name and comes before any
    // pasting.
    all.push_back({"1000 pastes of a name of 100000 characters", pastes(1000, 100000), "ps_3_0", {},
                   "a.hlsl(2): error: a name longer than 1024 characters\n"});
    // The name of 100 characters is allowed. The pasted token passes 1024 at the 11th copy, with
    // 1100 characters, and must be refused there, well before all 1001 are joined.
    all.push_back({"1000 pastes of a name of 100 characters", pastes(1000, 100), "ps_3_0", {},
                   "a.hlsl(2): error: a token pasted with ## is longer than 1024 characters\n"});
    return all;
}

} // namespace

// Compiles the cases one after another in this one process. Time, memory and open includes are
// checked for every case, and then either success or the exact first line of the error.
TEST(HostileSources, EachEndsQuicklyInBoundedMemory)
{
    // Generous for the sanitizer build: the failures these catch took minutes and gigabytes.
    const double kSeconds = 20;
    const long kMegabytes = 512;
    for (const Case& k : cases()) {
        SCOPED_TRACE(k.what);
        // A new one for each case, so neither files nor the count of open ones carry over. It is
        // declared before the options that point to it and so outlives the compile.
        FolderInclude include;
        include.files = k.includes;
        CompileOptions options;
        options.include = &include;
        // Taken anew for each case, so that a rise caused by an earlier one is not charged to this
        // one.
        long before = peakMegabytes();
        auto start = std::chrono::steady_clock::now();
        Compiled c = compile(k.source, "main", k.profile, options);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, kSeconds);
        EXPECT_LT(peakMegabytes() - before, kMegabytes);
        // Checked before the two outcomes part, because a compile that stops with an error deep
        // inside nested includes must also close each file it opened.
        EXPECT_EQ(0, include.openFiles);
        if (!k.message.expected) {
            EXPECT_EQ(d3d9::D3D_OK, c.hr) << c.messages;
            continue;
        }
        EXPECT_EQ(d3d9::E_FAIL, c.hr);
        // The + 1 keeps the newline in the comparison. Without a newline in the messages, find
        // gives npos, npos + 1 wraps to 0 and the result is empty, which matches none of the
        // expected lines. The output on failure is cut at 2000 characters because the messages can
        // quote very long sources.
        EXPECT_EQ(k.message.text, c.messages.substr(0, c.messages.find('\n') + 1)) << c.messages.substr(0, 2000);
    }
}
