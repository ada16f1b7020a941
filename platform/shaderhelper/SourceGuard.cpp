#include "platform/shaderhelper/SourceGuard.h"

#include "platform/shaderhelper/DialectRewrite.h"
#include "platform/shaderhelper/MulShapes.h"
#include "platform/shaderhelper/StatementBounds.h"

namespace shaderhelper {

using namespace sourcetext;

// Runs the checks over each token the preprocessor hands on, and keeps the files it opens.
class SourceGuard::Scanner : public PreprocessorHost
{
public:
    Scanner(SourceGuard& guard, std::string& messages)
        : m_guard(guard), m_pp(*this, guard.m_sourceName, messages), m_bounds(m_pp, m_walk), m_mul(m_walk),
          m_dialect(m_pp, m_walk, guard.m_places, guard.m_entryUniforms)
    {
    }

    bool run(const char* source, size_t length, const Macro* macros, const char* entry, const char* profile)
    {
        m_dialect.setTarget(entry, profile);
        if (!m_pp.defineMacros(macros) || !m_pp.scanFile(m_guard.m_sourceName, source, length))
            return false;
        m_guard.m_text = std::move(m_pp.text());
        m_guard.m_inclusions = std::move(m_pp.inclusions());
        return true;
    }

    const SourceFile* open(const std::string& includer, const std::string& header, bool system,
                           const char* parent) override
    {
        std::string key = includer + (system ? "\n<" : "\n\"") + header;
        auto found = m_guard.m_opened.find(key);
        if (found == m_guard.m_opened.end()) {
            const void* data = nullptr;
            uint32_t bytes = 0;
            if (!m_guard.m_include ||
                d3d9::failed(m_guard.m_include->open(system ? IncludeType::System : IncludeType::Local, header.c_str(),
                                                     parent, &data, &bytes)))
                return nullptr;
            m_guard.m_toClose.push_back(data);
            File file;
            file.name = header;
            file.data = static_cast<const char*>(data);
            file.size = data ? bytes : 0;
            found = m_guard.m_opened.emplace(key, file).first;
        }
        return &found->second;
    }

    // What glslang will parse.
    void token(const Tok& t, bool direct) override
    {
        if (++m_tokens > SourceLimits::kTokens) {
            m_pp.fail(format("the source expands to more than %zu tokens", SourceLimits::kTokens));
            return;
        }
        // Each token costs the checks below a look-up or two, and mul's checks read tokens again.
        if (!m_pp.charge(nameSteps(t.text)))
            return;
        m_walk.feed(t);
        const std::string& error = m_mul.feed(t);
        if (!m_pp.charge(m_mul.takeSteps()))
            return;
        if (!error.empty()) {
            m_pp.fail(error);
            return;
        }
        if (!m_bounds.token(t))
            return;
        m_dialect.position(t, direct);
        m_dialect.local(t);
        if (t.kind == Kind::Punct && t.text.size() == 1) {
            char c = t.text[0];
            if (c == '(' || c == '[' || c == '{') {
                top(t);
                m_bounds.open(c);
                return;
            }
            if (c == ')' || c == ']' || c == '}') {
                if (m_bounds.close(c) && m_walk.depth() == 0)
                    m_dialect.closed(t);
                return;
            }
            if (c == ';' && !m_bounds.statement())
                return;
        }
        top(t);
    }

    void fileEnded(bool source) override
    {
        if (!source || m_pp.failed() || !m_bounds.ended())
            return;
        // A declaration the source ends in still reaches glslang's symbol table.
        if (m_walk.depth() == 0)
            m_dialect.ended();
    }

private:
    // The token to the dialect where it reads declarations: outside brackets and one in, an
    // opening bracket counted outside itself.
    void top(const Tok& t)
    {
        if (m_walk.depthBefore() == 0)
            m_dialect.declaration(t);
        else if (m_walk.depthBefore() == 1)
            m_dialect.inner(t);
    }

    SourceGuard& m_guard;
    ShaderPreprocessor m_pp;
    ScopeWalk m_walk; // the brackets every check reads
    StatementBounds m_bounds;
    MulShapes m_mul;
    DialectRewrite m_dialect;
    size_t m_tokens = 0;
};

SourceGuard::SourceGuard(Include* include, const char* sourceName)
    : m_include(include), m_sourceName(sourceName ? sourceName : "memory")
{
}

SourceGuard::~SourceGuard()
{
    for (auto it = m_toClose.rbegin(); it != m_toClose.rend(); ++it)
        m_include->close(*it);
}

bool SourceGuard::check(const char* source, size_t length, const Macro* macros, const char* entry,
                        const char* profile, std::string& messages)
{
    Scanner scanner(*this, messages);
    return scanner.run(source ? source : "", source ? length : 0, macros, entry, profile);
}

const SourceGuard::File* SourceGuard::included(const std::string&, const std::string& header, bool system)
{
    // glslang reads the same text and asks for the inclusions in the order the check met them;
    // anything else is no file.
    if (m_served >= m_inclusions.size())
        return nullptr;
    const sourcetext::Inclusion& next = m_inclusions[m_served];
    if (next.header != header || next.system != system)
        return nullptr;
    ++m_served;
    m_file = File{header, next.text.data(), next.text.size()};
    return &m_file;
}

} // namespace shaderhelper
