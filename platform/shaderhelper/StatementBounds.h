// The bounds on statements and operators: glslang's parser and tree walks recurse once per
// operator of an expression, per bracket and per statement nested in another, and crash on
// some brackets left open or mismatched and on some forms of x++.
#pragma once

#include "platform/shaderhelper/ScopeWalk.h"
#include "platform/shaderhelper/ShaderPreprocessor.h"

#include <memory>
#include <vector>

namespace shaderhelper::sourcetext {

class StatementBounds
{
public:
    // Failures go to `pp`, with its file and line. Without `postfixRule` x++ and x-- go
    // anywhere: the rule is for glslang's HLSL parser, not its GLSL one.
    // The brackets are read from a walk of its own, fed in token.
    explicit StatementBounds(ShaderPreprocessor& pp, bool postfixRule = true);
    // The brackets are read from the caller's walk, fed each token before token.
    StatementBounds(ShaderPreprocessor& pp, const ScopeWalk& walk, bool postfixRule = true);

    // Each token glslang will parse, before its bracket is counted: statement nesting,
    // operators per statement and the places of x++ and x--.
    bool token(const Tok& t);
    // An opening bracket, after token.
    bool open(char c);
    // A closing bracket, after token; false when it does not close the open one.
    bool close(char c);
    // A ';' after token.
    bool statement();
    // The source has ended: nothing may be left open.
    bool ended();

    // Brackets open now.
    int depth() const { return m_walk.depth(); }

private:
    bool nesting(const Tok& t);
    static bool isKeyword(std::string_view w);
    bool postfix();

    ShaderPreprocessor& m_pp;
    std::unique_ptr<ScopeWalk> m_ownWalk;
    const ScopeWalk& m_walk;
    bool m_postfixRule;
    int m_statements = 0;
    static const size_t kRecent = 4096;
    std::vector<Tok> m_recent;     // the statement so far
    bool m_recentLost = false;     // its start was dropped
    bool m_postfixPending = false; // x++ seen: what follows must end it
    int m_operators = 0;           // in the statement so far
    std::vector<int> m_controls;   // if, else, for... of the statement being read, per open brace
    int m_controlTotal = 0;        // their sum: how deep glslang's statements nest here
    bool m_statementEnded = false; // a statement just ended; an else continues it
    bool m_afterElse = false;      // the token before was else
};

} // namespace shaderhelper::sourcetext
