/*
 * Reads HLSL source before glslang does, refuses input that would crash its parser or exceed set
 * limits, and rewrites Direct3D 9 forms that it doesn't take. SourceGuard::check loads the macros
 * into a Scanner, which cuts each file into tokens, follows directives and includes, and expands
 * macros. The tokens left go through Scanner::emit, which checks mul, nesting, brackets and
 * top-level declarations and records edits as offsets into the current file. A file's edits are
 * applied when its scan ends, and included() returns the new text. Tokens are views, so the text
 * behind them must outlive the scan.
 */
#include "platform/d3dx9/SourceGuard.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <string_view>
#include <unordered_map>

namespace d3dx9 {

namespace {

enum class Kind : uint8_t { Ident, Number, Punct, String, End };

// A view into a file's text, a string literal or the scanner's arena; it owns nothing. A default
// token has kind End, which readers use as the end of input.
struct Tok {
    std::string_view text;
    Kind kind = Kind::End;
    // Matches punctuation only, so a string or a name with the same characters is not mistaken for
    // an operator.
    bool is(const char* p) const { return kind == Kind::Punct && text == p; }
};

bool identStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool identChar(char c)
{
    return identStart(c) || (c >= '0' && c <= '9');
}

// One file's characters as preprocessing tokens, with the line they start on; a newline is
// reported so that directives end where their line does.
class Lexer
{
public:
    // The lexer is just two pointers and a line number, so a copy is a saved position. Callers
    // read ahead through a copy and assign it back once they accept what they read.
    Lexer(const char* data, size_t size) : m_at(data), m_end(data + size) {}

    int line() const { return m_line; }

    // The next token; newline is set when a line ended before it.
    Tok next(bool& newline)
    {
        newline = false;
        for (;;) {
            if (m_at >= m_end)
                return Tok{};
            char c = *m_at;
            if (c == '\n') {
                ++m_line;
                ++m_at;
                newline = true;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++m_at;
            } else if (c == '\\' && m_at + 1 < m_end && (m_at[1] == '\n' || m_at[1] == '\r')) {
                // A backslash before a line end joins two lines: the line number grows but newline
                // stays unset, so a directive goes on. CR LF takes three characters, a single CR
                // or LF two.
                m_at += m_at[1] == '\r' && m_at + 2 < m_end && m_at[2] == '\n' ? 3 : 2;
                ++m_line;
            } else if (c == '/' && m_at + 1 < m_end && m_at[1] == '/') {
                while (m_at < m_end && *m_at != '\n')
                    ++m_at;
            } else if (c == '/' && m_at + 1 < m_end && m_at[1] == '*') {
                m_at += 2;
                while (m_at < m_end && !(*m_at == '*' && m_at + 1 < m_end && m_at[1] == '/')) {
                    if (*m_at == '\n') {
                        ++m_line;
                        newline = true;
                    }
                    ++m_at;
                }
                // A comment that is never closed runs to the end of the text.
                m_at = m_at < m_end ? m_at + 2 : m_end;
            } else {
                break;
            }
        }
        const char* start = m_at;
        char c = *m_at++;
        Kind kind = Kind::Punct;
        if (identStart(c)) {
            while (m_at < m_end && identChar(*m_at))
                ++m_at;
            kind = Kind::Ident;
        } else if ((c >= '0' && c <= '9') || (c == '.' && m_at < m_end && *m_at >= '0' && *m_at <= '9')) {
            // A sign belongs to the number only right after e or E, so 1.5e-3f is one token while
            // 1-3 is three.
            while (m_at < m_end && (identChar(*m_at) || *m_at == '.' ||
                                    ((*m_at == '+' || *m_at == '-') && (m_at[-1] == 'e' || m_at[-1] == 'E'))))
                ++m_at;
            kind = Kind::Number;
        } else if (c == '"' || c == '\'') {
            // The literal ends at its quote or at the line's end, so a stray quote cannot swallow
            // the lines after it. A backslash takes the next character with it.
            while (m_at < m_end && *m_at != c && *m_at != '\n') {
                if (*m_at == '\\' && m_at + 1 < m_end)
                    ++m_at;
                ++m_at;
            }
            if (m_at < m_end && *m_at == c)
                ++m_at;
            kind = Kind::String;
        } else if (m_at < m_end) {
            // Only these pairs are joined; += arrives as + and =, and <<= as << and =. Keeping ==
            // and its like whole matters, because a lone = is read later as an assignment.
            static const char* const kPairs[] = {"##", "<<", ">>", "<=", ">=", "==", "!=", "&&", "||", "++", "--"};
            for (const char* pair : kPairs)
                if (c == pair[0] && *m_at == pair[1]) {
                    ++m_at;
                    break;
                }
        }
        return Tok{std::string_view(start, size_t(m_at - start)), kind};
    }

