/*
 * Measures a stage's text against the budgets while the shader preprocessor reads it. The class is
 * both the owner of that preprocessor and the host it calls back: run defines the macros and
 * starts the scan, token charges what is read and passes brackets and semicolons to the nesting
 * bounds, and fileEnded closes them. Failures are raised on the preprocessor, which was given the
 * caller's message string.
 */
#include "platform/glslcheck/GlslBudgets.h"

#include "platform/shaderhelper/ShaderPreprocessor.h"
#include "platform/shaderhelper/SourceLimits.h"
#include "platform/shaderhelper/StatementBounds.h"

namespace glslcheck {

namespace {

using shaderhelper::SourceLimits;
using shaderhelper::sourcetext::format;

class Budgets : public shaderhelper::sourcetext::PreprocessorHost
{
public:
    Budgets(const char* name, std::string& messages)
        : m_name(name), m_pp(*this, name, messages), m_bounds(m_pp, false)
    {
    }

    bool run(const std::string& text, int version, const std::vector<std::string>& macros)
    {
        std::vector<shaderhelper::Macro> defined;
        // The entries borrow their names from macros, which outlives the scan.
        for (const std::string& macro : macros)
            defined.push_back({macro.c_str(), "1"});
        // The null pair marks the end, as the array is passed without a count.
        defined.push_back({nullptr, nullptr});
        m_pp.readAsGlsl(version);
        return m_pp.defineMacros(defined.data()) && m_pp.scanFile(m_name, text.data(), text.size());
    }

    std::string& decided() { return m_pp.text(); }

    const shaderhelper::sourcetext::SourceFile* open(const std::string&, const std::string&, bool, const char*) override
    {
        return nullptr; // the renderer expanded the includes: one left is an error
    }

    void token(const shaderhelper::sourcetext::Tok& t, bool) override
    {
        // Counted before comparing: with a limit of 3, the fourth token fails.
        if (++m_tokens > SourceLimits::kTokens) {
            m_pp.fail(format("the source expands to more than %zu tokens", SourceLimits::kTokens));
            return;
        }
        if (!m_pp.charge(shaderhelper::sourcetext::nameSteps(t.text)) || !m_bounds.token(t))
            return;
        if (t.kind == shaderhelper::sourcetext::Kind::Ident && t.text.substr(0, 3) == "GL_") {
            m_pp.fail("the stage reads " + std::string(t.text) +
                      ", which no macro of the context defines and the check may read otherwise than the driver");
            return;
        }
        // m_bounds.token has seen longer punctuators already; only single characters open, close
        // or end anything.
        if (t.kind != shaderhelper::sourcetext::Kind::Punct || t.text.size() != 1)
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
        // After a failure token may have returned before open or close, leaving the bounds
        // incomplete.
        if (!m_pp.failed())
            m_bounds.ended();
    }

private:
    std::string m_name;
    shaderhelper::sourcetext::ShaderPreprocessor m_pp;
    // Declared after m_pp, which it is constructed with.
    shaderhelper::sourcetext::StatementBounds m_bounds;
    size_t m_tokens = 0;
};

} // namespace

bool checkGlslBudgets(const std::string& text, const char* name, int version, const std::vector<std::string>& macros,
                      std::string& messages, std::string& decided)
{
    Budgets budgets(name, messages);
    if (!budgets.run(text, version, macros))
        return false;
    // Reached on success only, so a failure leaves decided untouched.
    decided = std::move(budgets.decided());
    return true;
}

} // namespace glslcheck
