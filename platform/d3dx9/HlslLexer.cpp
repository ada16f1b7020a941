/*
 * Splits HLSL text into tokens in one forward pass over a character range, with two small helpers
 * for formatting text and recognising qualifier words. Both scanning methods advance the same
 * cursor, so restOfLine picks up right after the last token next returned. Token text is a view
 * into the scanned characters, which must outlive it.
 */
#include "platform/d3dx9/HlslLexer.h"

#include <cstdarg>
#include <cstdio>

namespace d3dx9::hlsl {

Tok Lexer::next(bool& newline)
{
    // Set when a line break, even one inside a block comment, was crossed before the token; it is
    // also meaningful when the end is reached.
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
            // A spliced line advances the line count but leaves newline unset, so the logical line
            // goes on. Backslash, CR, LF takes three characters, otherwise two.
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
            // An unterminated comment runs to the end of the input.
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
        // A sign belongs to the number only right after e or E: 1.5e-3f is one token, 1+2 is
        // three.
        while (m_at < m_end && (identChar(*m_at) || *m_at == '.' ||
                                ((*m_at == '+' || *m_at == '-') && (m_at[-1] == 'e' || m_at[-1] == 'E'))))
            ++m_at;
        kind = Kind::Number;
    } else if (c == '"' || c == '\'') {
        while (m_at < m_end && *m_at != c && *m_at != '\n') {
            if (*m_at == '\\' && m_at + 1 < m_end)
                ++m_at;
            ++m_at;
        }
        // Without a closing quote the token stops before the line break or at the end.
        if (m_at < m_end && *m_at == c)
            ++m_at;
        kind = Kind::String;
    } else if (m_at < m_end) {
        // Operators not listed come out in pieces: <<= gives << and then =.
        static const char* const kPairs[] = {"##", "<<", ">>", "<=", ">=", "==", "!=", "&&", "||", "++", "--"};
        for (const char* pair : kPairs)
            if (c == pair[0] && *m_at == pair[1]) {
                ++m_at;
                break;
            }
    }
    return Tok{std::string_view(start, size_t(m_at - start)), kind};
}

std::string_view Lexer::restOfLine()
{
    // The line break is left unread, so next still counts it and reports it.
    const char* start = m_at;
    while (m_at < m_end && *m_at != '\n')
        ++m_at;
    return std::string_view(start, size_t(m_at - start));
}

std::string format(const char* pattern, ...)
{
    char text[512];
    va_list args;
    va_start(args, pattern);
    // Output beyond 511 characters is cut off.
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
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

} // namespace d3dx9::hlsl