    // The rest of the current line as written, for #include's operand; the lexer moves past it.
    std::string_view restOfLine()
    {
        // Stops in front of the newline, so that next() still reports the line's end.
        const char* start = m_at;
        while (m_at < m_end && *m_at != '\n')
            ++m_at;
        return std::string_view(start, size_t(m_at - start));
    }

private:
    const char* m_at;
    const char* m_end;
    int m_line = 1;
};

// The parameter names and body tokens are views into the text of the definition, which therefore
// has to stay in memory as long as the macro.
struct MacroDef {
    bool function = false;
    std::vector<std::string_view> params;
    std::vector<Tok> body;
};

std::string format(const char* pattern, ...)
{
    char text[512];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

// A statement that begins with one of these words gets m_skip, and declarePending then records
// none of its names as a global.
bool startsDeclarationSkip(std::string_view word)
{
    static const char* const kWords[] = {"typedef", "struct", "cbuffer", "tbuffer", "technique", "technique10",
                                         "technique11", "pass", "namespace", "interface", "class"};
    for (const char* w : kWords)
        if (word == w)
            return true;
    return false;
}

bool isQualifier(std::string_view w)
{
    static const char* const kWords[] = {"in", "out", "inout", "uniform", "const", "row_major", "column_major",
                                         "precise", "linear", "centroid", "nointerpolation", "noperspective",
                                         "sample", "static", "extern", "volatile", "shared", "groupshared",
                                         "inline", "snorm", "unorm"};
    for (const char* word : kWords)
        if (w == word)
            return true;
    return false;
}

// The sizes of mul's arguments. glslang shortens a mismatched argument to fit the other, and
// reads a null node when the shortened matrix would have one row or one column, or when an
// argument is an array (Direct3D 9 wants the inner sizes equal in any case). The guard has no
// types: it keeps the type each name is declared with, and reads an argument's size where its
// form is plain (a name, an element, a member, a swizzle, a call, a constructor or a cast). A
// call that may hold a one-wide value in any other form is refused.
class MulSizes
{
public:
    // Takes each token glslang will parse, in order; the error for a call of mul that glslang
    // would crash on, or empty.
    const std::string& feed(const Tok& t)
    {
        // One string is reused for all tokens, so the returned reference holds its message only
        // until the next call of feed.
        std::string& error = m_error;
        error.clear();
        bool open = m_prevMul && t.is("(");
        if (open || !m_calls.empty()) {
            // From the outermost open mul on, tokens are stored and m_close grows along with them.
            // A bracket's entry stays kOpen until its partner arrives, which lets later steps jump
            // over bracketed text instead of walking it again.
            m_buffer.push_back(t);
            m_close.push_back(kOpen);
            if (t.is("(") || t.is("[") || t.is("{"))
                m_opens.push_back(m_buffer.size() - 1);
            else if ((t.is(")") || t.is("]") || t.is("}")) && !m_opens.empty()) {
                m_close[m_opens.back()] = m_buffer.size() - 1;
                m_opens.pop_back();
            }
        }
        // The depth has to be updated before a call is opened or closed below, because both
        // compare against the depth inside its brackets. In mul(a, b) the buffer holds ( a , b )
        // at 0 to 4: the call starts at 1, and the last bracket makes check read tokens 1 to 3.
        track(t);
        if (open)
            m_calls.push_back(Call{m_buffer.size(), m_depth});
        else if (t.is(")") && !m_calls.empty() && m_depth + 1 == m_calls.back().depth) {
            error = check(m_calls.back().start, m_buffer.size() - 1);
            m_calls.pop_back();
            // Inner calls share the buffer with the outer one, so it is emptied only when the
            // outermost has closed.
            if (m_calls.empty()) {
                m_buffer.clear();
                m_close.clear();
                m_opens.clear();
            }
        }
        m_prevMul = t.kind == Kind::Ident && t.text == "mul";
        return error;
    }

private:
    // The size of a value as far as the tokens tell. Unknown means it could not be worked out,
    // Other stands for a struct, and array says that an index is still needed to reach the value
    // described.
    struct Shape {
        enum Kind : uint8_t { Unknown, Scalar, Vector, Matrix, Other } kind = Unknown;
        int rows = 1, cols = 1; // a vector's size is cols
        bool array = false;
        // A scalar isn't narrow, but float1, float1x4 and float4x1 are.
        bool narrow() const { return (kind == Vector && cols == 1) || (kind == Matrix && (rows == 1 || cols == 1)); }
        bool operator==(const Shape& o) const
        {
            return kind == o.kind && rows == o.rows && cols == o.cols && array == o.array;
        }
    };
    static Shape make(Shape::Kind kind, int rows = 1, int cols = 1)
    {
        Shape s;
        s.kind = kind;
        s.rows = rows;
        s.cols = cols;
        return s;
    }
    // There are no scopes here, so all declarations of a name in the source are merged. The flags
    // record what any of them was, even if the shape kept is the first one's.
    struct Name {
        Shape shape;
        bool conflicting = false; // declared with another shape too
        bool narrow = false;      // some declaration is one wide
        bool array = false;       // some declaration is an array
    };
    struct Call {
        size_t start; // the first token inside the brackets
        int depth;    // the bracket depth inside them
    };

    // floatN, floatRxC and the other scalar types' forms, bare vector and matrix, and the names
    // typedef and struct made.
    bool wordType(std::string_view w, Shape& s) const
    {
        // The scalar's name is cut off and the rest must be nothing, one digit or RxC with digits
        // 1 to 4. For float3x4 the rest is 3x4, giving 3 rows and 4 columns; float5 fits no form
        // and is looked up among the typedefs and structs instead.
        static const char* const kScalars[] = {"float", "half", "double", "int", "uint", "bool", "dword",
                                               "min16float", "min10float", "min16int", "min12int", "min16uint"};
        for (const char* scalar : kScalars) {
            if (w.empty() || scalar[0] != w[0])
                continue;
            size_t n = std::strlen(scalar);
            if (w.compare(0, n, scalar) != 0)
                continue;
            std::string_view rest = w.substr(n);
            auto digit = [](char c) { return c >= '1' && c <= '4' ? c - '0' : 0; };
            if (rest.empty())
                s = make(Shape::Scalar);
            else if (rest.size() == 1 && digit(rest[0]))
                s = make(Shape::Vector, 1, digit(rest[0]));
            else if (rest.size() == 3 && rest[1] == 'x' && digit(rest[0]) && digit(rest[2]))
                s = make(Shape::Matrix, digit(rest[0]), digit(rest[2]));
            else
                continue;
            return true;
        }
        // A bare vector has 4 components and a bare matrix is 4x4. With a < behind it, the numbers
        // between the angle brackets replace this.
        if (w == "vector" || w == "matrix") {
            s = w == "vector" ? make(Shape::Vector, 1, 4) : make(Shape::Matrix, 4, 4);
            return true;
        }
        if (m_types.empty())
            return false;
        auto found = m_types.find(w);
        if (found == m_types.end())
            return false;
        s = found->second;
        return true;
    }

    // vector<T, N> and matrix<T, R, C> from their numbers.
    static Shape templateType(bool vector, const std::vector<int>& numbers)
    {
        if (vector && numbers.size() == 1)
            return make(Shape::Vector, 1, numbers[0]);
        if (!vector && numbers.size() == 2)
            return make(Shape::Matrix, numbers[0], numbers[1]);
        return Shape{};
    }

    static int number(std::string_view text)
    {
        return text.size() == 1 && text[0] >= '1' && text[0] <= '4' ? text[0] - '0' : 0;
    }

    void declare(std::string_view name, const Shape& shape)
    {
        if (m_typedef) {
            m_types[name] = shape;
            return;
        }
        // If one function declares n as float3 and another as float1, n becomes conflicting and
        // narrow: nameShape then gives Unknown, while mayBeNarrow still reports it, so a mul with
        // n is refused rather than judged by the wrong declaration.
        auto [at, fresh] = m_names.emplace(name, Name{shape, false, false, false});
        if (!fresh && !(at->second.shape == shape))
            at->second.conflicting = true;
        at->second.narrow = at->second.narrow || shape.narrow();
        at->second.array = at->second.array || shape.array;
    }

    // Declarations as the tokens pass: a type followed by a name, the names after commas of the
    // same declaration, typedefs and struct names.
    void track(const Tok& t)
    {
        // A name is declared one token late, because only the token after it shows whether it is
        // an array.
        if (!m_declared.empty()) {
            Shape shape = m_declType;
            shape.array = t.is("[");
            declare(m_declared, shape);
            m_declared = {};
        }
        bool typeJust = false;
        // Between < and > of a template type only the numbers count; vector<float, 3> leaves the
        // single number 3 and becomes a vector of that size.
        if (m_template) {
            if (t.is(">")) {
                m_template = false;
                m_type = templateType(m_templateVector, m_numbers);
                typeJust = m_type.kind != Shape::Unknown;
            } else if (t.kind == Kind::Number) {
                m_numbers.push_back(number(t.text));
            }
            m_typeJust = typeJust;
            return;
        }
        if (t.is("<") && m_maybeTemplate) {
            m_template = true;
            m_numbers.clear();
            m_maybeTemplate = false;
            m_typeJust = false;
            return;
        }
        m_maybeTemplate = false;
        if (t.kind == Kind::Ident) {
            Shape s;
            if (m_prevStruct) {
                m_types[t.text] = make(Shape::Other);
            } else if (wordType(t.text, s)) {
                m_type = s;
                typeJust = true;
                m_maybeTemplate = t.text == "vector" || t.text == "matrix";
                m_templateVector = t.text == "vector";
            } else if (m_typeJust && isQualifier(t.text)) {
                typeJust = true;
            } else if (t.text == "typedef") {
                m_typedef = true;
            } else if (m_typeJust) {
                // This takes in function names too: float3 f(...) stores f as float3, which is how
                // the size of a call's result is known later.
                m_declared = t.text;
                m_declActive = true;
                m_declDepth = m_depth;
                m_declType = m_type;
            }
            m_prevStruct = t.text == "struct";
            m_typeJust = typeJust;
            return;
        }
        m_prevStruct = false;
        m_typeJust = false;
        if (t.kind != Kind::Punct)
            return;
        if (t.is("(") || t.is("[") || t.is("{"))
            ++m_depth;
        else if ((t.is(")") || t.is("]") || t.is("}")) && m_depth > 0)
            --m_depth;
        // The declaration ends at ; { or }, or when its surrounding bracket closes, as for the
        // last parameter of a function.
        if (t.is(";") || t.is("{") || t.is("}") || m_depth < m_declDepth) {
            m_declActive = false;
            if (t.is(";"))
                m_typedef = false;
        } else if (t.is(",") && m_declActive && m_depth == m_declDepth) {
            // In float2 a, b the comma makes b a float2 as well. Between parameters the same
            // happens, but the next type word replaces the remembered type at once. Commas inside
            // a call are deeper than the declaration and don't count.
            m_type = m_declType;
            m_typeJust = true;
        }
    }

    // The index of the bracket that closes the one at i, or e - 1.
    size_t match(const std::vector<Tok>&, size_t i, size_t e) const
    {
        return m_close[i] < e ? m_close[i] : e - 1;
    }

    // A type at i (a word or a template); its length in tokens, 0 when there is none.
    size_t typeAt(const std::vector<Tok>& v, size_t i, size_t e, Shape& s) const
    {
        if (i >= e || v[i].kind != Kind::Ident || !wordType(v[i].text, s))
            return 0;
        if ((v[i].text != "vector" && v[i].text != "matrix") || i + 1 >= e || !v[i + 1].is("<"))
            return 1;
        std::vector<int> numbers;
        // The window is wide enough for matrix<float, 4, 3>, whose > is the eighth token, and ends
        // the search early when < was a comparison.
        for (size_t j = i + 2; j < e && j < i + 9; ++j) {
            if (v[j].is(">")) {
                s = templateType(v[i].text == "vector", numbers);
                return s.kind == Shape::Unknown ? 0 : j + 1 - i;
            }
            if (v[j].kind == Kind::Number)
                numbers.push_back(number(v[j].text));
        }
        return 0;
    }

    // Where the operand starting at i ends: unary operators, a primary, its postfixes.
    size_t skipOperand(const std::vector<Tok>& v, size_t i, size_t e) const
    {
        // From the minus in -a.b[0] * c this passes the sign, the name, the member and the index,
        // and stops at the asterisk. Callers compare the result with the end of their range to
        // learn whether one operand fills it.
        while (i < e && (v[i].is("-") || v[i].is("+") || v[i].is("!") || v[i].is("~")))
            ++i;
        if (i >= e)
            return e;
        Shape s;
        if (size_t n = typeAt(v, i, e, s))
            i += n;
        else if (v[i].is("("))
            i = match(v, i, e) + 1;
        else
            ++i;
        for (;;) {
            if (i < e && (v[i].is("(") || v[i].is("[")))
                i = match(v, i, e) + 1;
            else if (i + 1 < e && v[i].is(".") && v[i + 1].kind == Kind::Ident)
                i += 2;
            else
                return i;
        }
    }

    // Built-ins whose result has one size whatever the arguments.
    static bool fixedResult(std::string_view name, Shape& s)
    {
        if (name.compare(0, 5, "tex1D") == 0 || name.compare(0, 5, "tex2D") == 0 ||
            name.compare(0, 5, "tex3D") == 0 || name.compare(0, 7, "texCUBE") == 0) {
            s = make(Shape::Vector, 1, 4);
            return true;
        }
        if (name == "dot" || name == "length" || name == "distance" || name == "determinant") {
            s = make(Shape::Scalar);
            return true;
        }
        return false;
    }

    // Whether [b, e) may hold a value one component, row or column wide, or an array.
    bool mayBeNarrow(const std::vector<Tok>& v, size_t b, size_t e) const
    {
        // Looks at type words and declared names only, and answers true when in doubt. It runs
        // before the exact sizes are needed, so that a mul of plainly wide values passes even in a
        // form shapeOf cannot read.
        for (size_t i = b; i < e; ++i) {
            const Tok& t = v[i];
            if (t.is("[")) {
                i = match(v, i, e); // an index leaves the size alone
                continue;
            }
            if (t.kind != Kind::Ident)
                continue;
            bool call = i + 1 < e && v[i + 1].is("(");
            Shape s;
            if (size_t n = typeAt(v, i, e, s)) {
                if (s.narrow())
                    return true;
                size_t j = i + n;
                // float3(x, y, z) has three components whatever its arguments are, so they are
                // skipped; the same holds for the operand of a cast. A type word in any other
                // place is passed over alone.
                if (j < e && v[j].is("("))
                    i = match(v, j, e); // a constructor's arguments
                else if (i > b && v[i - 1].is("(") && j < e && v[j].is(")"))
                    i = skipOperand(v, j + 1, e) - 1; // what a cast converts
                else
                    i = j - 1;
                continue;
            }
            auto found = m_names.find(t.text);
            if (found != m_names.end()) {
                // An array is suspect unless an index follows at once. Member names are found here
                // too, since the members of a struct were recorded like any other declared name.
                if (found->second.narrow || (found->second.array && !(i + 1 < e && v[i + 1].is("["))))
                    return true;
                if (call)
                    i = match(v, i + 1, e); // a function of a wide result
                continue;
            }
            // Other built-ins may take their size from their arguments, as normalize(x) does, so
            // the walk goes on into their brackets.
            if (call && fixedResult(t.text, s))
                i = match(v, i + 1, e);
        }
        return false;
    }

    Shape nameShape(std::string_view name) const
    {
        auto found = m_names.find(name);
        return found == m_names.end() || found->second.conflicting ? Shape{} : found->second.shape;
    }

    // .xyz of a vector or scalar, ._11_22 or ._m00 of a matrix, a member of a struct.
    Shape member(const Shape& base, std::string_view w) const
    {
        if (base.array)
            return Shape{};
        if (base.kind == Shape::Other)
            return nameShape(w);
        int count = 0;
        if (base.kind == Shape::Matrix) {
            // Each turn reads one element, _m00 or _11, and counts it. For _m00_m11 the index goes
            // from 0 to 4 to 8 and the count ends at 2, a two-component vector; _11 alone gives a
            // scalar. Anything that doesn't fit the pattern makes the size unknown.
            for (size_t i = 0; i < w.size(); ++count) {
                bool m = i + 1 < w.size() && w[i] == '_' && w[i + 1] == 'm';
                size_t digits = i + (m ? 2 : 1);
                if (w[i] != '_' || digits + 2 > w.size() || !std::isdigit(static_cast<unsigned char>(w[digits])) ||
                    !std::isdigit(static_cast<unsigned char>(w[digits + 1])))
                    return Shape{};
                i = digits + 2;
            }
        } else if (base.kind == Shape::Vector || base.kind == Shape::Scalar) {
            // Letters of the two sets may not be mixed: xy and rg are swizzles, xg is not.
            bool xyzw = w.find_first_not_of("xyzw") == std::string_view::npos;
            bool rgba = w.find_first_not_of("rgba") == std::string_view::npos;
            if (!xyzw && !rgba)
                return Shape{};
            count = int(w.size());
        }
        if (count < 1 || count > 4)
            return Shape{};
        return count == 1 ? make(Shape::Scalar) : make(Shape::Vector, 1, count);
    }

    static Shape element(const Shape& base)
    {
        // The array index comes off first. For float4x4 m[3], m[0] is the matrix, m[0][1] a row of
        // 4 components and m[0][1][2] a scalar.
        if (base.array) {
            Shape s = base;
            s.array = false;
            return s;
        }
        if (base.kind == Shape::Matrix)
            return make(Shape::Vector, 1, base.cols);
        if (base.kind == Shape::Vector)
            return make(Shape::Scalar);
        return Shape{};
    }

    // The size of [b, e) where its form is plain.
    Shape shapeOf(const std::vector<Tok>& v, size_t b, size_t e) const
    {
        // Brackets and signs around the whole leave the size alone.
        for (;;) {
            // The first bracket must close at the very end: (a) is unwrapped, (a)+(b) is not. A
            // sign is dropped only if its operand reaches the end, so -a * b keeps its sign and
            // comes out as unknown further on.
            if (e - b >= 2 && v[b].is("(") && match(v, b, e) == e - 1) {
                ++b;
                --e;
            } else if (b < e && (v[b].is("-") || v[b].is("+")) && skipOperand(v, b, e) == e) {
                while (v[b].is("-") || v[b].is("+"))
                    ++b;
            } else {
                break;
            }
        }
        if (b >= e)
            return Shape{};
        if (e - b == 1 && v[b].kind == Kind::Number)
            return make(Shape::Scalar);
        Shape s;
        // A constructor counts only if its brackets end the range; float3(1, 2, 3) * s gives an
        // unknown size.
        if (size_t n = typeAt(v, b, e, s))
            return b + n < e && v[b + n].is("(") && match(v, b + n, e) == e - 1 ? s : Shape{};
        if (v[b].is("(")) {
            size_t n = typeAt(v, b + 1, e, s);
            size_t after = b + 1 + n;
            // A cast sets the size only if a single operand follows it up to the end; in (float3)a
            // + b the sum is not judged.
            return n && after < e && v[after].is(")") && skipOperand(v, after + 1, e) == e ? s : Shape{};
        }
        if (v[b].kind != Kind::Ident)
            return Shape{};
        size_t i = b + 1;
        Shape at;
        if (i < e && v[i].is("(")) {
            // A function the source declares goes before a built-in of the same name, as its
            // recorded result type is what applies.
            auto found = m_names.find(v[b].text);
            if (found == m_names.end() && fixedResult(v[b].text, s))
                at = s;
            else
                at = nameShape(v[b].text);
            i = match(v, i, e) + 1;
        } else {
            at = nameShape(v[b].text);
        }
        while (i < e && at.kind != Shape::Unknown) {
            if (v[i].is("[")) {
                at = element(at);
                i = match(v, i, e) + 1;
            } else if (i + 1 < e && v[i].is(".") && v[i + 1].kind == Kind::Ident) {
                at = member(at, v[i + 1].text);
                i += 2;
            } else {
                // Any other token here, such as an operator, means the value isn't a plain chain
                // of members and indices.
                return Shape{};
            }
        }
        return i == e ? at : Shape{};
    }

    // Where glslang's shortening of the arguments makes a matrix of one row or column.
    static bool shortensToNarrow(const Shape& a, const Shape& b)
    {
        // The longer inner size is cut to the shorter. A float3 times a 4x1 matrix cuts the matrix
        // to 3x1, and a 1x4 matrix times a float3 cuts it to 1x3; both are refused. A float3 times
        // a 4x4 matrix leaves 3x4, which is not narrow, and passes.
        if (a.kind == Shape::Vector && b.kind == Shape::Matrix)
            return a.cols < b.rows && (a.cols == 1 || b.cols == 1);
        if (a.kind == Shape::Matrix && b.kind == Shape::Vector)
            return b.cols < a.cols && (a.rows == 1 || b.cols == 1);
        if (a.kind == Shape::Matrix && b.kind == Shape::Matrix) {
            if (a.cols > b.rows)
                return a.rows == 1 || b.rows == 1;
            if (a.cols < b.rows)
                return a.cols == 1 || b.cols == 1;
        }
        return false;
    }

    static std::string describe(const Shape& s)
    {
        if (s.kind == Shape::Scalar)
            return "a scalar";
        if (s.kind == Shape::Vector)
            return format("a %d-component vector", s.cols);
        if (s.kind == Shape::Matrix)
            return format("a %dx%d matrix", s.rows, s.cols);
        return "a struct";
    }

    std::string check(size_t b, size_t e) const
    {
        const std::vector<Tok>& v = m_buffer;
        size_t comma = e;
        int depth = 0;
        // Only a comma outside nested brackets separates the two arguments. With none or more than
        // one, this isn't a call whose sizes can be compared, and no error is given here.
        for (size_t i = b; i < e; ++i) {
            if (v[i].is("(") || v[i].is("[") || v[i].is("{"))
                ++depth;
            else if (v[i].is(")") || v[i].is("]") || v[i].is("}"))
                --depth;
            else if (v[i].is(",") && depth == 0) {
                if (comma != e)
                    return {}; // glslang reports the count
                comma = i;
            }
        }
        if (comma == e)
            return {};
        Shape x = shapeOf(v, b, comma), y = shapeOf(v, comma + 1, e);
        if (x.array || y.array)
            return "mul of an array";
        // The order of these tests matters. Sizes known to be arrays are refused first, then wide
        // arguments pass without their exact form being needed, and only what may be narrow has to
        // be fully readable.
        if (!mayBeNarrow(v, b, comma) && !mayBeNarrow(v, comma + 1, e))
            return {};
        if (x.kind == Shape::Unknown || y.kind == Shape::Unknown)
            return "mul of a value that may have one component, row or column: the compiler checks its sizes only "
                   "on a name, an element, a member, a call, a constructor or a cast";
        if (shortensToNarrow(x, y))
            return "mul of " + describe(x) + " and " + describe(y) + ": the inner sizes differ";
        return {};
    }

    // The keys are views into the source, macro or arena text, like the tokens themselves.
    std::unordered_map<std::string_view, Name> m_names;
    std::unordered_map<std::string_view, Shape> m_types; // typedefs and structs
    std::string m_error;
    std::vector<Tok> m_buffer;  // the tokens since the outermost open call of mul
    static constexpr size_t kOpen = size_t(-1);
    std::vector<size_t> m_close; // for each bracket of the buffer, where it closes
    std::vector<size_t> m_opens; // the buffer's open brackets
    std::vector<Call> m_calls;  // the open calls of mul
    bool m_prevMul = false;
    int m_depth = 0;
    // The declaration being read.
    Shape m_type;          // the type just read
    bool m_typeJust = false; // the token before completed a type
    bool m_maybeTemplate = false, m_template = false, m_templateVector = false;
    std::vector<int> m_numbers;
    bool m_prevStruct = false;
    bool m_typedef = false;
    std::string_view m_declared; // a name after a type, declared with the next token
    bool m_declActive = false;
    int m_declDepth = 0;
    Shape m_declType;
};
} // namespace

// One scan of the source with all its includes. The conditions, macros, brackets and counters
// carry over from file to file, so an included file sees its includer's macros and uses up the
// same limits.
class SourceGuard::Scanner
{
public:
    Scanner(SourceGuard& guard, std::string& messages) : m_guard(guard), m_messages(messages) {}

