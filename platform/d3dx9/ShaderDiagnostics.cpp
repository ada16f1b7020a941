// The compiler's messages: glslang's log in Direct3D's form, and source locations.

#include "platform/d3dx9/ShaderCompilerInternal.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace d3dx9 {

std::string format(const char* pattern, ...)
{
    // A message longer than 1023 characters is cut there, because vsnprintf is given the buffer's
    // size and ends the text with a null.
    char text[1024];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

void appendDiagnostics(const char* log, const char* sourceName, std::string& messages)
{
    static const char kIncludeFailure[] = "Could not process include directive for header name: ";
    const char* line = log;
    while (line && *line) {
        const char* end = std::strchr(line, '\n');
        std::string text(line, end ? size_t(end - line) : std::strlen(line));
        line = end ? end + 1 : nullptr;
        const char* kind = nullptr;
        if (text.compare(0, 7, "ERROR: ") == 0 || text.compare(0, 16, "INTERNAL ERROR: ") == 0)
            kind = "error";
        else if (text.compare(0, 9, "WARNING: ") == 0)
            kind = "warning";
        if (!kind)
            continue;
        // Drops the severity up to the first ": ", which the comparisons above have shown to be
        // there.
        text = text.substr(text.find(": ") + 2);
        if (text.find("compilation errors.") != std::string::npos && text.find("No code generated") != std::string::npos)
            continue;
        std::string where = sourceName;
        // Finds the first colon followed by digits and then ": ", so colons inside a file name are
        // passed over. In "C:/fx/a.fx:12: 'x' : undeclared identifier" the colon after C has no
        // digits behind it, the next one has 12, and where becomes "C:/fx/a.fx(12)". When no colon
        // fits, the source's name stands alone without a line.
        for (size_t colon = text.find(':'); colon != std::string::npos; colon = text.find(':', colon + 1)) {
            size_t digits = colon + 1;
            while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
                ++digits;
            if (digits > colon + 1 && text.compare(digits, 2, ": ") == 0) {
                where = text.substr(0, colon) + "(" + text.substr(colon + 1, digits - colon - 1) + ")";
                text = text.substr(digits + 2);
                break;
            }
        }
        size_t include = text.find(kIncludeFailure);
        if (include != std::string::npos)
            text = "cannot open include " + text.substr(include + sizeof kIncludeFailure - 1);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
            text.pop_back();
        messages += where + ": " + kind + ": " + text + "\n";
    }
}

std::string locationOf(const glslang::TSourceLoc& loc, const char* sourceName)
{
    const char* file = loc.getFilename();
    // A location without a file name is taken to be in the main source, and a line of 0 or less
    // leaves the name without brackets.
    if (!file || !*file)
        file = sourceName;
    return loc.line > 0 ? format("%s(%d)", file, loc.line) : std::string(file);
}

} // namespace d3dx9
