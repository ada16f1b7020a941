// The brackets the source checks read: the kind of each open one, and the state before and
// after each token.
#include "platform/shaderhelper/ScopeWalk.h"

#include <gtest/gtest.h>

#include <string>

using namespace shaderhelper::sourcetext;

namespace {

char letter(ScopeWalk::Open open)
{
    return "-psbl"[open];
}

// The brackets open after each token of `text`, innermost last, one word per token; each
// token's before-state is checked against the one after the token before it.
std::string walk(const std::string& text)
{
    ScopeWalk scopes;
    Lexer lexer(text.data(), text.size());
    bool newline = false;
    std::string trace, stack;
    for (Tok t = lexer.next(newline); t.kind != Kind::End; t = lexer.next(newline)) {
        scopes.feed(t);
        std::string before = stack;
        stack.clear();
        // The innermost is all the walk shows of its stack: rebuild it from the previous one.
        if (scopes.opened())
            stack = before + letter(scopes.innermost());
        else if (scopes.closed() != ScopeWalk::kNone)
            stack = before.substr(0, before.size() - 1);
        else
            stack = before;
        EXPECT_EQ(int(stack.size()), scopes.depth()) << text << " at " << t.text;
        EXPECT_EQ(int(before.size()), scopes.depthBefore()) << text << " at " << t.text;
        EXPECT_EQ(before.empty() ? '-' : before.back(), letter(scopes.innermostBefore())) << text << " at " << t.text;
        EXPECT_EQ(stack.empty() ? '-' : stack.back(), letter(scopes.innermost())) << text << " at " << t.text;
        int parens = 0;
        for (char c : before)
            parens += c == 'p' || c == 's';
        EXPECT_EQ(parens, scopes.parensBefore()) << text << " at " << t.text;
        if (scopes.closed() != ScopeWalk::kNone) {
            EXPECT_EQ(before.back(), letter(scopes.closed())) << text << " at " << t.text;
        }
        trace += (trace.empty() ? "" : " ") + (stack.empty() ? std::string("-") : stack);
    }
    return trace;
}

} // namespace

TEST(ScopeWalk, KindsOfEachOpenBracket)
{
    const std::pair<const char*, const char*> cases[] = {
        // a list after '=', its elements' lists right inside it
        {"float2 v[2] = { {1}, {2} };", "- - s s - - l ll ll l l ll ll l - -"},
        {"x = { 1, { 2 } };", "- - l l l ll ll l - -"},
        // a function's body and the blocks in it are blocks, however they follow
        {"void f() { a = b; { } }", "- - p - b b b b b bb b -"},
        {"void f() { int a[2] = {1, 2}; }", "- - p - b b b bs bs b b bl bl bl bl b b -"},
        // '=' inside brackets still opens a list; '{' after anything else a block
        {"f(a = {1})", "- p p p pl pl p -"},
        {"s = (1) {", "- - p p - b"},
        {"if (a == b) { }", "- p p p p - b -"},
        // a closing bracket closes the innermost, whatever it is; one with none open, nothing
        {") ( ] } [ { )", "- p - - s sb s"},
        // angle brackets are none
        {"vector<float, 2> v[1]; a < b > c", "- - - - - - - s s - - - - - - -"},
    };
    for (const auto& [text, trace] : cases)
        EXPECT_EQ(trace, walk(text)) << text;
}