    bool defineMacros(const Macro* macros)
    {
        // The list ends at an entry without a name. Each entry is laid out like the text behind
        // #define and read by the same code.
        for (const Macro* m = macros; m && m->name; ++m) {
            // The space keeps a definition that starts with a bracket apart from the name, so N
            // with the definition (1+2) doesn't turn into a function-like macro. The arena holds
            // the text, since the macro's tokens point into it.
            m_arena.push_back(std::string(m->name) + " " + (m->definition ? m->definition : ""));
            const std::string& text = m_arena.back();
            Lexer lexer(text.data(), text.size());
            std::vector<Tok> line;
            bool newline = false;
            for (Tok t = lexer.next(newline); t.kind != Kind::End; t = lexer.next(newline))
                line.push_back(t);
            define(line, 0);
        }
        return !m_failed;
    }

    bool scanFile(const std::string& name, const char* data, size_t size)
    {
        if (int(m_stack.size()) > SourceLimits::kIncludeDepth)
            return fail(format("includes nested deeper than %d levels at %s", SourceLimits::kIncludeDepth, name.c_str()));
        m_stack.push_back(Frame{name, data, size, nullptr, {}});
        Lexer lexer(data, size);
        // fail() asks this lexer for the line number, so the frame has to be popped before the
        // lexer goes out of scope. Nested includes may move the frames in memory, which is why the
        // code goes through m_stack.back() each time.
        m_stack.back().lexer = &lexer;
        // Conditions the file opens and leaves open are dropped at its end down to this count. The
        // smaller of the two sizes is used there because a stray #endif may have closed one of the
        // includer's.
        size_t conditionals = m_conditions.size();
        bool atLineStart = true;
        bool newline = false;
        Tok t = lexer.next(newline);
        while (!m_failed && t.kind != Kind::End) {
            if (newline)
                atLineStart = true;
            if (atLineStart && t.is("#")) {
                directive(lexer);
                atLineStart = true;
                t = lexer.next(newline);
                continue;
            }
            atLineStart = false;
            // Skipped text is still cut into tokens, so that the directives in it are found, but
            // nothing of it is emitted.
            if (!active()) {
                t = lexer.next(newline);
                continue;
            }
            if (t.kind == Kind::Ident && macroAt(t.text)) {
                t = expandFromFile(t, lexer, newline);
                continue;
            }
            emit(t, true);
            t = lexer.next(newline);
        }
        // An unterminated #if ends with its file, as glslang reports it.
        m_conditions.resize(std::min(m_conditions.size(), conditionals));
        // glslang's parser crashes on some brackets left open, as on mismatched ones.
        if (!m_failed && m_stack.size() == 1 && !m_brackets.empty())
            fail(format("'%c' is never closed", m_brackets.back()));
        // A declaration the source ends in still reaches glslang's symbol table.
        if (!m_failed && m_stack.size() == 1 && m_depth == 0 && !m_named)
            fixName();
        // The edits are applied only now, because their offsets and the tokens refer to the text
        // as it was read.
        if (!m_stack.back().edits.empty())
            m_guard.rewrite(data, rewritten(m_stack.back()));
        m_stack.pop_back();
        return !m_failed;
    }

    bool finish()
    {
        return !m_failed;
    }

    void setTarget(const char* entry, const char* profile)
    {
        m_entry = entry ? entry : "";
        m_profile = profile ? profile : "";
    }

private:
    // Replaces length characters at an offset of the text as read; a length of 0 inserts.
    struct Edit {
        size_t at, length;
        std::string text;
    };
    struct Frame {
        std::string name;
        const char* data;
        size_t size;
        Lexer* lexer;
        std::vector<Edit> edits;
    };
    struct Condition {
        bool active;   // this branch is being read
        bool taken;    // some branch of this #if was taken
        bool enclosed; // the #if itself sits in read text
    };

