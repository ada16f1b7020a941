// The guard's preprocessor: what reaches the checks, the text glslang gets, and the bounds.
#include "platform/shaderhelper/ShaderPreprocessor.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace shaderhelper::sourcetext;

namespace {

// Keeps the tokens it is handed (up to a point) and serves includes from a map.
class Host : public PreprocessorHost
{
public:
    // The SourceFile handed out points into these strings, so they must stay unchanged while a
    // scan runs.
    std::map<std::string, std::string> files;
    // A std::map keeps its elements in place as others are added, so the pointer open() returned
    // for one header stays good while further headers are opened.
    std::map<std::string, SourceFile> opened;
    std::string tokens;
    // Counts tokens past the kept ones too, which is what lets token() stop adding.
    size_t count = 0;

    const SourceFile* open(const std::string&, const std::string& header, bool, const char*) override
    {
        // The header's name alone decides: the includer and the quote or bracket form are ignored,
        // so "twice.h" and <twice.h> find the same text. Null makes the scan fail with "cannot
        // open include".
        auto found = files.find(header);
        if (found == files.end())
            return nullptr;
        return &(opened[header] = SourceFile{header, found->second.data(), found->second.size()});
    }
    void token(const Tok& t, bool) override
    {
        // The first 999 tokens are kept. The expansion cases may hand over a great many more
        // before their budget ends, and storing those would only slow the test.
        if (++count < 1000)
            tokens += std::string(t.text) + " ";
    }
    void fileEnded(bool) override {}
};

// Copies of what a scan left behind, so that a test can read them after the host and the
// preprocessor are gone.
struct Scan {
    bool ok;
    std::string tokens, messages, text;
    std::vector<Inclusion> inclusions;
};

Scan scan(const std::string& source, const std::map<std::string, std::string>& files = {},
        const shaderhelper::Macro* macros = nullptr)
{
    Host host;
    host.files = files;
    Scan r;
    // The preprocessor writes its errors straight into r.messages, so r is declared first and
    // outlives it.
    ShaderPreprocessor pp(host, "a.hlsl", r.messages);
    // If the caller's macros are refused the source is not scanned, and ok is false with the
    // reason in messages.
    r.ok = pp.defineMacros(macros) && pp.scanFile("a.hlsl", source.data(), source.size());
    r.tokens = host.tokens;
    r.text = pp.text();
    r.inclusions = pp.inclusions();
    return r;
}

std::string repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// "#define W(p0, p1, ...) body" of `count` parameters, and a use of it with the arguments 0, 1, ...
std::string wideMacro(int count, const std::string& body)
{
    std::string params, args;
    // With a count of 2 and the body "p0" this gives "#define W(p0, p1) p0", then "W(0, 1)" on the
    // next line. Each argument is its own index, so the output shows which parameter was taken.
    for (int i = 0; i < count; ++i) {
        params += (i ? ", p" : "p") + std::to_string(i);
        args += (i ? ", " : "") + std::to_string(i);
    }
    return "#define W(" + params + ") " + body + "\nW(" + args + ")\n";
}

std::string doubling(const char* prefix, int count)
{
    // Each macro is the one before it twice, so number n ends as 2 to the power n of x: M3 gives
    // 8. The text takes count + 1 lines, which fixes the line numbers the error cases expect.
    std::string text = std::string("#define ") + prefix + "0 x\n";
    for (int i = 1; i <= count; ++i)
        text += "#define " + std::string(prefix) + std::to_string(i) + " " + prefix + std::to_string(i - 1) + " " +
                prefix + std::to_string(i - 1) + "\n";
    return text;
}

} // namespace

