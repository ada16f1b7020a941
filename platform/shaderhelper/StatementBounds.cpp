#include "platform/shaderhelper/StatementBounds.h"

#include "platform/shaderhelper/SourceLimits.h"

namespace shaderhelper::sourcetext {

StatementBounds::StatementBounds(ShaderPreprocessor& pp, bool postfixRule)
    : m_pp(pp), m_ownWalk(new ScopeWalk), m_walk(*m_ownWalk), m_postfixRule(postfixRule)
{
}

StatementBounds::StatementBounds(ShaderPreprocessor& pp, const ScopeWalk& walk, bool postfixRule)
    : m_pp(pp), m_walk(walk), m_postfixRule(postfixRule)
{
}

bool StatementBounds::token(const Tok& t)
{
    if (m_ownWalk)
        m_ownWalk->feed(t);
    if (!nesting(t))
        return false;
    if (m_postfixPending) {
        m_postfixPending = false;
        if (!t.is(";") && !t.is(",") && !t.is(")"))
            return m_pp.fail("++ and -- after an operand are supported only alone or on the right of '='");
    }
    if (m_postfixRule && (t.is("++") || t.is("--")) && !postfix())
        return false;
    bool boundary = t.is(";") || t.is("{") || t.is("}");
    if (boundary || m_recent.size() >= kRecent) {
        m_recent.clear();
        m_recentLost = !boundary;
    } else
        m_recent.push_back(t);
    return true;
}

bool StatementBounds::open(char c)
{
    if (m_walk.depth() > SourceLimits::kNesting)
        return m_pp.fail(format("brackets nested deeper than %d levels", SourceLimits::kNesting));
    // HLSL has no braces inside ( or [; glslang's parser crashes on some.
    ScopeWalk::Open outer = m_walk.innermostBefore();
    if (c == '{' && outer != ScopeWalk::kNone && !ScopeWalk::isBrace(outer))
        return m_pp.fail(format("'{' inside '%c'", ScopeWalk::bracket(outer)));
    return true;
}

bool StatementBounds::close(char c)
{
    // glslang's parser crashes on some mismatched brackets; they are errors anyway.
    char open = c == ')' ? '(' : c == ']' ? '[' : '{';
    ScopeWalk::Open closed = m_walk.closed();
    if (closed == ScopeWalk::kNone || ScopeWalk::bracket(closed) != open)
        return m_pp.fail(format("'%c' does not close %s", c,
                                closed == ScopeWalk::kNone ? "a bracket"
                                                           : format("'%c'", ScopeWalk::bracket(closed)).c_str()));
    return true;
}

bool StatementBounds::statement()
{
    if (++m_statements > SourceLimits::kStatements)
        return m_pp.fail(format("more than %d statements", SourceLimits::kStatements));
    return true;
}

bool StatementBounds::ended()
{
    // glslang's parser crashes on some brackets left open, as on mismatched ones.
    if (m_walk.innermost() != ScopeWalk::kNone)
        return m_pp.fail(format("'%c' is never closed", ScopeWalk::bracket(m_walk.innermost())));
    return true;
}

// glslang's parser and tree walks recurse once per operator of an expression and per
// statement nested in another (an else-if chain nests too); brackets are bounded elsewhere.
bool StatementBounds::nesting(const Tok& t)
{
    if (m_controls.empty())
        m_controls.push_back(0);
    if (m_statementEnded && !(t.kind == Kind::Ident && t.text == "else")) {
        m_controlTotal -= m_controls.back();
        m_controls.back() = 0;
    }
    m_statementEnded = false;
    bool afterElse = m_afterElse;
    m_afterElse = false;
    if (t.is("{")) {
        m_controls.push_back(0);
        m_operators = 0;
    } else if (t.is("}")) {
        m_controlTotal -= m_controls.back();
        if (m_controls.size() > 1)
            m_controls.pop_back();
        else
            m_controls.back() = 0;
        m_operators = 0;
        m_statementEnded = true;
    } else if (t.is(";")) {
        m_operators = 0;
        // not for (;;)
        m_statementEnded = m_walk.innermostBefore() == ScopeWalk::kNone || ScopeWalk::isBrace(m_walk.innermostBefore());
    } else if (t.kind == Kind::Ident && (t.text == "if" || t.text == "else" || t.text == "for" ||
                                         t.text == "while" || t.text == "do" || t.text == "switch")) {
        bool elseIf = afterElse && t.text == "if"; // one level, as glslang nests it
        m_afterElse = t.text == "else";
        if (elseIf)
            return true;
        ++m_controls.back();
        if (++m_controlTotal > SourceLimits::kControlNesting)
            return m_pp.fail(format("statements nested deeper than %d levels", SourceLimits::kControlNesting));
    } else if (t.kind == Kind::Punct && !t.is("(") && !t.is(")") && !t.is("[") && !t.is("]") &&
               !(t.is(",") && ScopeWalk::isBrace(m_walk.innermostBefore()))) {
        // An initialiser's commas build a list, not a chain.
        if (++m_operators > SourceLimits::kOperators)
            return m_pp.fail(format("more than %d operators in one statement", SourceLimits::kOperators));
    }
    return true;
}

bool StatementBounds::isKeyword(std::string_view w)
{
    return w == "return" || w == "else" || w == "case" || w == "do";
}

// glslang's parser crashes when x++ or x-- of something that cannot be incremented (an
// undeclared name, a sampler, a struct) is an operand, a return value or an argument, even in
// brackets; alone, or on the right of '=', it reports the error. Only those places are
// taken.
bool StatementBounds::postfix()
{
    if (m_recent.empty())
        return true;
    size_t j = m_recent.size() - 1;
    auto operand = [](const Tok& r) {
        return (r.kind == Kind::Ident && !isKeyword(r.text)) || r.kind == Kind::Number ||
               r.is(")") || r.is("]");
    };
    if (!operand(m_recent[j]))
        return true; // a prefix operator
    for (;;) {
        const Tok& r = m_recent[j];
        if (r.is(")") || r.is("]")) {
            const char* close = r.is(")") ? ")" : "]";
            const char* open = r.is(")") ? "(" : "[";
            int depth = 0;
            size_t k = j;
            for (;; --k) {
                if (m_recent[k].is(close))
                    ++depth;
                else if (m_recent[k].is(open) && --depth == 0)
                    break;
                if (k == 0)
                    return m_pp.fail("the operand of ++ or -- is too long");
            }
            j = k;
            if (k > 0 && (m_recent[k].is("[") ||
                          (m_recent[k - 1].kind == Kind::Ident && !isKeyword(m_recent[k - 1].text)))) {
                --j;
                continue;
            }
            break;
        }
        if (j >= 2 && m_recent[j - 1].is(".")) {
            j -= 2;
            continue;
        }
        break;
    }
    // The operand was read back to its start.
    if (!m_pp.charge(m_recent.size() - j))
        return false;
    if (j == 0 && m_recentLost)
        return m_pp.fail("the operand of ++ or -- is too long");
    if (j > 0 && !m_recent[j - 1].is("="))
        return m_pp.fail("++ and -- after an operand are supported only alone or on the right of '='");
    m_postfixPending = true;
    return true;
}


} // namespace shaderhelper::sourcetext
