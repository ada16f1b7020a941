// The brackets open at each token glslang will parse, as every source check reads them: a '('
// or '[', a block's '{' and an initialiser list's '{' (one after '=' or right inside another
// list). A closing bracket closes the innermost open one, whichever it is: StatementBounds
// refuses the mismatch, and the checks read nothing past it.
#pragma once

#include "platform/shaderhelper/ShaderLexer.h"

#include <cstdint>
#include <vector>

namespace shaderhelper::sourcetext {

class ScopeWalk
{
public:
    enum Open : uint8_t { kNone, kParen, kSquare, kBlock, kList };

    // Takes each token, in order, before the checks read it.
    void feed(const Tok& t);

    // Brackets open after the token, and before it.
    int depth() const { return int(m_open.size()); }
    int depthBefore() const { return depth() - (m_opened ? 1 : 0) + (m_closed != kNone ? 1 : 0); }
    // The innermost bracket open after the token, and before it; kNone outside brackets.
    Open innermost() const { return m_open.empty() ? kNone : m_open.back(); }
    Open innermostBefore() const;
    // The token opened the innermost bracket.
    bool opened() const { return m_opened; }
    // The bracket the token closed; kNone for any other token and for one that closed nothing.
    Open closed() const { return m_closed; }
    // ( and [ open before the token.
    int parensBefore() const;

    // The character that opens `open`: '(', '[' or '{'.
    static char bracket(Open open);
    static bool isBrace(Open open) { return open == kBlock || open == kList; }

private:
    std::vector<Open> m_open;
    bool m_opened = false;
    Open m_closed = kNone;
    bool m_prevAssign = false;
    int m_parens = 0; // ( and [ open after the token
};

} // namespace shaderhelper::sourcetext