TEST(ShaderPreprocessor, ConditionalsAndMacros)
{
    // The list ends at the pair of nulls. All cases get it, though one alone names FROM_CALLER.
    const shaderhelper::Macro caller[] = {{"FROM_CALLER", "7"}, {nullptr, nullptr}};
    // The right side is the tokens as Host joins them, with a space after each, the last included.
    // In the unary case the blanks keep two minus signs from being read as --; the 127 ! turn 0
    // into 1 and the 128 minus signs cancel out, so the branch is live.
    const std::pair<std::string, const char*> cases[] = {
        {"#define A 2\n#if A > 1 && !defined(B)\nyes\n#elif 1\nno\n#else\nno\n#endif\n", "yes "},
        {"#ifdef B\nno\n#elif FROM_CALLER == 7\nyes\n#endif\n", "yes "},
        {"#if 0\n#if 1\nno\n#else\nno\n#endif\n#else\nyes\n#endif\n", "yes "},
        // As glslang's preprocessor gives them in its HLSL mode.
        {"\n#if __LINE__ == 2 && __FILE__ == 0 && __VERSION__ == 500\nyes\n#endif\n", "yes "},
        {"#define L __LINE__\n\n#if L == 3\nyes\n#endif\n", "yes "},
        {"#define __LINE__ 0\n#ifndef __LINE__\n#if __LINE__\nyes\n#endif\n#endif\n", "yes "},
        // defined where a macro's expansion produces it, its operand as written.
        {"#define D defined(D)\n#if D\nyes\n#endif\n", "yes "},
        {"#define F 1\n#define E defined(F)\n#if E\nyes\n#endif\n", "yes "},
        {"#define Q\n#define P defined\n#if P Q\nyes\n#endif\n", "yes "},
        // Splices inside names, directive names and expressions.
        {"#define ONE 1\n#if ON\\\nE\nyes\n#endif\n", "yes "},
        {"#def\\\nine X\n#ifdef X\nyes\n#endif\n", "yes "},
        {"#if 0 \\\n|| 1\nyes\n#endif\n", "yes "},
        {"// a note \\\n#if 0\nyes\n", "yes "},
        {"// note\r#if 0\rno\r#endif\ryes", "yes "},
        {"#define F(a, b) a##b (b) #a\nF(x, y)\n", "xy ( y ) \"\" "},
        {"#define R R + 1\nR\n", "R + 1 "},
        {"#define S(a) a  +1\n#define S(a) a + 1\nS(x)\n", "x + 1 "},
        {"#define G(x) x\nG(G)(1)\n", "G ( 1 ) "},
        // The rescan reads on: a function-like name an expansion ends in takes what follows.
        {"#define F(x) x x\n#define G F\nG(1) G\n(2)\n", "1 1 2 2 "},
        {"#define F(x) [x]\n#define G F\n#define H G(1) G\nH(2)\n", "[ 1 ] [ 2 ] "},
        // Pastes in a row, of arguments of several tokens, and in an #if.
        {"#define F(a, b, c) a ## b ## c c\nF(x, y, z)\n", "xyz z "},
        {"#define J(a, b) a ## b\nJ(x y, z w)\n", "x yz w "},
        {"#define CAT(a, b) a ## b\n#define AB 1\n#if CAT(A, B) && CAT(A, B)\nyes\n#endif\n", "yes "},
        // A parameter named twice is its first; every one of the most a macro may have.
        {"#define D(a, a) a\nD(1, 2)\n", "1 "},
        {wideMacro(256, "p255 p0 p17"), "255 0 17 "},
        // The deepest an #if may nest, and the longest name, also one pasted.
        {"#if " + repeat("(", 256) + "1" + repeat(")", 256) + "\nyes\n#endif\n", "yes "},
        {"#if " + repeat("0?0:", 255) + "1?1:0\nyes\n#endif\n", "yes "},
        {"#if " + repeat("- ", 128) + repeat("!", 127) + "0\nyes\n#endif\n", "yes "},
        {"#define " + std::string(1024, 'n') + " yes\n" + std::string(1024, 'n') + "\n", "yes "},
        {"#define P(a) a ## a\n#define " + std::string(1024, 'n') + " yes\nP(" + std::string(512, 'n') + ")\n", "yes "},
    };
    for (const auto& [source, tokens] : cases) {
        Scan r = scan(source, {}, caller);
        // The messages are printed along with the source, since a failed scan explains itself
        // there.
        EXPECT_TRUE(r.ok) << source << r.messages;
        EXPECT_EQ(tokens, r.tokens) << source;
    }
}