    bool fail(const std::string& text)
    {
        // Only the first error is written. As the result is false in any case, callers can return
        // fail(...) directly, and later failures on the way out add no messages.
        if (m_failed)
            return false;
        m_failed = true;
        std::string where = m_stack.empty() ? m_guard.m_sourceName : m_stack.back().name;
        if (!m_stack.empty())
            where += format("(%d)", m_stack.back().lexer->line());
        m_messages += where + ": error: " + text + "\n";
        return false;
    }

    bool active() const { return m_conditions.empty() || m_conditions.back().active; }

    const MacroDef* macroAt(std::string_view name) const
    {
        if (m_macros.empty())
            return nullptr;
        auto found = m_macros.find(name);
        return found == m_macros.end() ? nullptr : &found->second;
    }

    bool count(size_t tokens)
    {
        // Counts tokens handled, not tokens kept, so macros that double their argument at each
        // level hit the limit before memory runs out. The counter starts at 0 for each expansion
        // from the file and each #if.
        m_work += tokens;
        if (m_work > SourceLimits::kMacroWork)
            return fail(format("macro expansion exceeds %zu tokens", SourceLimits::kMacroWork));
        return true;
    }

    // The file's text with the edits made; blanked text keeps its newlines, so lines stay put.
    static std::string rewritten(Frame& frame)
    {
        std::vector<Edit>& edits = frame.edits;
        // Edits aren't recorded in order of position: moveUniformParameters adds the change to the
        // parameter list before the insertion in front of the function. The sort is stable, so
        // edits at one offset keep the order in which they were made.
        std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at < b.at; });
        std::string text;
        size_t at = 0;
        for (const Edit& e : edits) {
            if (e.at < at)
                continue; // inside an edit already made
            text.append(frame.data + at, e.at - at);
            text += e.text;
            at = e.at + e.length;
        }
        text.append(frame.data + at, frame.size - at);
        return text;
    }

    // Replaces [from, to) of the current file by spaces, keeping its newlines.
    void blank(size_t from, size_t to)
    {
        // Spaces of the same length keep the columns as well as the lines, so glslang's messages
        // still point at the right place.
        Frame& f = m_stack.back();
        std::string text(f.data + from, to - from);
        for (char& c : text)
            if (c != '\n' && c != '\r')
                c = ' ';
        f.edits.push_back(Edit{from, to - from, text});
    }

    // --- directives ---

    void directive(Lexer& lexer)
    {
        // Each token is read through a copy, so that the one starting the next line stays.
        auto sameLine = [&lexer](Tok& t) {
            Lexer probe = lexer;
            bool newline = false;
            t = probe.next(newline);
            if (newline || t.kind == Kind::End)
                return false;
            lexer = probe;
            return true;
        };
        Tok name;
        if (!sameLine(name))
            return; // a lone '#'
        // The operand is taken as raw text, because a name in angle brackets would fall apart into
        // tokens. In skipped text the line is read like any other directive and then ignored.
        if (name.text == "include" && active()) {
            include(lexer.restOfLine());
            return;
        }
        std::vector<Tok> rest;
        for (Tok t; sameLine(t);)
            rest.push_back(t);
        std::string_view word = name.text;
        if (word == "if" || word == "ifdef" || word == "ifndef") {
            // Inside skipped text the expression isn't evaluated, yet a condition is pushed all
            // the same, so that its #endif closes the right one.
            bool enclosed = active();
            bool value = false;
            if (enclosed) {
                if (word == "if")
                    value = evaluate(rest);
                else
                    value = !rest.empty() && (macroAt(rest[0].text) != nullptr) == (word == "ifdef");
            }
            m_conditions.push_back(Condition{enclosed && value, enclosed && value, enclosed});
        } else if (word == "elif") {
            if (m_conditions.empty())
                return;
            Condition& c = m_conditions.back();
            // After a branch has been taken the rest are skipped without evaluating their
            // expressions. With #if 1, #elif X and #else, taken is true from the start and both
            // later branches stay inactive.
            if (!c.enclosed || c.taken) {
                c.active = false;
                return;
            }
            c.active = evaluate(rest);
            c.taken = c.active;
        } else if (word == "else") {
            if (m_conditions.empty())
                return;
            Condition& c = m_conditions.back();
            c.active = c.enclosed && !c.taken;
            c.taken = true;
        } else if (word == "endif") {
            if (!m_conditions.empty())
                m_conditions.pop_back();
        } else if (!active()) {
            return;
        } else if (word == "define") {
            define(rest, 0);
        } else if (word == "undef") {
            if (!rest.empty())
                m_macros.erase(rest[0].text);
        } else if (word == "pragma" && !rest.empty() && rest[0].text == "once") {
            // The name is the one the header was included by, the same text that include() looks
            // up.
            m_once.insert(m_stack.back().name);
        }
    }

    void define(const std::vector<Tok>& line, size_t at)
    {
        // A line without a name defines nothing. A later definition of the same name simply
        // replaces the earlier one.
        if (at >= line.size() || line[at].kind != Kind::Ident)
            return;
        MacroDef macro;
        std::string_view name = line[at].text;
        ++at;
        // A function-like macro has its '(' right after the name.
        if (at < line.size() && line[at].is("(") && line[at].text.data() == name.data() + name.size()) {
            macro.function = true;
            // The three dots of a variadic macro arrive as three tokens; they are skipped together
            // and stored as one parameter called __VA_ARGS__.
            for (++at; at < line.size() && !line[at].is(")"); ++at)
                if (line[at].kind == Kind::Ident)
                    macro.params.push_back(line[at].text);
                else if (line[at].text == ".")
                    macro.params.push_back("__VA_ARGS__"), at += 2;
            ++at;
        }
        for (; at < line.size(); ++at)
            macro.body.push_back(line[at]);
        m_macros[name] = std::move(macro);
    }

    void include(std::string_view operand)
    {
        size_t open = operand.find_first_of("\"<");
        if (open == std::string_view::npos)
            return; // glslang reports the malformed directive
        bool system = operand[open] == '<';
        size_t close = operand.find(system ? '>' : '"', open + 1);
        if (close == std::string_view::npos)
            return;
        std::string header(operand.substr(open + 1, close - open - 1));
        if (m_once.count(header))
            return;
        for (const Frame& f : m_stack)
            if (f.name == header) {
                fail("recursive include " + header);
                return;
            }
        if (int(m_stack.size()) > SourceLimits::kIncludeDepth) {
            fail(format("includes nested deeper than %d levels at %s", SourceLimits::kIncludeDepth, header.c_str()));
            return;
        }
        // Repeated includes of one header count each time, as each is scanned again.
        if (++m_includes > SourceLimits::kIncludes) {
            fail(format("more than %d includes", SourceLimits::kIncludes));
            return;
        }
        const std::string& includer = m_stack.back().name;
        // One header name can lead to different files depending on who includes it and on quotes
        // or angle brackets, so all three make up the key. The newline separates the parts, as an
        // operand never holds one. SourceGuard::included builds the same key.
        std::string key = includer + (system ? "\n<" : "\n\"") + header;
        auto found = m_guard.m_opened.find(key);
        if (found == m_guard.m_opened.end()) {
            const void* data = nullptr;
            uint32_t bytes = 0;
            // The main source has no parent data; a header passes the data of the file that
            // includes it.
            const char* parent = m_stack.size() > 1 ? m_stack.back().data : nullptr;
            if (!m_guard.m_include ||
                d3d9::failed(m_guard.m_include->open(system ? IncludeType::System : IncludeType::Local, header.c_str(),
                                                     parent, &data, &bytes))) {
                fail("cannot open include " + header);
                return;
            }
            // Noted at once after a successful open, so the destructor closes it even when the
            // scan fails later.
            m_guard.m_toClose.push_back(data);
            File file;
            file.name = header;
            file.data = static_cast<const char*>(data);
            file.size = data ? bytes : 0;
            found = m_guard.m_opened.emplace(key, file).first;
            m_guard.m_names.insert(header);
        }
        // The size is added on every inclusion, even when the file was already open, because the
        // limit is on the text scanned.
        m_bytes += found->second.size;
        if (m_bytes > SourceLimits::kIncludedBytes) {
            fail(format("included files exceed %zu bytes", SourceLimits::kIncludedBytes));
            return;
        }
        // A copy, since scanning the file can add entries to m_opened and rewrite() can swap this
        // entry's data while the scan still reads the old text.
        File file = found->second;
        scanFile(file.name, file.data, file.size);
    }

    // --- #if expressions ---

