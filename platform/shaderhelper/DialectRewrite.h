// The top-level declarations of a source, read a token at a time: the globals it declares
// (glslang's symbol table crashes on some declared twice) and what Direct3D 9's compiler takes
// there that glslang does not, rewritten in the file's text (effect-file textures and sampler
// states, flat array initialisers, registers of the other stage, the entry point's uniform
// parameters).
#pragma once

#include "platform/shaderhelper/ScopeWalk.h"
#include "platform/shaderhelper/ShaderPreprocessor.h"

#include <map>
#include <memory>
#include <set>
#include <string>

namespace shaderhelper::sourcetext {

class DialectRewrite
{
public:
    // Failures and warnings go to `pp`; each global's place, "file(line)", goes to `places`, the
    // entry point's uniform parameters made globals to `entryUniforms`. The brackets are read
    // from `walk`, fed each token before this reads it.
    DialectRewrite(ShaderPreprocessor& pp, const ScopeWalk& walk, std::map<std::string, std::string>& places,
                   std::set<std::string>& entryUniforms);
    ~DialectRewrite();
    DialectRewrite(const DialectRewrite&) = delete;
    DialectRewrite& operator=(const DialectRewrite&) = delete;

    void setTarget(const char* entry, const char* profile);

    // Where the next token comes from: straight from the current file's text (so it may be
    // edited there) or from a macro.
    void position(const Tok& t, bool direct);
    // Every token, after position: the statements of blocks.
    void local(const Tok& t);
    // A token outside brackets; an opening bracket before it counts.
    void declaration(const Tok& t);
    // A token one bracket in; an opening bracket before it counts.
    void inner(const Tok& t);
    // A bracket that brings the statement back to the top level.
    void closed(const Tok& t);
    // The source ends outside brackets: a declaration it ends in still counts.
    void ended();

private:
    class State;
    std::unique_ptr<State> m_state;
};

} // namespace shaderhelper::sourcetext
