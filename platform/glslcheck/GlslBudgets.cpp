#include "platform/d3dx9/GlslBudgets.h"

#include "platform/d3dx9/HlslPreprocessor.h"
#include "platform/d3dx9/SourceLimits.h"
#include "platform/d3dx9/StatementBounds.h"

namespace d3dx9 {

namespace {

using hlsl::format;

class Budgets : public hlsl::PreprocessorHost
{
public:
    Budgets(const char* name, std::string& messages)
        : m_name(name), m_pp(*this, name, messages), m_bounds(m_pp, false)
    {
    }

    bool run(const std::string& text) { return m_pp.scanFile(m_name, text.data(), text.size()); }

    const hlsl::SourceFile* open(const std::string&, const std::string&, bool, const char*) override
    {
        return nullptr; // the renderer expanded the includes: one left is an error
    }

    void token(const hlsl::Tok& t, bool) override
    {
        if (++m_tokens > SourceLimits::kTokens) {
            m_pp.fail(format("the source expands to more than %zu tokens", SourceLimits::kTokens));
            return;
        }
        if (!m_pp.charge(hlsl::nameSteps(t.text)) || !m_bounds.token(t))
            return;
        if (t.kind != hlsl::Kind::Punct || t.text.size() != 1)
            return;
        const char c = t.text[0];
        if (c == '(' || c == '[' || c == '{')
            m_bounds.open(c);
        else if (c == ')' || c == ']' || c == '}')
            m_bounds.close(c);
        else if (c == ';')
            m_bounds.statement();
    }

    void fileEnded(bool) override
    {
        if (!m_pp.failed())
            m_bounds.ended();
    }

private:
    std::string m_name;
    hlsl::HlslPreprocessor m_pp;
    hlsl::StatementBounds m_bounds;
    size_t m_tokens = 0;
};

} // namespace

bool checkGlslBudgets(const std::string& text, const char* name, std::string& messages)
{
    Budgets budgets(name, messages);
    return budgets.run(text);
}

} // namespace d3dx9