    bool evaluate(const std::vector<Tok>& line)
    {
        std::vector<Tok> resolved;
        // defined is settled before macros are expanded. With FOO defined as 1, defined(FOO) would
        // otherwise turn into defined(1). With brackets, i ends on the closing one, and the loop
        // steps past it.
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i].kind == Kind::Ident && line[i].text == "defined") {
                size_t n = i + 1;
                bool paren = n < line.size() && line[n].is("(");
                if (paren)
                    ++n;
                bool defined = n < line.size() && macroAt(line[n].text);
                i = paren ? n + 1 : n;
                resolved.push_back(Tok{defined ? "1" : "0", Kind::Number});
            } else {
                resolved.push_back(line[i]);
            }
        }
        std::vector<Tok> expanded;
        m_work = 0;
        if (!expandList(resolved, expanded, 0))
            return false;
        // Points at a local vector, so it is good only for the parse that follows.
        m_expr = &expanded;
        m_exprAt = 0;
        return conditional() != 0;
    }

    const Tok& peek() const
    {
        // Reading past the end gives an End token, so the parser below needs no bounds checks.
        static const Tok end;
        return m_exprAt < m_expr->size() ? (*m_expr)[m_exprAt] : end;
    }

    bool accept(const char* p)
    {
        if (peek().is(p)) {
            ++m_exprAt;
            return true;
        }
        return false;
    }

    long long conditional()
    {
        long long c = binary(0);
        // Both arms are parsed whichever is chosen, since the position has to move past them. A
        // missing colon is tolerated.
        if (accept("?")) {
            long long a = conditional();
            accept(":");
            long long b = conditional();
            return c ? a : b;
        }
        return c;
    }

    long long binary(int level)
    {
        // The levels run from loosest to tightest, and each side of an operator is read one level
        // tighter. The loop groups to the left: 10 - 4 - 3 gives 6 and then 3. Rows with fewer
        // than four operators end in null entries, hence the test of candidate.
        static const char* const kLevels[][4] = {{"||"}, {"&&"}, {"|"}, {"^"}, {"&"}, {"==", "!="},
                                                  {"<", ">", "<=", ">="}, {"<<", ">>"}, {"+", "-"},
                                                  {"*", "/", "%"}};
        const int levels = int(sizeof kLevels / sizeof kLevels[0]);
        if (level == levels)
            return unary(0);
        long long left = binary(level + 1);
        for (;;) {
            const char* op = nullptr;
            for (const char* candidate : kLevels[level])
                if (candidate && accept(candidate)) {
                    op = candidate;
                    break;
                }
            if (!op)
                return left;
            // The right side is read even if the left already decides || or &&, because its tokens
            // must be used up. A division by zero there yields 0 instead of stopping.
            long long right = binary(level + 1);
            std::string_view o = op;
            // Arithmetic goes through unsigned values, where overflow wraps; on signed ones it
            // would be undefined. Shift counts are cut to 0 to 63 for the same reason, and the one
            // signed division that overflows gives 0.
            unsigned long long l = static_cast<unsigned long long>(left), r = static_cast<unsigned long long>(right);
            if (o == "||") left = left || right;
            else if (o == "&&") left = left && right;
            else if (o == "|") left = static_cast<long long>(l | r);
            else if (o == "^") left = static_cast<long long>(l ^ r);
            else if (o == "&") left = static_cast<long long>(l & r);
            else if (o == "==") left = left == right;
            else if (o == "!=") left = left != right;
            else if (o == "<") left = left < right;
            else if (o == ">") left = left > right;
            else if (o == "<=") left = left <= right;
            else if (o == ">=") left = left >= right;
            else if (o == "<<") left = static_cast<long long>(l << (r & 63));
            else if (o == ">>") left = static_cast<long long>(l >> (r & 63));
            else if (o == "+") left = static_cast<long long>(l + r);
            else if (o == "-") left = static_cast<long long>(l - r);
            else if (o == "*") left = static_cast<long long>(l * r);
            else if (right == 0 || (left == INT64_MIN && right == -1)) left = 0;
            else if (o == "/") left = left / right;
            else left = left % right;
        }
    }

    long long unary(int depth)
    {
        // The bracket bound keeps this recursion shallow; the depth guards what brackets miss.
        if (depth > SourceLimits::kNesting) {
            fail(format("expression nested deeper than %d levels", SourceLimits::kNesting));
            m_exprAt = m_expr->size();
            return 0;
        }
        if (accept("!"))
            return !unary(depth + 1);
        if (accept("-"))
            return static_cast<long long>(0ull - static_cast<unsigned long long>(unary(depth + 1)));
        if (accept("+"))
            return unary(depth + 1);
        if (accept("~"))
            return ~unary(depth + 1);
        if (accept("(")) {
            // Jumping to the end of the expression on failure leaves every caller up the stack
            // with an End token, so the recursion unwinds without reading more.
            if (++m_exprDepth > SourceLimits::kNesting) {
                fail(format("expression nested deeper than %d levels", SourceLimits::kNesting));
                m_exprAt = m_expr->size();
                return 0;
            }
            long long v = conditional();
            --m_exprDepth;
            accept(")");
            return v;
        }
        const Tok& t = peek();
        if (t.kind == Kind::End)
            return 0;
        // The token is used up whatever it is, so the parser moves on even on malformed text. A
        // name still here is no macro and counts as 0.
        ++m_exprAt;
        if (t.kind != Kind::Number)
            return 0;
        std::string digits(t.text);
        // Base 0 follows the prefix: 0x10 is 16 and 010 is 8. Reading stops at a suffix, so 1u is
        // 1.
        return static_cast<long long>(std::strtoull(digits.c_str(), nullptr, 0));
    }

    // --- macro expansion ---

    bool disabled(std::string_view name) const
    {
        for (std::string_view d : m_disabled)
            if (d == name)
                return true;
        return false;
    }

    // The arguments of an invocation from `next`, which yields tokens until the end; false when
    // the ')' never comes.
    template <typename Next>
    bool collectArguments(const MacroDef& macro, Next next, std::vector<std::vector<Tok>>& args)
    {
        // There is one argument from the start, so F() passes a single empty one.
        args.assign(1, {});
        int depth = 0;
        for (;;) {
            Tok t = next();
            if (t.kind == Kind::End)
                return false;
            if (t.is("(")) {
                if (++depth > SourceLimits::kNesting)
                    return fail(format("brackets nested deeper than %d levels", SourceLimits::kNesting));
            } else if (t.is(")")) {
                // The bracket that closes the invocation is the one met at depth 0; it is used up
                // but not stored.
                if (depth-- == 0)
                    break;
            } else if (t.is(",") && depth == 0 && args.size() < std::max<size_t>(1, macro.params.size())) {
                // Once there are as many arguments as parameters, further commas join the last
                // one. For F(a, b), the call F(1, 2, 3) passes 1 and then 2, 3, which is also how
                // __VA_ARGS__ collects the rest.
                args.emplace_back();
                continue;
            }
            args.back().push_back(t);
            if (!count(1))
                return false;
        }
        return true;
    }

    // The body with its parameters replaced, then rescanned with the macro switched off.
    bool invoke(std::string_view name, const MacroDef& macro, const std::vector<std::vector<Tok>>& args,
                std::vector<Tok>& out, int depth)
    {
        if (depth > SourceLimits::kMacroDepth)
            return fail(format("macros nested deeper than %d levels", SourceLimits::kMacroDepth));
        std::vector<Tok> replaced;
        std::vector<std::vector<Tok>> expandedArgs(args.size());
        std::vector<bool> expandedDone(args.size(), false);
        auto param = [&](const Tok& t) -> int {
            if (!macro.function || t.kind != Kind::Ident)
                return -1;
            // A parameter that got no argument gives -1, and its name stays in the body as an
            // ordinary token.
            for (size_t p = 0; p < macro.params.size(); ++p)
                if (macro.params[p] == t.text)
                    return p < args.size() ? int(p) : -1;
            return -1;
        };
        const std::vector<Tok>& body = macro.body;
        for (size_t i = 0; i < body.size(); ++i) {
            const Tok& t = body[i];
            if (macro.function && t.is("#") && i + 1 < body.size() && param(body[i + 1]) >= 0) {
                replaced.push_back(Tok{"\"\"", Kind::String});
                ++i;
            } else if (t.is("##") && !replaced.empty() && i + 1 < body.size()) {
                const Tok& right = body[i + 1];
                int p = param(right);
                // The operands of ## are the arguments as written, unexpanded. Only the first
                // token on the right is glued: for x ## n with n passed as 1 + 2, the result is x1
                // + 2. An empty argument leaves the left side alone.
                std::vector<Tok> rhs = p >= 0 ? args[size_t(p)] : std::vector<Tok>{right};
                ++i;
                if (!rhs.empty()) {
                    // The joined name exists in no file, so the arena has to hold it for the
                    // tokens that view it.
                    m_arena.push_back(std::string(replaced.back().text) + std::string(rhs[0].text));
                    const std::string& pasted = m_arena.back();
                    replaced.back() = Tok{pasted, identStart(pasted[0]) ? Kind::Ident : Kind::Punct};
                    replaced.insert(replaced.end(), rhs.begin() + 1, rhs.end());
                }
            } else if (int p = param(t); p >= 0) {
                bool raw = (i + 1 < body.size() && body[i + 1].is("##")) || (i > 0 && body[i - 1].is("##"));
                if (raw) {
                    replaced.insert(replaced.end(), args[size_t(p)].begin(), args[size_t(p)].end());
                } else {
                    // An argument is expanded once, on first use, and copied after that. Each copy
                    // is still counted, which bounds a body that repeats its parameter many times.
                    if (!expandedDone[size_t(p)]) {
                        if (!expandList(args[size_t(p)], expandedArgs[size_t(p)], depth + 1))
                            return false;
                        expandedDone[size_t(p)] = true;
                    }
                    replaced.insert(replaced.end(), expandedArgs[size_t(p)].begin(), expandedArgs[size_t(p)].end());
                    if (!count(expandedArgs[size_t(p)].size()))
                        return false;
                }
            } else {
                replaced.push_back(t);
            }
            if (!count(1))
                return false;
        }
        // The macro's own name is off limits while its result is read again, so #define f f(1)
        // expands once instead of forever. The list works as a stack: outer macros stay disabled
        // inside inner ones.
        m_disabled.push_back(name);
        bool ok = expandList(replaced, out, depth + 1);
        m_disabled.pop_back();
        return ok;
    }

    bool expandList(const std::vector<Tok>& in, std::vector<Tok>& out, int depth)
    {
        if (depth > SourceLimits::kMacroDepth)
            return fail(format("macros nested deeper than %d levels", SourceLimits::kMacroDepth));
        for (size_t i = 0; i < in.size() && !m_failed; ++i) {
            const Tok& t = in[i];
            const MacroDef* macro = t.kind == Kind::Ident ? macroAt(t.text) : nullptr;
            // A function-like macro without a bracket behind it is an ordinary name, and so is one
            // that is being expanded already.
            if (!macro || disabled(t.text) || (macro->function && !(i + 1 < in.size() && in[i + 1].is("(")))) {
                out.push_back(t);
                if (!count(1))
                    return false;
                continue;
            }
            std::vector<std::vector<Tok>> args;
            if (macro->function) {
                // Starts after the name and its bracket. When the arguments are read, at is one
                // past the closing bracket, so i is set back by one for the loop to step over.
                size_t at = i + 2;
                bool closed = collectArguments(*macro, [&]() { return at < in.size() ? in[at++] : Tok{}; }, args);
                if (m_failed)
                    return false;
                // The bracket never came: the name is kept as it is and the tokens after it are
                // read again as usual.
                if (!closed) {
                    out.push_back(t);
                    continue;
                }
                i = at - 1;
            }
            if (!invoke(t.text, *macro, args, out, depth + 1))
                return false;
        }
        return !m_failed;
    }

    // Expands the macro named by `t` from the file and emits the result; returns the token after.
    Tok expandFromFile(const Tok& t, Lexer& lexer, bool& newline)
    {
        const MacroDef& macro = *macroAt(t.text);
        std::vector<std::vector<Tok>> args;
        m_work = 0; // the work bound is per expansion; emitted tokens have their own
        if (macro.function) {
            // The copy reads the bracket and the arguments, which may run over several lines. Only
            // a complete invocation moves the real lexer; otherwise the name is emitted alone and
            // reading resumes right behind it.
            Lexer probe = lexer;
            bool nl = false;
            Tok open = probe.next(nl);
            if (!open.is("(")) {
                emit(t);
                return lexer.next(newline);
            }
            bool closed = collectArguments(macro, [&]() {
                bool n = false;
                return probe.next(n);
            }, args);
            if (m_failed)
                return Tok{};
            if (!closed) {
                emit(t);
                return lexer.next(newline);
            }
            lexer = probe;
        }
        std::vector<Tok> out;
        if (invoke(t.text, macro, args, out, 1))
            for (const Tok& e : out)
                if (!emit(e))
                    break;
        return m_failed ? Tok{} : lexer.next(newline);
    }

    // --- what glslang will parse ---

    bool emit(const Tok& t, bool direct = false)
    {
        if (++m_tokens > SourceLimits::kTokens)
            return fail(format("the source expands to more than %zu tokens", SourceLimits::kTokens));
        // The checks here have a fixed order: mul and nesting look at the token first, then its
        // place in the file is noted, which the declaration code needs for its edits.
        if (const std::string& error = m_mul.feed(t); !error.empty())
            return fail(error);
        if (!nesting(t))
            return false;
        m_direct = direct && !m_stack.empty();
        // Only a token read straight from the file has an offset in it; one from a macro points
        // into other text. A single macro token in a statement makes all of that statement
        // uneditable.
        m_at = m_direct ? size_t(t.text.data() - m_stack.back().data) : 0;
        if (!m_direct)
            m_statementDirect = false;
        if (m_postfixPending) {
            m_postfixPending = false;
            if (!t.is(";") && !t.is(",") && !t.is(")"))
                return fail("++ and -- after an operand are supported only alone or on the right of '='");
        }
        // Must come before the token is added to m_recent, as postfix() expects the operand to be
        // the last entry there.
        if ((t.is("++") || t.is("--")) && !postfix())
            return false;
        bool boundary = t.is(";") || t.is("{") || t.is("}");
        // At the length limit the stored tokens are dropped and m_recentLost is set, so postfix()
        // knows that the start of the statement is gone. A real boundary clears the flag.
        if (boundary || m_recent.size() >= kRecent) {
            m_recent.clear();
            m_recentLost = !boundary;
        } else
            m_recent.push_back(Recent{t, m_at, m_direct, m_stack.size()});
        if (t.kind == Kind::Punct && t.text.size() == 1) {
            char c = t.text[0];
            if (c == '(' || c == '[' || c == '{') {
                // An opening bracket is reported at the depth it stands in, before m_depth grows.
                // The ( of a function goes to declaration() and a [ among its parameters to
                // inner(), while anything deeper goes to neither.
                if (m_depth == 0)
                    declaration(t);
                else if (m_depth == 1)
                    inner(t);
                if (++m_depth > SourceLimits::kNesting)
                    return fail(format("brackets nested deeper than %d levels", SourceLimits::kNesting));
                // HLSL has no braces inside ( or [; glslang's parser crashes on some.
                if (c == '{' && !m_brackets.empty() && m_brackets.back() != '{')
                    return fail(format("'{' inside '%c'", m_brackets.back()));
                m_brackets.push_back(c);
                return !m_failed;
            }
            if (c == ')' || c == ']' || c == '}') {
                // glslang's parser crashes on some mismatched brackets; they are errors anyway.
                char open = c == ')' ? '(' : c == ']' ? '[' : '{';
                if (m_brackets.empty() || m_brackets.back() != open)
                    return fail(format("'%c' does not close %s", c,
                                       m_brackets.empty() ? "a bracket" : format("'%c'", m_brackets.back()).c_str()));
                m_brackets.pop_back();
                // closed() is called only for the bracket that brings the depth back to 0; inner
                // ones end without notice.
                if (--m_depth == 0)
                    closed(t);
                return !m_failed;
            }
            if (c == ';' && ++m_statements > SourceLimits::kStatements)
                return fail(format("more than %d statements", SourceLimits::kStatements));
        }
        if (m_depth == 0)
            declaration(t);
        else if (m_depth == 1)
            inner(t);
        return !m_failed;
    }

    // glslang's parser and tree walks recurse once per operator of an expression and per
    // statement nested in another (an else-if chain nests too); brackets are bounded elsewhere.
    bool nesting(const Tok& t)
    {
        // There is one count per open brace, plus the outermost one.
        if (m_controls.empty())
            m_controls.push_back(0);
        // Whether a statement has really ended shows only in the next token, as an else would
        // continue it. In if (a) if (b) x; y; the total rises to 2 and falls to 0 when y arrives.
        if (m_statementEnded && !(t.kind == Kind::Ident && t.text == "else")) {
            m_controlTotal -= m_controls.back();
            m_controls.back() = 0;
        }
        m_statementEnded = false;
        bool afterElse = m_afterElse;
        m_afterElse = false;
        if (t.is("{")) {
            m_controls.push_back(0);
            m_operators = 0;
        } else if (t.is("}")) {
            m_controlTotal -= m_controls.back();
            if (m_controls.size() > 1)
                m_controls.pop_back();
            else
                m_controls.back() = 0;
            m_operators = 0;
            m_statementEnded = true;
        } else if (t.is(";")) {
            m_operators = 0;
            m_statementEnded = m_brackets.empty() || m_brackets.back() == '{'; // not for (;;)
        } else if (t.kind == Kind::Ident && (t.text == "if" || t.text == "else" || t.text == "for" ||
                                             t.text == "while" || t.text == "do" || t.text == "switch")) {
            // In a chain of else if each else adds one level and the if behind it adds none.
            bool elseIf = afterElse && t.text == "if"; // one level, as glslang nests it
            m_afterElse = t.text == "else";
            if (elseIf)
                return true;
            ++m_controls.back();
            if (++m_controlTotal > SourceLimits::kControlNesting)
                return fail(format("statements nested deeper than %d levels", SourceLimits::kControlNesting));
        } else if (t.kind == Kind::Punct && !t.is("(") && !t.is(")") && !t.is("[") && !t.is("]") &&
                   !(t.is(",") && !m_brackets.empty() && m_brackets.back() == '{')) {
            // An initialiser's commas build a list, not a chain.
            if (++m_operators > SourceLimits::kOperators)
                return fail(format("more than %d operators in one statement", SourceLimits::kOperators));
        }
        return true;
    }

    static bool isKeyword(std::string_view w)
    {
        return w == "return" || w == "else" || w == "case" || w == "do";
    }

    // glslang's parser crashes when x++ or x-- of something that cannot be incremented (an
    // undeclared name, a sampler, a struct) is an operand, a return value or an argument, even in
    // brackets; alone, or on the right of '=', it reports the error. Only those places are
    // taken.
    bool postfix()
    {
        if (m_recent.empty())
            return true;
        // Walks back from the last token to the start of the operand. In y = a.b[i]++ it goes from
        // ] to [, then to b, over the dot to a, and finds = in front, which is allowed. Then
        // m_postfixPending makes emit() insist on ; , or ) as the next token.
        size_t j = m_recent.size() - 1;
        auto operand = [](const Recent& r) {
            return (r.tok.kind == Kind::Ident && !isKeyword(r.tok.text)) || r.tok.kind == Kind::Number ||
                   r.tok.is(")") || r.tok.is("]");
        };
        if (!operand(m_recent[j]))
            return true; // a prefix operator
        for (;;) {
            const Recent& r = m_recent[j];
            if (r.tok.is(")") || r.tok.is("]")) {
                const char* close = r.tok.is(")") ? ")" : "]";
                const char* open = r.tok.is(")") ? "(" : "[";
                int depth = 0;
                size_t k = j;
                // Searches backwards for the partner of this bracket. Running out of tokens means
                // that the stored part of the statement doesn't hold it.
                for (;; --k) {
                    if (m_recent[k].tok.is(close))
                        ++depth;
                    else if (m_recent[k].tok.is(open) && --depth == 0)
                        break;
                    if (k == 0)
                        return fail("the operand of ++ or -- is too long");
                }
                j = k;
                // An index, or a bracket behind a name that isn't a keyword, belongs to what
                // stands before it, so the walk goes on. Any other bracket just groups and starts
                // the operand itself.
                if (k > 0 && (m_recent[k].tok.is("[") ||
                              (m_recent[k - 1].tok.kind == Kind::Ident && !isKeyword(m_recent[k - 1].tok.text)))) {
                    --j;
                    continue;
                }
                break;
            }
            if (j >= 2 && m_recent[j - 1].tok.is(".")) {
                j -= 2;
                continue;
            }
            break;
        }
        // With the start of the statement dropped, there is no telling what precedes the operand,
        // so it is refused.
        if (j == 0 && m_recentLost)
            return fail("the operand of ++ or -- is too long");
        if (j > 0 && !m_recent[j - 1].tok.is("="))
            return fail("++ and -- after an operand are supported only alone or on the right of '='");
        m_postfixPending = true;
        return true;
    }

    void resetStatement()
    {
        // Called when a ; or a brace ends a top-level statement, leaving nothing of its type, name
        // or edit positions to affect the next.
        m_typed = false;
        m_idents = 0;
        m_named = false;
        m_function = false;
        m_sawAssign = false;
        m_skip = false;
        m_static = false;
        m_annotation = 0;
        m_name = {};
        m_type = {};
        m_typeWord = {};
        m_pending = {};
        m_array = false;
        m_statementDirect = m_direct;
        m_frame = m_stack.size();
        m_textureFrom = kNone;
        resetSegment();
    }

    void resetSegment()
    {
        // These belong to one declared name. A comma clears only them and keeps the type, so each
        // name in a list is handled on its own.
        m_samplerState = kNone;
        m_initFrom = kNone;
        m_initCommas.clear();
        m_initNested = false;
        m_colon = kNone;
        m_register = kNone;
        m_profileWord = kNone;
        m_profileComma = kNone;
        m_profileMatches = false;
        m_expectSamplerState = false;
    }

    // An edit needs an offset that means something: this token and the whole statement must come
    // straight from text, and from one file. Without that, the code is left unedited.
    bool editable() const { return m_direct && m_statementDirect && m_frame == m_stack.size(); }

    // The statement's name so far is settled: it names no function. glslang adds a global to
    // its uniform block as soon as it reads the name and crashes when the name is taken, so
    // every identifier after the type counts (malformed text like "float4 g t;" declares g).
    void fixName()
    {
        m_named = true;
        m_name = m_pending;
        m_type = m_typeWord;
        // Cleared first, so that if no name gets declared, finishSegment cannot warn about the one
        // before.
        m_declaredAt = nullptr;
        declarePending();
    }

    void declarePending()
    {
        std::string_view name = m_pending;
        m_pending = {};
        // Names in a function's statement aren't recorded, and neither are those after typedef,
        // struct and the other skipping words.
        if (name.empty() || m_function || m_skip)
            return;
        if (isObjectType(m_typeWord)) {
            fail(std::string(name) + ": Texture and SamplerState objects are not supported; use sampler2D, "
                                     "sampler3D or samplerCUBE");
            return;
        }
        if (auto type = m_structs.find(name); type != m_structs.end()) {
            fail("redefinition of " + std::string(name) + " (a struct at " + type->second + ")");
            return;
        }
        auto [at, fresh] = m_globals.emplace(name, std::string());
        if (!fresh) {
            fail("redefinition of " + std::string(name) + " (first declared at " + at->second + ")");
            return;
        }
        at->second = m_stack.back().name + format("(%d)", m_stack.back().lexer->line());
        // The address stays good while more globals are added, because the map keeps its entries
        // in place when it grows.
        m_declaredAt = &at->second;
        m_guard.m_places.emplace(std::string(name), at->second);
    }

    void finishSegment()
    {
        // For a plain float4 a; nothing before the semicolon has settled the name, so it is
        // declared here.
        if (!m_named)
            fixName();
        // Only the effect framework reads a constant's initialiser; Direct3D 9's compiler keeps
        // the constant and drops the value.
        if (m_declaredAt && m_sawAssign && !m_static && m_textureFrom == kNone && !m_wasSamplerState)
            m_messages += *m_declaredAt + ": warning: constant " + std::string(m_name) +
                          ": its initialiser is dropped; the constant starts undefined\n";
    }

    // Direct3D 10's objects, which the Direct3D 9 dialect refuses.
    static bool isObjectType(std::string_view w)
    {
        static const char* const kTypes[] = {"Texture1D", "Texture2D", "Texture3D", "TextureCube", "Texture1DArray",
                                             "Texture2DArray", "Texture2DMS", "TextureCubeArray", "SamplerState",
                                             "SamplerComparisonState", "Buffer", "RWTexture2D", "RWBuffer"};
        for (const char* type : kTypes)
            if (w == type)
                return true;
        return false;
    }

    static bool isTextureWord(std::string_view w)
    {
        return w == "texture" || w == "Texture" || w == "texture1D" || w == "texture2D" || w == "texture3D" ||
               w == "textureCUBE" || w == "texture1d" || w == "texture2d" || w == "texture3d" || w == "texturecube";
    }

    // The components of floatN, floatRxC and their half forms; 0 for anything else.
    static int components(std::string_view type)
    {
        // float4x3 gives 12, half3 gives 3 and float1 gives 1. A bare float gives 0, which
        // groupInitialiser treats like any type it has no need to group for.
        if (type.compare(0, 5, "float") == 0)
            type.remove_prefix(5);
        else if (type.compare(0, 4, "half") == 0)
            type.remove_prefix(4);
        else
            return 0;
        auto digit = [](char c) { return c >= '1' && c <= '4' ? c - '0' : 0; };
        if (type.size() == 1)
            return digit(type[0]);
        if (type.size() == 3 && type[1] == 'x')
            return digit(type[0]) * digit(type[2]);
        return 0;
    }

    // "vs", "ps" or a full profile name, as register(vs, c5) and register(ps_3_0, c2) name them.
    static bool isProfileWord(std::string_view w)
    {
        // Matches vs, ps, vs_3_0 and the like; the underscore test keeps a name such as vsScale
        // out.
        return (w.compare(0, 2, "vs") == 0 || w.compare(0, 2, "ps") == 0) && (w.size() == 2 || w[2] == '_');
    }

    // The globals a top-level statement declares, seen a token at a time outside brackets, and
    // what Direct3D 9's compiler takes there that glslang does not.
    void declaration(const Tok& t)
    {
        // Everything between the angle brackets of an annotation is skipped, and nested ones are
        // counted, so the names inside it don't count as globals.
        if (m_annotation > 0) {
            if (t.is("<"))
                ++m_annotation;
            else if (t.is(">"))
                --m_annotation;
            return;
        }
        if (m_expectSamplerState) {
            // Only the token directly after = can be sampler_state. The edit is to start at the =
            // itself, hence m_assignAt.
            m_expectSamplerState = false;
            if (t.kind == Kind::Ident && t.text == "sampler_state" && editable())
                m_samplerState = m_assignAt;
        }
        // A colon matters only if register follows at once; then m_register remembers the colon's
        // place, so that the whole clause can be blanked. After any other word, such as a
        // semantic, it is forgotten.
        if (m_colon != kNone && m_register == kNone) {
            if (t.kind == Kind::Ident && t.text == "register" && editable())
                m_register = m_colon;
            else
                m_colon = kNone;
        }
        if (t.kind == Kind::Ident) {
            if (m_idents == 0) {
                // The first word, qualifiers included, is where moveUniformParameters inserts its
                // globals.
                m_statementStart = m_at;
                m_statementDirect = m_direct;
                m_frame = m_stack.size();
                if (startsDeclarationSkip(t.text))
                    m_skip = true;
                if (t.text == "cbuffer" || t.text == "tbuffer")
                    m_buffer = true;
                else if (isTextureWord(t.text) && editable())
                    m_textureFrom = m_at;
            } else if (m_buffer && m_idents == 1) {
                m_buffer = false;
                fail(std::string(t.text[0] == 'c' ? "cbuffer " : "tbuffer ") + std::string(t.text) +
                     ": only global constants are supported");
                return;
            }
            // Outside initialisers a declaration names no global but its own: glslang's grammar
            // carves declarations out of malformed text in ways that redeclare one and crash.
            if (!m_sawAssign && m_globals.count(t.text)) {
                fail("redefinition of " + std::string(t.text) + " (first declared at " + m_globals[t.text] + ")");
                return;
            }
            // A struct's name only ever comes first, as the type.
            if (auto type = m_structs.find(t.text); type != m_structs.end() && !m_sawAssign && m_typed) {
                fail("redefinition of " + std::string(t.text) + " (a struct at " + type->second + ")");
                return;
            }
            // Recorded at the first word after struct, so a later global of that name is caught by
            // declarePending or the test above.
            if (m_idents == 1 && m_last == "struct" && !m_named)
                m_structs.emplace(t.text, m_stack.back().name + format("(%d)", m_stack.back().lexer->line()));
            if (t.text == "static" || t.text == "const")
                m_static = true;
            if (!m_named) {
                if (m_typed) {
                    // In float4 g t; the name g waits in m_pending until t shows that another word
                    // follows, and is then declared. Just a ( directly behind a name keeps it from
                    // being declared, as it names a function.
                    if (!m_pending.empty())
                        declarePending();
                    m_pending = t.text;
                } else if (!isQualifier(t.text)) {
                    m_typeWord = t.text;
                }
                m_last = t.text;
                ++m_idents;
            }
            if (!isQualifier(t.text))
                m_typed = true;
            return;
        }
        m_buffer = false;
        if (t.kind != Kind::Punct)
            return;
        if (t.is("(")) {
            if (!m_named) {
                m_name = m_pending;
                m_pending = {};
                m_named = true;
                m_function = true;
                m_inParams = true;
                m_paramIdents = 0;
                // m_last holds the word before the bracket, which is the function's name.
                // Parameter positions are collected only for the entry point, and only if its text
                // can be edited.
                m_entryParams = m_last == m_entry;
                m_paramFirst = {};
                if (m_last == m_entry && editable()) {
                    m_params.clear();
                    m_paramsFrom = m_at;
                }
            }
        } else if (t.is("[")) {
            if (!m_named)
                fixName();
            m_array = true;
        } else if (t.is(":")) {
            if (!m_named)
                fixName();
            m_colon = editable() ? m_at : kNone;
        } else if (t.is("=")) {
            if (!m_named)
                fixName();
            m_sawAssign = true;
            m_wasSamplerState = false;
            m_assignAt = m_at;
            m_expectSamplerState = true;
        } else if (t.is("<")) {
            if (!m_sawAssign)
                m_annotation = 1;
        } else if (t.is(",")) {
            finishSegment();
            m_named = false;
            m_sawAssign = false;
            m_wasSamplerState = false;
            // Counts the type as already read, so the next word is taken as a name and not as the
            // start of a new statement.
            m_idents = 1;
            resetSegment();
        } else if (t.is(";")) {
            finishSegment();
            // Blanks a texture declaration from its first word through the semicolon; the name has
            // been recorded as a global by now.
            if (m_textureFrom != kNone && editable())
                blank(m_textureFrom, m_at + 1);
            m_wasSamplerState = false;
            resetStatement();
        } else if (t.is("{")) {
            // Without an = the brace opens a body, so the statement ends here. With one it opens
            // an initialiser, which is worth grouping only for an array of a type with more than
            // one component.
            if (!m_sawAssign)
                resetStatement();
            else if (m_samplerState == kNone && m_array && components(m_type) > 1 && editable() &&
                     m_assignAt != kNone)
                m_initFrom = m_at;
        }
    }

    // Tokens one bracket in: the parts of an initialiser list, of register(...) and of the entry
    // point's parameters.
    void inner(const Tok& t)
    {
        // A type and a name make two words, so fewer than two at a [ or : means that the name is
        // missing. Qualifiers aren't counted.
        if (m_inParams) {
            // glslang's parser crashes on an array parameter without a name.
            if (t.kind == Kind::Ident && !isQualifier(t.text)) {
                if (++m_paramIdents == 1)
                    m_paramFirst = t.text;
            } else if (t.is(",")) {
                if (!unnamedEntryParameter(true))
                    return;
                m_paramIdents = 0;
            }
            else if (t.is("[") && m_paramIdents < 2) {
                fail("an array parameter needs a name");
                return;
            } else if (t.is(":") && m_paramIdents < 2) {
                // and on an entry point's parameter without one
                fail("a parameter with a semantic needs a name");
                return;
            }
        }
        if (m_paramsFrom != kNone) {
            // A single token from a macro among the parameters gives up the move, since offsets
            // could no longer cut the list apart.
            if (!m_direct) {
                m_paramsFrom = kNone;
            } else if (t.is(",")) {
                m_paramNamed = true;
                if (!m_params.empty())
                    m_params.back().end = m_at;
                m_params.push_back(Param{m_at + 1, kNone, false, {}});
            } else {
                if (m_params.empty())
                    m_params.push_back(Param{m_paramsFrom + 1, kNone, false, {}});
                Param& p = m_params.back();
                if (t.kind == Kind::Ident && p.name.empty() && !p.uniform && t.text == "uniform" && !m_paramNamed)
                    p.uniform = true;
                if (t.kind == Kind::Ident && !m_paramNamed)
                    m_paramLast = t.text;
                if (t.is("[") || t.is(":"))
                    m_paramNamed = true;
                if (m_paramNamed && p.name.empty())
                    p.name = m_paramLast;
            }
            if (t.is(","))
                m_paramNamed = false;
        }
        if (m_initFrom != kNone) {
            // Collects the commas between the entries of the list. A macro token cancels the
            // grouping, and a nested brace shows that the list is grouped already.
            if (!m_direct)
                m_initFrom = kNone;
            else if (t.is(","))
                m_initCommas.push_back(m_at);
            else if (t.is("{"))
                m_initNested = true;
        }
        if (m_register != kNone && m_profileComma == kNone) {
            if (m_profileWord == kNone && t.kind == Kind::Ident && isProfileWord(t.text) && m_direct) {
                m_profileWord = m_at;
                bool vertex = m_profile.compare(0, 2, "vs") == 0;
                // For the profile ps_3_0, both ps and ps_3_0 match; vs or ps_2_0 does not.
                m_profileMatches = t.text == (vertex ? "vs" : "ps") || t.text == m_profile;
            } else if (m_profileWord != kNone && t.is(",") && m_direct) {
                m_profileComma = m_at;
            } else if (m_profileWord == kNone) {
                m_register = kNone; // register(c5): nothing to do
            }
        }
    }

    // A bracket that brings the statement back to the top level.
    // glslang crashes mapping an entry point's parameter that has no name.
    bool unnamedEntryParameter(bool more)
    {
        // One word means a type without a name. A lone void passes, as in main(void), but not when
        // a comma follows it.
        if (m_entryParams && m_paramIdents == 1 && (more || m_paramFirst != "void"))
            return fail("a parameter of the entry point needs a name");
        return true;
    }

    void closed(const Tok& t)
    {
        if (t.is(")") && m_inParams) {
            m_inParams = false;
            if (!unnamedEntryParameter(false))
                return;
        }
        if (t.is(")") && m_paramsFrom != kNone) {
            if (!m_params.empty()) {
                m_params.back().end = m_at;
                if (m_params.back().name.empty())
                    m_params.back().name = m_paramLast;
            }
            moveUniformParameters();
            m_paramsFrom = kNone;
            m_paramNamed = false;
            return;
        }
        if (t.is(")") && m_register != kNone) {
            if (m_profileWord != kNone && m_profileComma != kNone && editable()) {
                // When compiling for ps_3_0, : register(ps, c5) keeps its colon and becomes
                // register(    c5), while : register(vs, c5) is meant for the other stage and is
                // blanked from the colon to the bracket.
                if (m_profileMatches)
                    blank(m_profileWord, m_profileComma + 1);
                else
                    blank(m_register, m_at + 1);
            }
            m_register = kNone;
            m_colon = kNone;
            m_profileWord = kNone;
            m_profileComma = kNone;
            return;
        }
        if (!t.is("}"))
            return;
        if (m_samplerState != kNone) {
            // The state block sets nothing here; the sampler keeps its register.
            if (editable())
                blank(m_samplerState, m_at + 1);
            m_samplerState = kNone;
            m_wasSamplerState = true;
            return;
        }
        if (m_initFrom != kNone) {
            groupInitialiser();
            m_initFrom = kNone;
            return;
        }
        // The brace that ends a body ends the statement; one that ends an initialiser doesn't, as
        // a comma or semicolon is still to come.
        if (!m_sawAssign)
            resetStatement();
    }

    // The entry point's uniform parameters become globals declared just before it (on its line),
    // as Direct3D 9 places them; the table names them $name.
    void moveUniformParameters()
    {
        bool any = false;
        for (const Param& p : m_params)
            any = any || p.uniform;
        // Done once per scan, for the first entry point that has something to move.
        if (!any || !editable() || m_entryMoved)
            return;
        const char* data = m_stack.back().data;
        std::string globals, kept, lines;
        for (const Param& p : m_params) {
            std::string_view text(data + p.from, p.end - p.from);
            // A parameter whose name a global already has stays in the list, because moving it
            // would declare that name twice.
            if (!p.uniform || p.name.empty() || m_globals.count(p.name)) {
                kept += kept.empty() ? "" : ",";
                kept += text;
                continue;
            }
            // Newlines inside a moved parameter stay behind in the list, while the declaration
            // itself is put on one line. The function's body thus keeps its line numbers.
            for (char c : text)
                if (c == '\n')
                    lines += c;
            std::string declaration(text);
            for (char& c : declaration)
                if (c == '\n' || c == '\r')
                    c = ' ';
            globals += declaration + "; ";
            m_guard.m_entryUniforms.insert(std::string(p.name));
        }
        m_entryMoved = true;
        size_t from = m_paramsFrom + 1;
        // Turns float4 main(float2 uv : TEXCOORD0, uniform float4 tint : register(c3)) into
        // uniform float4 tint : register(c3); float4 main(float2 uv : TEXCOORD0). The bracket
        // positions themselves are left out of the edit.
        m_stack.back().edits.push_back(Edit{from, m_at - from, kept + lines});
        // Before the statement's first token: the function's return type.
        m_stack.back().edits.push_back(Edit{m_statementStart, 0, globals});
    }

    // { a, b, c, d } for float2 v[2] as { {a, b}, {c, d} }: Direct3D 9 takes an array's
    // initialiser as a flat list of scalars, glslang one element per entry.
    void groupInitialiser()
    {
        int per = components(m_type);
        if (m_initNested || per < 2 || !editable())
            return;
        const char* data = m_stack.back().data;
        std::vector<std::string_view> parts;
        size_t from = m_initFrom + 1;
        for (size_t comma : m_initCommas) {
            parts.emplace_back(data + from, comma - from);
            from = comma + 1;
        }
        // The text after the last comma counts as an entry only if it isn't blank, which allows
        // for a trailing comma.
        std::string_view last(data + from, m_at - from);
        if (last.find_first_not_of(" \t\r\n") != std::string_view::npos)
            parts.push_back(last);
        // The entries must fill whole elements, and more than one. For float2, 4 entries are
        // grouped into 2 pairs; 3 don't divide evenly and 2 make a single element, so both are
        // left as written.
        if (parts.empty() || parts.size() % size_t(per) != 0 || parts.size() == size_t(per))
            return;
        std::string text = "{";
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i % size_t(per) == 0)
                text += i ? "}, {" : "{";
            else
                text += ",";
            text += parts[i];
        }
        text += "}}";
        m_stack.back().edits.push_back(Edit{m_initFrom, m_at + 1 - m_initFrom, text});
    }

    SourceGuard& m_guard;
    std::string& m_messages;
    bool m_failed = false;
    std::vector<Frame> m_stack;
    std::vector<Condition> m_conditions;
    std::unordered_map<std::string_view, MacroDef> m_macros;
    std::vector<std::string_view> m_disabled;
    // A deque doesn't move its strings when more are added. Tokens and macro names view them, and
    // in a vector a short string would change its address on growth.
    std::deque<std::string> m_arena;
    std::set<std::string> m_once;
    int m_includes = 0;
    size_t m_bytes = 0;
    size_t m_work = 0;
    size_t m_tokens = 0;
    int m_depth = 0;
    int m_statements = 0;
    const std::vector<Tok>* m_expr = nullptr;
    size_t m_exprAt = 0;
    int m_exprDepth = 0;
    // The top-level statement being read.
    int m_idents = 0;
    bool m_named = false;
    bool m_function = false;
    bool m_sawAssign = false;
    bool m_skip = false;
    bool m_static = false;
    bool m_buffer = false;
    bool m_array = false;
    int m_annotation = 0;
    std::string_view m_last;
    std::string_view m_typeWord; // the statement's first word past its qualifiers
    std::string_view m_pending;  // a name read, not yet known to be no function's
    std::string_view m_name;
    std::string_view m_type;
    std::unordered_map<std::string_view, std::string> m_globals;
    const std::string* m_declaredAt = nullptr; // where the segment's name was declared
    std::unordered_map<std::string_view, std::string> m_structs; // struct names, where declared
    bool m_typed = false; // the statement's type has been read
    // Where the edits of the statement start, as offsets into the current file.
    static constexpr size_t kNone = size_t(-1);
    std::string m_profile;
    bool m_direct = false;          // the token comes straight from the current file
    bool m_statementDirect = false; // so did every token of the statement
    size_t m_frame = 0;             // the file the statement started in
    size_t m_at = 0;
    size_t m_textureFrom = kNone;
    size_t m_assignAt = kNone;
    bool m_expectSamplerState = false;
    size_t m_samplerState = kNone;
    bool m_wasSamplerState = false;
    size_t m_initFrom = kNone;
    std::vector<size_t> m_initCommas;
    bool m_initNested = false;
    size_t m_colon = kNone;
    size_t m_register = kNone;
    size_t m_profileWord = kNone;
    size_t m_profileComma = kNone;
    bool m_profileMatches = false;
    struct Param {
        size_t from, end;
        bool uniform;
        std::string_view name;
    };
    std::string m_entry;
    size_t m_statementStart = 0;
    size_t m_paramsFrom = kNone;
    std::vector<Param> m_params;
    std::string_view m_paramLast;
    bool m_paramNamed = false;
    bool m_entryMoved = false;
    std::vector<char> m_brackets; // the open ones
    struct Recent {
        Tok tok;
        size_t at;
        bool direct;
        size_t frame;
    };
    // Bounds how far postfix() can look back, and with it the memory a very long statement takes.
    static const size_t kRecent = 4096;
    std::vector<Recent> m_recent; // the statement so far
    bool m_recentLost = false;    // its start was dropped
    bool m_postfixPending = false; // x++ seen: what follows must end it
    bool m_inParams = false;      // inside a function's parameter list
    int m_paramIdents = 0;        // identifiers of the parameter so far, qualifiers aside
    bool m_entryParams = false;   // the list is the entry point's
    std::string_view m_paramFirst;
    MulSizes m_mul;
    int m_operators = 0;          // in the statement so far
    std::vector<int> m_controls;  // if, else, for... of the statement being read, per open brace
    int m_controlTotal = 0;       // their sum: how deep glslang's statements nest here
    bool m_statementEnded = false; // a statement just ended; an else continues it
    bool m_afterElse = false;      // the token before was else
};

