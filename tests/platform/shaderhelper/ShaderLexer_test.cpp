// The source guard's tokens, and the plain text both it and glslang read.
#include "platform/shaderhelper/ShaderLexer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace shaderhelper::sourcetext;

namespace {

// "text@line", a name marked n:, a number #:, a string s:, and "|" where a line ended before.
std::string tokens(const std::string& text)
{
    Lexer lexer(text.data(), text.size());
    std::string out;
    bool newline = false;
    for (Tok t = lexer.next(newline); t.kind != Kind::End; t = lexer.next(newline)) {
        const char* kind = t.kind == Kind::Ident ? "n:" : t.kind == Kind::Number ? "#:" : t.kind == Kind::String ? "s:" : "";
        out += std::string(newline ? "| " : "") + kind + std::string(t.text) + "@" + std::to_string(lexer.line()) + " ";
    }
    return out;
}

} // namespace

TEST(ShaderLexer, Tokens)
{
    const std::pair<const char*, const char*> cases[] = {
        {"float4 g_a1 = 1.5e-3f + .5;", "n:float4@1 n:g_a1@1 =@1 #:1.5e-3f@1 +@1 #:.5@1 ;@1 "},
        {"a<<=b>=c##d", "n:a@1 <<@1 =@1 n:b@1 >=@1 n:c@1 ##@1 n:d@1 "},
        {"\"a\\\"b\" x", "s:\"a\\\"b\"@1 n:x@1 "},
        // glslang has no character literals: what a ' would hide is read.
        {"'(' x", "'@1 (@1 '@1 n:x@1 "},
        {"a // b\nc /* d\ne */ f", "n:a@1 | n:c@2 | n:f@3 "},
        {"0x1F 2.", "#:0x1F@1 #:2.@1 "},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(expected, tokens(text)) << text;
}

TEST(ShaderLexer, PlainTextJoinsLinesAndDropsComments)
{
    const std::pair<const char*, const char*> cases[] = {
        // A splice joins, its newline comes back at the line's end; also inside a name.
        {"a\\\nb c\nd", "ab c\n\nd"},
        {"g_t\\\r\nex;\\\rx", "g_tex;x\n\n"},
        {"a\r\nb\rc", "a\nb\nc"},
        // A // comment ending in a splice goes on to the next line.
        {"// x \\\n#if 0\ny", " \n\ny"},
        {"a /* 1\n2 */ b\nc", "a   b\n\nc"},
        {"a /* never closed\n", "a  \n"},
        {"#def\\\nine X 1\n", "#define X 1\n\n"},
        // A quote hides no comment: glslang has no character literals.
        {"x = '/*'; y */z", "x = ' z"},
        {"s = \"a\\\"b\"; // c", "s = \"a\\\"b\";  "},
        {"\xEF\xBB\xBF#define A", "#define A"},
    };
    for (const auto& [text, expected] : cases) {
        PlainText plain = plainText(text, std::strlen(text));
        EXPECT_EQ(expected, plain.text) << text;
        EXPECT_EQ(0, plain.badStringLine) << text;
    }
}

TEST(ShaderLexer, PlainTextHasNoNul)
{
    const char text[] = "a\0b";
    EXPECT_EQ("a b", plainText(text, 3).text);
}

TEST(ShaderLexer, PlainTextFindsAStringHoldingACommentOpener)
{
    const std::pair<const char*, int> cases[] = {
        {"#include \"a//b.h\"\n", 1},
        {"x\n\n#include \"a\\\" /* b\n*/\n", 3},
        {"\"/\" \"*\"", 0},
    };
    for (const auto& [text, line] : cases)
        EXPECT_EQ(line, plainText(text, std::strlen(text)).badStringLine) << text;
}
