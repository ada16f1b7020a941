// The preprocessor as glslang's will run it (conditionals, macros, includes), counting what the
// expansion would produce against the bounds of SourceLimits; each token glslang will parse
// goes to the host, which checks and rewrites the text. glslang gets the text it read, not the
// caller's: plain (see plainText), with the conditional directives and the text they skip
// blanked and each inclusion's own text, so whatever glslang's preprocessor would make of a
// conditional, it parses exactly what was checked.
#pragma once

#include "platform/shaderhelper/SourceInclude.h"
#include "platform/shaderhelper/ShaderLexer.h"

#include <memory>
#include <string>
#include <vector>

namespace shaderhelper::sourcetext {

struct SourceFile {
    std::string name;
    const char* data = nullptr;
    size_t size = 0;
};

// A replacement of [at, at + length) of a file's text.
struct Edit {
    size_t at, length;
    std::string text;
};

// A file being read, innermost last. Its data is the file's plain text (see plainText), which
// the checks read and glslang gets, with the edits made.
struct Frame {
    std::string name;
    const char* data;
    size_t size;
    Lexer* lexer;
    std::vector<Edit> edits; // made once the file ends
    char* buffer;            // data, for blanking what the preprocessor has read behind it
    const char* original;    // what the caller's Include gave, which it takes back as the parent
    size_t conditions;       // the conditionals open when the file began
    size_t deadFrom;         // where text skipped by a conditional began, or kNoOffset
    size_t inclusion;        // its place among the inclusions, or kNoOffset for the source
};

constexpr size_t kNoOffset = size_t(-1);

// One #include followed, in the order glslang's preprocessor will ask for them.
struct Inclusion {
    std::string header;
    bool system = false;
    std::string text; // as glslang gets it
};

class PreprocessorHost
{
public:
    virtual ~PreprocessorHost() = default;
    // `header` as `includer` includes it (`parent` the including file's data, null for the
    // source); null when it cannot be opened.
    virtual const SourceFile* open(const std::string& includer, const std::string& header, bool system,
                                   const char* parent) = 0;
    // Each token glslang will parse, in order; `direct` when it comes straight from the current
    // file's text. Errors go through the preprocessor's fail.
    virtual void token(const Tok& t, bool direct) = 0;
    // The current file ends (top: the source itself), before its edits are made.
    virtual void fileEnded(bool top) = 0;
};

class ShaderPreprocessor
{
public:
    ShaderPreprocessor(PreprocessorHost& host, const std::string& sourceName, std::string& messages);
    ~ShaderPreprocessor();
    ShaderPreprocessor(const ShaderPreprocessor&) = delete;
    ShaderPreprocessor& operator=(const ShaderPreprocessor&) = delete;

    // The caller's macros, defined before the source.
    bool defineMacros(const Macro* macros);
    // Reads the conditionals as a GLSL driver's preprocessor does at `version` (__VERSION__),
    // where that differs from glslang's HLSL mode, and refuses what a driver might read otherwise:
    // a name no macro defines, __LINE__ or __FILE__ in an #if, a division by zero or a malformed
    // expression there, and a #define or #undef of a name GLSL reserves (GL_..., __LINE__,
    // __FILE__, __VERSION__). Before scanFile.
    void readAsGlsl(int version);
    // Reads a file (the source, or an include from inside); false once the source failed.
    bool scanFile(const std::string& name, const char* data, size_t size);

    // Adds "file(line): error: text" for the first failure only; always false.
    bool fail(const std::string& text);
    // Counts steps of the check against the source's one budget; false, failed, past it.
    bool charge(size_t steps);
    bool failed() const;
    // The file being read; only while one is.
    Frame& frame();
    // How many files are open: 1 for the source itself.
    size_t files() const;
    // "file(line)" of the current token.
    std::string where() const;
    std::string& messages();

    // After scanFile: the source and the inclusions as glslang gets them.
    std::string& text();
    std::vector<Inclusion>& inclusions();

private:
    class State;
    std::unique_ptr<State> m_state;
};

} // namespace shaderhelper::sourcetext