SourceGuard::SourceGuard(Include* include, const char* sourceName)
    : m_include(include), m_sourceName(sourceName ? sourceName : "memory")
{
}

SourceGuard::~SourceGuard()
{
    // Closes in reverse order of opening. The list holds only data that m_include opened, so
    // m_include cannot be null when there is something to close.
    for (auto it = m_toClose.rbegin(); it != m_toClose.rend(); ++it)
        m_include->close(*it);
}

bool SourceGuard::check(const char* source, size_t length, const Macro* macros, const char* entry,
                        const char* profile, std::string& messages)
{
    // A null source is read as empty text. The view isn't a copy: the caller's text has to stay in
    // memory, as tokens point into it and m_source does too unless an edit replaces it.
    m_source = std::string_view(source ? source : "", source ? length : 0);
    Scanner scanner(*this, messages);
    scanner.setTarget(entry, profile);
    // The macros must be in place before the first file is read, since its directives may test
    // them.
    return scanner.defineMacros(macros) && scanner.scanFile(m_sourceName, m_source.data(), m_source.size()) &&
           scanner.finish();
}

void SourceGuard::rewrite(const char* original, std::string text)
{
    // The guard keeps the new text itself, while the original stays where it was for the tokens
    // that still view it.
    m_texts.push_back(std::move(text));
    const std::string& kept = m_texts.back();
    if (original == m_source.data())
        m_source = kept;
    // One file may be open under several keys, so every entry that holds the same data is switched
    // to the new text.
    for (auto& entry : m_opened)
        if (entry.second.data == original) {
            entry.second.data = kept.data();
            entry.second.size = kept.size();
        }
}

const SourceGuard::File* SourceGuard::included(const std::string& includer, const std::string& header,
                                               bool system) const
{
    // A name that isn't a known header is taken for the main source, so its includes are found
    // under whatever name the caller uses for it. The result is null for an include that the scan
    // didn't open.
    const std::string& from = m_names.count(includer) ? includer : m_sourceName;
    auto found = m_opened.find(from + (system ? "\n<" : "\n\"") + header);
    return found == m_opened.end() ? nullptr : &found->second;
}

} // namespace d3dx9
