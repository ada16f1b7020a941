// HLSL's preprocessing tokens, as the source guard reads them: names, numbers, strings and
// punctuation, with the line each starts on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace shaderhelper::sourcetext {

enum class Kind : uint8_t { Ident, Number, Punct, String, End };

struct Tok {
    std::string_view text;
    Kind kind = Kind::End;
    bool painted = false; // a macro's name met inside its own expansion: never expanded again
    bool is(const char* p) const { return kind == Kind::Punct && text == p; }
};

inline bool identStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

inline bool identChar(char c)
{
    return identStart(c) || (c >= '0' && c <= '9');
}

// The steps a look-up of a name takes, counted against the source's budget: one, and one more
// for each 16 characters hashed or compared.
inline size_t nameSteps(std::string_view name)
{
    return 1 + name.size() / 16;
}

// One file's characters as preprocessing tokens, with the line they start on; a newline is
// reported so that directives end where their line does.
class Lexer
{
public:
    Lexer(const char* data, size_t size) : m_at(data), m_end(data + size) {}

    int line() const { return m_line; }
    // Where the next character is read.
    const char* at() const { return m_at; }

    // The next token; newline is set when a line ended before it.
    Tok next(bool& newline);

    // The rest of the current line as written, for #include's operand; the lexer moves past it.
    std::string_view restOfLine();

private:
    const char* m_at;
    const char* m_end;
    int m_line = 1;
};

// A file's text spelt so that glslang's preprocessor and the guard cannot read it two ways:
// line splices joined (also inside comments, as glslang's HLSL front end joins them), \r\n and a
// lone \r made \n, each comment made one space, a NUL byte a space and a leading byte order mark
// dropped. The newlines a splice or a comment took are
// put back at the end of its line, so the lines after it keep their numbers.
struct PlainText {
    std::string text;
    // The line of a string that holds "/*" or "//", which glslang's header names and strings
    // would not read alike; 0 when there is none.
    int badStringLine = 0;
};
PlainText plainText(const char* data, size_t size);

// printf into a string, for messages.
std::string format(const char* pattern, ...);

// The words that qualify a type or a declaration.
bool isQualifier(std::string_view w);

} // namespace shaderhelper::sourcetext
