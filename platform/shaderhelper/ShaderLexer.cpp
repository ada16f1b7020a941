/*
 * Cuts source text into tokens, and rewrites a raw file into the plain form such tokens can be
 * read from without surprises. The tokens are views into the buffer given to Lexer, which must
 * outlive them. plainText makes two passes: joinLines settles splices and line ends, then the
 * second pass blanks comments and copies strings as they stand. Each pass counts the newlines it
 * swallows and pays them back at the next line end, which keeps line numbers true.
 */
#include "platform/shaderhelper/ShaderLexer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace shaderhelper::sourcetext {

Tok Lexer::next(bool& newline)
{
    newline = false;
    for (;;) {
        // At the end of the text each further call gives the End token again.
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
            // Two characters, or three when the splice ends in \r\n. The line count moves but
            // newline stays unset, since a directive goes on over a splice.
            m_at += m_at[1] == '\r' && m_at + 2 < m_end && m_at[2] == '\n' ? 3 : 2;
            ++m_line;
        } else if (c == '/' && m_at + 1 < m_end && m_at[1] == '/') {
            // Stops short of the '\n', so the next turn of the loop counts it and sets newline.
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
            // A comment that is never closed takes the rest of the text.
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
        // A sign belongs to the number only right after e or E: 1e-3 is one token, while 1-3 is
        // three.
        while (m_at < m_end && (identChar(*m_at) || *m_at == '.' ||
                                ((*m_at == '+' || *m_at == '-') && (m_at[-1] == 'e' || m_at[-1] == 'E'))))
            ++m_at;
        kind = Kind::Number;
    } else if (c == '"') { // glslang has no character literals: a ' is punctuation
        // A string left open ends before the line's '\n', which stays for the next call to count.
        while (m_at < m_end && *m_at != c && *m_at != '\n') {
            if (*m_at == '\\' && m_at + 1 < m_end)
                ++m_at;
            ++m_at;
        }
        if (m_at < m_end && *m_at == c)
            ++m_at;
        kind = Kind::String;
    } else if (m_at < m_end) {
        // No operator is longer than two characters here: <<= comes out as << and then =. Having
        // == whole keeps it from being read as an assignment.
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
    // The '\n' is left in place, so the following next() still reports the line's end.
    const char* start = m_at;
    while (m_at < m_end && *m_at != '\n')
        ++m_at;
    return std::string_view(start, size_t(m_at - start));
}

namespace {

// Splices joined and line ends made \n.
std::string joinLines(const char* data, size_t size)
{
    std::string out;
    out.reserve(size);
    size_t taken = 0; // newlines of splices on the current line
    // A UTF-8 byte order mark goes, so that no reader takes it for text before a directive.
    size_t start = size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    for (size_t i = start; i < size; ++i) {
        char c = data[i];
        if (c == '\0')
            c = ' '; // no reader may take it for the end
        if (c == '\\' && i + 1 < size && (data[i + 1] == '\n' || data[i + 1] == '\r')) {
            // Steps to the last character of the splice; the loop's own ++i then passes it.
            i += data[i + 1] == '\r' && i + 2 < size && data[i + 2] == '\n' ? 2 : 1;
            ++taken;
            continue;
        }
        if (c == '\r') {
            if (i + 1 < size && data[i + 1] == '\n')
                ++i;
            c = '\n';
        }
        out += c;
        if (c == '\n') {
            out.append(taken, '\n');
            taken = 0;
        }
    }
    // The last line may have no '\n' of its own, so what is still owed is paid here.
    out.append(taken, '\n');
    return out;
}

} // namespace

PlainText plainText(const char* data, size_t size)
{
    PlainText result;
    std::string joined = joinLines(data, size);
    std::string& out = result.text;
    out.reserve(joined.size());
    size_t taken = 0; // newlines of block comments on the current line
    int line = 1;
    const size_t n = joined.size();
    for (size_t i = 0; i < n;) {
        char c = joined[i];
        if (c == '\n') {
            out += '\n';
            out.append(taken, '\n');
            line += 1 + int(taken);
            taken = 0;
            ++i;
        } else if (c == '/' && i + 1 < n && joined[i + 1] == '/') {
            while (i < n && joined[i] != '\n')
                ++i;
            out += ' ';
        } else if (c == '/' && i + 1 < n && joined[i + 1] == '*') {
            for (i += 2; i < n && !(joined[i] == '*' && i + 1 < n && joined[i + 1] == '/'); ++i)
                taken += joined[i] == '\n';
            i = i < n ? i + 2 : n;
            out += ' ';
        } else if (c == '"') {
            // As the lexer reads a string: to the closing quote or the line's end, past escapes.
            size_t from = i++;
            // An escape is stepped over as a pair, so \" does not close the string; a backslash
            // right before '\n' counts alone, so the line's end is still seen.
            while (i < n && joined[i] != '"' && joined[i] != '\n')
                i += joined[i] == '\\' && i + 1 < n && joined[i + 1] != '\n' ? 2 : 1;
            if (i < n && joined[i] == '"')
                ++i;
            std::string_view literal(joined.data() + from, i - from);
            // Strings are copied whole, so comment marks inside them survive into the result; the
            // first line with such a string is the one kept.
            if (!result.badStringLine &&
                (literal.find("/*") != std::string_view::npos || literal.find("//") != std::string_view::npos))
                result.badStringLine = line;
            out.append(literal);
        } else {
            out += c;
            ++i;
        }
    }
    out.append(taken, '\n');
    return result;
}

std::string format(const char* pattern, ...)
{
    char text[512];
    va_list args;
    va_start(args, pattern);
    // A message longer than 511 characters is cut there, with the terminator still in place.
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
    // The whole word must match, case included.
    for (const char* word : kWords)
        if (w == word)
            return true;
    return false;
}

} // namespace shaderhelper::sourcetext
