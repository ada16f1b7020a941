// The checks a source passes before glslang sees it. glslang's preprocessor and parser set no
// bounds of their own: nesting overflows their recursion, self-including files and macro bombs
// unfold without end, and some redeclarations crash its symbol table. The guard preprocesses
// the text as glslang's preprocessor will (conditionals, macros, includes) while only counting
// what the expansion would produce, refuses a source past the bounds of SourceLimits with the
// file and line, and hands glslang the text it read. The work is split: ShaderLexer,
// ShaderPreprocessor, ScopeWalk (the brackets the three after it read), StatementBounds, MulShapes
// and DialectRewrite.
#pragma once

#include "platform/shaderhelper/SourceInclude.h"
#include "platform/shaderhelper/ShaderPreprocessor.h"
#include "platform/shaderhelper/SourceLimits.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace shaderhelper {

// Opens each include once through the caller's Include while the source is checked, keeps the
// data until the compile is over, and hands glslang the text it checked of the source and of
// each inclusion.
class SourceGuard
{
public:
    SourceGuard(Include* include, const char* sourceName);
    ~SourceGuard();
    SourceGuard(const SourceGuard&) = delete;
    SourceGuard& operator=(const SourceGuard&) = delete;

    // False, with one error line, for a source past a bound or a global declared twice. What
    // Direct3D 9 takes and glslang does not is rewritten in a copy (effect-file textures and
    // sampler states, flat array initialisers, registers of the other stage), and each dropped
    // constant initialiser gets a warning.
    bool check(const char* source, size_t length, const Macro* macros, const char* entry, const char* profile,
               std::string& messages);

    // Where each global was declared, "file(line)".
    const std::map<std::string, std::string>& places() const { return m_places; }

    // The entry point's uniform parameters, which the check made globals.
    const std::set<std::string>& entryUniforms() const { return m_entryUniforms; }

    // The source as glslang reads it: the text the check read (see ShaderPreprocessor), rewritten.
    std::string_view source() const { return m_text; }

    using File = sourcetext::SourceFile;
    // Every inclusion the check followed, in the order glslang will ask for them, each with the
    // text glslang gets.
    const std::vector<sourcetext::Inclusion>& inclusions() const { return m_inclusions; }

    // The next inclusion glslang asks for, `includer` (a file name, or the source's) including
    // `header`, as the check read it; null when it is not the one the check met next. Valid
    // until the next call.
    const File* included(const std::string& includer, const std::string& header, bool system);

private:
    class Scanner;
    Include* m_include;
    std::string m_sourceName;
    std::map<std::string, File> m_opened; // by includer, kind and header
    std::set<std::string> m_entryUniforms;
    std::map<std::string, std::string> m_places;
    std::vector<const void*> m_toClose;
    std::string m_text;
    std::vector<sourcetext::Inclusion> m_inclusions;
    size_t m_served = 0; // inclusions handed to glslang
    File m_file;
};

} // namespace shaderhelper
