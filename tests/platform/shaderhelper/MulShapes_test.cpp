// The shapes of mul's arguments: the calls glslang would shorten into a one-wide matrix.
#include "platform/shaderhelper/MulShapes.h"

#include <gtest/gtest.h>

#include <string>

using namespace shaderhelper::sourcetext;

namespace {

// The first error the tokens of `text` give, or empty.
std::string check(const std::string& text)
{
    // One object takes the whole text, because the verdict on a call rests on the declarations fed
    // before it.
    MulShapes shapes;
    Lexer lexer(text.data(), text.size());
    bool newline = false;
    // The first error ends the feeding and is copied out, so a case shows one error at most and
    // later tokens are never judged.
    for (Tok t = lexer.next(newline); t.kind != Kind::End; t = lexer.next(newline))
        if (const std::string& error = shapes.feed(t); !error.empty())
            return error;
    return {};
}

} // namespace

TEST(MulShapes, InnerSizesAndForms)
{
    // Every case gets the same declarations, which reach a width of one by different routes: a
    // plain float1, an array of them, a typedef, a struct member and the vector and matrix
    // templates.
    const std::string decls = "float4x4 M; float2x2 m; float4 v; float1 one; float1 arr[2]; typedef float1 F1; F1 t;"
                              " struct S { float1 a; }; S s; vector<float, 1> q; matrix<float, 3, 1> c;\n";
    const std::string differ = "the inner sizes differ";
    // In mul(m, one) the 2 columns of m meet 1 component, so the sizes differ and one of them is
    // one: an error. In mul(M, v.xyz) 4 meets 3, but neither is one, so it passes.
    const std::pair<const char*, std::string> cases[] = {
        {"mul(v, M)", ""},
        {"mul(M, v.xyz)", ""}, // cut to the smaller, no row or column of one
        {"mul(m, one)", "mul of a 2x2 matrix and a 1-component vector: " + differ},
        {"mul(m, t)", "mul of a 2x2 matrix and a 1-component vector: " + differ},
        {"mul(m, q)", "mul of a 2x2 matrix and a 1-component vector: " + differ},
        {"mul(m, s.a)", "mul of a 2x2 matrix and a 1-component vector: " + differ},
        {"mul(m, (float1)v.x)", "mul of a 2x2 matrix and a 1-component vector: " + differ},
        {"mul(float1x1(one), m)", "mul of a 1x1 matrix and a 2x2 matrix: " + differ},
        {"mul(v.xy, c)", "mul of a 2-component vector and a 3x1 matrix: " + differ},
        {"mul(m, arr)", "mul of an array"},
        {"mul(m, arr[1].xx)", ""},
        {"mul(one.xx, m)", ""},
        {"mul(m, abs(one))", "mul of a value that may have one component, row or column: the compiler checks its "
                             "sizes only on a name, an element, a member, a call, a constructor or a cast"},
        {"mul(mul(m, one), m)", "mul of a 2x2 matrix and a 1-component vector: " + differ},
        {"mul(m, float2(one, one))", ""},
    };
    for (const auto& [call, error] : cases)
        EXPECT_EQ(error, check(decls + "void f() { float4 r = " + call + "; }")) << call;
}