TEST(ShaderPreprocessor, GlslangGetsTheLiveTextAlone)
{
    // Directives decided here and the text they skip are blank, lines kept; other directives stay.
    Scan r = scan("#define A 1\r\n#if A\nlive /* note */\n#else\ndead\n#endif\ntail\\\n end\n");
    EXPECT_TRUE(r.ok) << r.messages;
    // A blanked line keeps its length: "#if A" becomes 5 blanks, "dead" 4 and "#endif" 6. The
    // comment shrinks to one blank, "\r\n" to "\n", and the line break taken out by the splice
    // returns after "tail end", so line numbers still agree with the source.
    EXPECT_EQ("#define A 1\n     \nlive  \n     \n    \n      \ntail end\n\n", r.text);
}

TEST(ShaderPreprocessor, InclusionsInOrderAndOnce)
{
    // Both headers read differently once AGAIN is defined. A second reading of once.h would
    // therefore show as "second", and that of twice.h must show as "again".
    const std::map<std::string, std::string> files = {
        {"once.h", "#pragma once\n#ifdef AGAIN\nsecond\n#endif\nfirst\n"},
        {"twice.h", "#ifdef AGAIN\nagain\n#else\nfresh\n#endif\n"},
    };
    Scan r = scan("#include \"twice.h\"\n#include \"once.h\"\n#define AGAIN\n#include \"once.h\"\n#include <twice.h>\n",
                files);
    EXPECT_TRUE(r.ok) << r.messages;
    EXPECT_EQ("fresh first again ", r.tokens);
    // Each inclusion has its own text; the skipped one is gone from the includer's.
    ASSERT_EQ(3u, r.inclusions.size());
    EXPECT_EQ("twice.h", r.inclusions[0].header);
    EXPECT_FALSE(r.inclusions[0].system);
    EXPECT_EQ("            \n     \n     \nfresh\n      \n", r.inclusions[0].text);
    EXPECT_EQ("once.h", r.inclusions[1].header);
    EXPECT_EQ("            \n            \n      \n      \nfirst\n", r.inclusions[1].text);
    EXPECT_TRUE(r.inclusions[2].system);
    EXPECT_EQ("            \nagain\n     \n     \n      \n", r.inclusions[2].text);
    // The second #include "once.h" is 17 blanks, while the includes that were followed stay as
    // written, one for each entry in the list.
    EXPECT_EQ("#include \"twice.h\"\n#include \"once.h\"\n#define AGAIN\n                 \n#include <twice.h>\n",
              r.text);
}

