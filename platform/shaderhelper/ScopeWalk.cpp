/*
 * Keeps a stack of open brackets, fed one token at a time, and remembers what the latest token did
 * to it. The "before" queries undo that one step from m_opened and m_closed, so no second stack is
 * kept.
 */
#include "platform/shaderhelper/ScopeWalk.h"

namespace shaderhelper::sourcetext {

void ScopeWalk::feed(const Tok& t)
{
    bool prevAssign = m_prevAssign;
    m_prevAssign = t.is("=");
    m_opened = false;
    m_closed = kNone;
    if (t.kind != Kind::Punct || t.text.size() != 1)
        return;
    switch (t.text[0]) {
    case '(':
    case '[':
        m_open.push_back(t.text[0] == '(' ? kParen : kSquare);
        ++m_parens;
        m_opened = true;
        break;
    case '{': {
        Open brace = prevAssign || innermost() == kList ? kList : kBlock;
        m_open.push_back(brace);
        m_opened = true;
        break;
    }
    case ')':
    case ']':
    case '}':
        if (m_open.empty())
            break;
        m_closed = m_open.back();
        m_open.pop_back();
        // Goes by the bracket popped, not the character read: a '(' closed by '}' still takes one
        // off the count.
        m_parens -= isBrace(m_closed) ? 0 : 1;
        break;
    default:
        break;
    }
}

ScopeWalk::Open ScopeWalk::innermostBefore() const
{
    if (m_closed != kNone)
        return m_closed;
    if (!m_opened)
        return innermost();
    // The token's own bracket is on top, so the one around it lies second.
    return m_open.size() < 2 ? kNone : m_open[m_open.size() - 2];
}

int ScopeWalk::parensBefore() const
{
    if (m_opened && !isBrace(innermost()))
        return m_parens - 1;
    if (m_closed != kNone && !isBrace(m_closed))
        return m_parens + 1;
    return m_parens;
}

char ScopeWalk::bracket(Open open)
{
    return open == kParen ? '(' : open == kSquare ? '[' : '{';
}

} // namespace shaderhelper::sourcetext
