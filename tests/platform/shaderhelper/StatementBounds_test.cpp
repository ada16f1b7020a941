// The bounds on brackets, statements and operators, and the places of x++ and x--.
#include "platform/shaderhelper/StatementBounds.h"

#include <gtest/gtest.h>

#include <string>

using namespace shaderhelper::sourcetext;

namespace {

// StatementBounds reports through a preprocessor, and a preprocessor needs a host. check() never
// scans a file with it, so these do nothing.
class NoHost : public PreprocessorHost
{
public:
    const SourceFile* open(const std::string&, const std::string&, bool, const char*) override { return nullptr; }
    void token(const Tok&, bool) override {}
    void fileEnded(bool) override {}
};

// The tokens of `text` through the bounds as the guard feeds them; the error, or empty.
std::string check(const std::string& text)
{
    NoHost host;
    std::string messages;
    // The bounds use pp, and pp uses the host and messages, so they are declared in this order and
    // destroyed in the reverse one.
    ShaderPreprocessor pp(host, "b.hlsl", messages);
    StatementBounds bounds(pp);
    Lexer lexer(text.data(), text.size());
    bool newline = false;
    for (Tok t = lexer.next(newline); t.kind != Kind::End && !pp.failed(); t = lexer.next(newline)) {
        // Each token goes to token() before the call for its bracket or semicolon. The order
        // matters to what the bounds know at that point, so keep it as the guard has it.
        if (!bounds.token(t))
            break;
        if (t.is("(") || t.is("[") || t.is("{"))
            bounds.open(t.text[0]);
        else if (t.is(")") || t.is("]") || t.is("}"))
            bounds.close(t.text[0]);
        else if (t.is(";"))
            bounds.statement();
    }
    // Brackets still open show up only at the end of the text, as in "a[1". After an earlier error
    // this is skipped, so that one message is left.
    if (!pp.failed())
        bounds.ended();
    return messages;
}

std::string repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

} // namespace

TEST(StatementBounds, EachBoundAtItsLimit)
{
    const std::string f = "void f(float a) { ";
    // The '=' and 1023 '+' make the 1024 operators allowed, and one more '+' fails. An else if
    // nests one level deeper than the if before it, so 1 + 127 reach the limit of 128, while 500
    // separate ifs each end before the next begins.
    const std::pair<std::string, const char*> cases[] = {
        {f + "a = a" + repeat(" + a", 1023) + "; }", ""}, // '=' is one
        {f + "a = a" + repeat(" + a", 1024) + "; }", "b.hlsl: error: more than 1024 operators in one statement\n"},
        {"static const float k[3000] = {" + repeat("1, ", 2999) + "1};", ""},
        {f + repeat("if (a) ", 128) + "a = 1; }", ""},
        {f + repeat("if (a) ", 129) + "a = 1; }", "b.hlsl: error: statements nested deeper than 128 levels\n"},
        {f + repeat("if (a) { } ", 500) + "}", ""},
        {f + "if (a) { }" + repeat(" else if (a) { }", 127) + " }", ""},
        {f + "if (a) { }" + repeat(" else if (a) { }", 128) + " }",
         "b.hlsl: error: statements nested deeper than 128 levels\n"},
        {repeat("(", 256) + repeat(")", 256), ""},
        {repeat("(", 257), "b.hlsl: error: brackets nested deeper than 256 levels\n"},
        {repeat("float a; ", 8192), ""},
        {repeat("float a; ", 8193), "b.hlsl: error: more than 8192 statements\n"},
        {"f(a]", "b.hlsl: error: ']' does not close '('\n"},
        {"}", "b.hlsl: error: '}' does not close a bracket\n"},
        {"f(a, { 1 })", "b.hlsl: error: '{' inside '('\n"},
        {"void f() { a[1", "b.hlsl: error: '[' is never closed\n"},
    };
    for (const auto& [text, error] : cases)
        EXPECT_EQ(error, check(text)) << text.substr(0, 80);
}

TEST(StatementBounds, PostfixOnlyAloneOrAfterAssignment)
{
    const char* const valueError = "b.hlsl: error: ++ and -- after an operand are supported only alone or on the right of '='\n";
    // A for header's last part counts as standing alone, and ++i before its operand is free of the
    // rule. Parentheses do not help: in a * (s++) the value is still used inside a larger
    // expression.
    const std::pair<std::string, const char*> cases[] = {
        {"void f() { i++; for (i = 0; i < 2; i++) b = a[i]--; ++i * 2; }", ""},
        {"void f() { b = s.x++; c = f(a)[2]++; }", ""},
        {"void f() { return i++; }", valueError},
        {"void f() { g(i--); }", valueError},
        {"void f() { b = a * (s++); }", valueError},
        {"void f() { b = i++ + 1; }", valueError},
    };
    for (const auto& [text, error] : cases)
        EXPECT_EQ(error, check(text)) << text;
}