TEST(ShaderPreprocessor, ErrorsNameTheFileAndLine)
{
    // Conditionals must balance within each file: open.h may not leave its #if to the includer,
    // and else.h may not answer the #if around its inclusion.
    const std::map<std::string, std::string> files = {
        {"self.h", "\n#include \"self.h\"\n"},
        {"open.h", "#if 1\n"},
        {"else.h", "#else\n"},
    };
    // M22 would end as 4194304 tokens, twice the budget of 2097152, so a single use is enough.
    std::string bomb = doubling("M", 22);
    std::string often = doubling("H", 18);
    // E drops its argument, yet the work of expanding it counts, so this must fail as well.
    std::string unused = "#define E(x) 0\n" + doubling("H", 18);
    for (int i = 0; i < 10; ++i) {
        often += "H18\n";
        unused += "E(H18)\n";
    }
    // Blanks are laid down first and then overwritten in pairs, which leaves the length alone and
    // gives 31 nested "G(". Each G turns into F and takes the parentheses after it, doubling its
    // argument, so the result would be 2 to the power 31 tokens.
    std::string applied = "#define F(x) x x\n#define G F\nG(" + std::string(30 * 2, ' ');
    for (int i = 0; i < 30; ++i)
        applied.replace(applied.size() - 60 + 2 * i, 2, "G(");
    applied += "1" + std::string(31, ')') + "\n";
    std::string ifs = doubling("T", 19);
    for (int i = 0; i < 10; ++i)
        ifs += "#if T19\n#endif\n";
    const std::pair<std::string, const char*> cases[] = {
        {"#if 1\n#else\n#elif 1\n#endif\n", "a.hlsl(3): error: #elif after #else\n"},
        {"x\n#endif\n", "a.hlsl(2): error: #endif without #if\n"},
        {"\n#ifdef X\n#if 1\n#endif\n", "a.hlsl(2): error: #if without #endif\n"},
        {"#include \"open.h\"\n", "open.h(1): error: #if without #endif\n"},
        {"#if 1\n#include \"else.h\"\n#endif\n", "else.h(1): error: #else without #if\n"},
        {"#include \"self.h\"\n", "self.h(2): error: recursive include self.h\n"},
        {"#define H \"a.h\"\n#include H\n", "a.hlsl(2): error: #include takes a file name in quotes or angle brackets\n"},
        {"#define A 1\n#define A 2\n", "a.hlsl(2): error: macro A is defined again, differently\n"},
        {"#define A(x) x\n#define A(y) y\n", "a.hlsl(2): error: macro A is defined again, differently\n"},
        {"#include \"missing.h\"\n", "a.hlsl(1): error: cannot open include missing.h\n"},
        {"\n\"a//b\"\n", "a.hlsl(2): error: a string may not hold /* or //\n"},
        // One budget for the source: expansions, arguments used or not, and #if expressions.
        {bomb + "M22\n", "a.hlsl(24): error: macro expansion exceeds 2097152 tokens\n"},
        {often, "a.hlsl(22): error: macro expansion exceeds 2097152 tokens\n"},
        {unused, "a.hlsl(22): error: macro expansion exceeds 2097152 tokens\n"},
        {ifs, "a.hlsl(23): error: macro expansion exceeds 2097152 tokens\n"},
        {applied, "a.hlsl(3): error: macro expansion exceeds 2097152 tokens\n"},
        // One level past each bound of the pre-check's own recursion and names.
        {"\n#if " + repeat("(", 257) + "1" + repeat(")", 257) + "\n#endif\n",
         "a.hlsl(2): error: expression nested deeper than 256 levels\n"},
        {"#if " + repeat("0?0:", 256) + "1?1:0\n#endif\n",
         "a.hlsl(1): error: expression nested deeper than 256 levels\n"},
        {"#if " + repeat("1?", 257) + "1\n#endif\n", "a.hlsl(1): error: expression nested deeper than 256 levels\n"},
        {"#if " + repeat("- ", 128) + repeat("~", 129) + "0\n#endif\n",
         "a.hlsl(1): error: expression nested deeper than 256 levels\n"},
        {"\n" + wideMacro(257, "p0"), "a.hlsl(2): error: macro W has more than 256 parameters\n"},
        {"x " + std::string(1025, 'n') + "\n", "a.hlsl(1): error: a name longer than 1024 characters\n"},
        {"#if defined(" + std::string(1025, 'n') + ")\n#endif\n",
         "a.hlsl(1): error: a name longer than 1024 characters\n"},
        {"#ifdef " + std::string(1025, 'n') + "\n#endif\n", "a.hlsl(1): error: a name longer than 1024 characters\n"},
        {"#define P(a) a ## a\nP(" + std::string(513, 'n') + ")\n",
         "a.hlsl(2): error: a token pasted with ## is longer than 1024 characters\n"},
        {"#define P(a) a ## a\n#if P(" + std::string(513, 'n') + ")\n#endif\n",
         "a.hlsl(2): error: a token pasted with ## is longer than 1024 characters\n"},
    };
    for (const auto& [source, message] : cases) {
        Scan r = scan(source, files);
        EXPECT_FALSE(r.ok) << source.substr(0, 200);
        // The whole of the messages is compared, so a second error after the first would fail the
        // case. The source is cut to 200 characters because some of them run to thousands.
        EXPECT_EQ(message, r.messages) << source.substr(0, 200);
    }
}
