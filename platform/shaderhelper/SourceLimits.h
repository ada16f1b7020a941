// The bounds the source guard holds a shader source to before glslang sees it.
#pragma once

#include <cstddef>

namespace shaderhelper {

struct SourceLimits {
    static const int kNesting = 256;             // open (, [ and { at once; levels of an #if expression
    static const int kIncludeDepth = 32;         // includes inside includes
    static const int kIncludes = 256;            // include directives followed, in all
    static const size_t kIncludedBytes = 4 << 20; // bytes of all included files
    static const int kMacroDepth = 64;           // macros expanding inside macros
    static const int kMacroParameters = 256;     // parameters of one macro
    static const size_t kNameLength = 1024;      // characters of a name, also one pasted with ##
    static const size_t kTokens = 1 << 20;       // tokens after expansion
    static const size_t kMacroWork = 2 << 20;    // tokens one expansion may build
    static const int kStatements = 8192;         // statements (';') after expansion
    static const int kOperators = 1024;          // operators in one statement
    static const int kControlNesting = 128;      // if, else, for, while, do and switch inside each other
    // Steps of the whole check of a source and its includes: a token built, read again or passed
    // on, a name looked up (one more for each 16 characters) and a byte pasted with ## each count
    // one, so no source makes the check itself run long, however little text asks for it.
    static const size_t kSteps = 1 << 24;
};

} // namespace shaderhelper
