#include "platform/shaderhelper/DialectRewrite.h"

#include <string_view>
#include <unordered_map>
#include <vector>

namespace shaderhelper::sourcetext {

namespace {

bool startsDeclarationSkip(std::string_view word)
{
    static const char* const kWords[] = {"typedef", "struct", "cbuffer", "tbuffer", "technique", "technique10",
                                         "technique11", "pass", "namespace", "interface", "class"};
    for (const char* w : kWords)
        if (word == w)
            return true;
    return false;
}

} // namespace

class DialectRewrite::State
{
public:
    State(ShaderPreprocessor& pp, const ScopeWalk& walk, std::map<std::string, std::string>& places,
          std::set<std::string>& entryUniforms)
        : m_pp(pp), m_walk(walk), m_places(places), m_entryUniforms(entryUniforms)
    {
    }

    void setTarget(const char* entry, const char* profile)
    {
        m_entry = entry ? entry : "";
        m_profile = profile ? profile : "";
    }

    void position(const Tok& t, bool direct)
    {
        m_direct = direct && m_pp.files() > 0;
        m_at = m_direct ? size_t(t.text.data() - m_pp.frame().data) : 0;
        if (!m_direct)
            m_statementDirect = false;
    }

    void ended()
    {
        if (!m_named)
            fixName();
    }

    void resetStatement()
    {
        m_typed = false;
        m_idents = 0;
        m_named = false;
        m_function = false;
        m_sawAssign = false;
        m_skip = false;
        m_static = false;
        m_annotation = 0;
        m_name = {};
        m_type = {};
        m_typeWord = {};
        m_pending = {};
        m_array = false;
        m_statementDirect = m_direct;
        m_frame = m_pp.files();
        m_textureFrom = kNone;
        resetSegment();
    }

    void resetSegment()
    {
        m_samplerState = kNone;
        m_initFrom = kNone;
        m_initCommas.clear();
        m_initNumbers = true;
        m_colon = kNone;
        m_register = kNone;
        m_profileWord = kNone;
        m_profileComma = kNone;
        m_profileMatches = false;
        m_expectSamplerState = false;
    }

    bool editable() const { return m_direct && m_statementDirect && m_frame == m_pp.files(); }

    // The statement's name so far is settled: it names no function. glslang adds a global to
    // its uniform block as soon as it reads the name and crashes when the name is taken, so
    // every identifier after the type counts (malformed text like "float4 g t;" declares g).
    void fixName()
    {
        m_named = true;
        m_name = m_pending;
        m_type = m_typeWord;
        m_declaredAt = nullptr;
        declarePending();
    }

    void declarePending()
    {
        std::string_view name = m_pending;
        m_pending = {};
        if (name.empty() || m_function || m_skip)
            return;
        if (isObjectType(m_typeWord)) {
            fail(std::string(name) + ": Texture and SamplerState objects are not supported; use sampler2D, "
                                     "sampler3D or samplerCUBE");
            return;
        }
        if (auto type = m_structs.find(name); type != m_structs.end()) {
            fail("redefinition of " + std::string(name) + " (a struct at " + type->second + ")");
            return;
        }
        auto [at, fresh] = m_globals.emplace(name, std::string());
        if (!fresh) {
            fail("redefinition of " + std::string(name) + " (first declared at " + at->second + ")");
            return;
        }
        at->second = m_pp.where();
        m_declaredAt = &at->second;
        m_places.emplace(std::string(name), at->second);
    }

    void finishSegment()
    {
        if (!m_named)
            fixName();
        // Only the effect framework reads a constant's initialiser; Direct3D 9's compiler keeps
        // the constant and drops the value.
        if (m_declaredAt && m_sawAssign && !m_static && m_textureFrom == kNone && !m_wasSamplerState)
            m_pp.messages() += *m_declaredAt + ": warning: constant " + std::string(m_name) +
                          ": its initialiser is dropped; the constant starts undefined\n";
    }

    // Direct3D 10's objects, which the Direct3D 9 dialect refuses.
    static bool isObjectType(std::string_view w)
    {
        static const char* const kTypes[] = {"Texture1D", "Texture2D", "Texture3D", "TextureCube", "Texture1DArray",
                                             "Texture2DArray", "Texture2DMS", "TextureCubeArray", "SamplerState",
                                             "SamplerComparisonState", "Buffer", "RWTexture2D", "RWBuffer"};
        for (const char* type : kTypes)
            if (w == type)
                return true;
        return false;
    }

    static bool isTextureWord(std::string_view w)
    {
        return w == "texture" || w == "Texture" || w == "texture1D" || w == "texture2D" || w == "texture3D" ||
               w == "textureCUBE" || w == "texture1d" || w == "texture2d" || w == "texture3d" || w == "texturecube";
    }

    // The components of floatN, floatRxC and their half forms; 0 for anything else.
    static int components(std::string_view type)
    {
        if (type.compare(0, 5, "float") == 0)
            type.remove_prefix(5);
        else if (type.compare(0, 4, "half") == 0)
            type.remove_prefix(4);
        else
            return 0;
        auto digit = [](char c) { return c >= '1' && c <= '4' ? c - '0' : 0; };
        if (type.size() == 1)
            return digit(type[0]);
        if (type.size() == 3 && type[1] == 'x')
            return digit(type[0]) * digit(type[2]);
        return 0;
    }

    // "vs", "ps" or a full profile name, as register(vs, c5) and register(ps_3_0, c2) name them.
    static bool isProfileWord(std::string_view w)
    {
        return (w.compare(0, 2, "vs") == 0 || w.compare(0, 2, "ps") == 0) && (w.size() == 2 || w[2] == '_');
    }

    // The globals a top-level statement declares, seen a token at a time outside brackets, and
    // what Direct3D 9's compiler takes there that glslang does not.
    void declaration(const Tok& t)
    {
        if (m_annotation > 0) {
            if (t.is("<"))
                ++m_annotation;
            else if (t.is(">"))
                --m_annotation;
            return;
        }
        if (m_expectSamplerState) {
            m_expectSamplerState = false;
            if (t.kind == Kind::Ident && t.text == "sampler_state" && editable())
                m_samplerState = m_assignAt;
        }
        if (m_colon != kNone && m_register == kNone) {
            if (t.kind == Kind::Ident && t.text == "register" && editable())
                m_register = m_colon;
            else
                m_colon = kNone;
        }
        if (t.kind == Kind::Ident) {
            if (m_idents == 0) {
                m_statementStart = m_at;
                m_statementDirect = m_direct;
                m_frame = m_pp.files();
                if (startsDeclarationSkip(t.text))
                    m_skip = true;
                if (t.text == "cbuffer" || t.text == "tbuffer")
                    m_buffer = true;
                else if (isTextureWord(t.text) && editable())
                    m_textureFrom = m_at;
            } else if (m_buffer && m_idents == 1) {
                m_buffer = false;
                fail(std::string(t.text[0] == 'c' ? "cbuffer " : "tbuffer ") + std::string(t.text) +
                     ": only global constants are supported");
                return;
            }
            // Outside initialisers a declaration names no global but its own: glslang's grammar
            // carves declarations out of malformed text in ways that redeclare one and crash.
            if (!m_sawAssign && m_globals.count(t.text)) {
                fail("redefinition of " + std::string(t.text) + " (first declared at " + m_globals[t.text] + ")");
                return;
            }
            // A struct's name only ever comes first, as the type.
            if (auto type = m_structs.find(t.text); type != m_structs.end() && !m_sawAssign && m_typed) {
                fail("redefinition of " + std::string(t.text) + " (a struct at " + type->second + ")");
                return;
            }
            if (m_idents == 1 && m_last == "struct" && !m_named)
                m_structs.emplace(t.text, m_pp.where());
            if (t.text == "static" || t.text == "const")
                m_static = true;
            if (!m_named) {
                if (m_typed) {
                    if (!m_pending.empty())
                        declarePending();
                    m_pending = t.text;
                } else if (!isQualifier(t.text)) {
                    m_typeWord = t.text;
                }
                m_last = t.text;
                ++m_idents;
            }
            if (!isQualifier(t.text))
                m_typed = true;
            return;
        }
        m_buffer = false;
        if (t.kind != Kind::Punct)
            return;
        if (t.is("(")) {
            if (!m_named) {
                m_name = m_pending;
                m_pending = {};
                m_named = true;
                m_function = true;
                m_inParams = true;
                m_paramIdents = 0;
                m_entryParams = m_last == m_entry;
                m_paramFirst = {};
                if (m_last == m_entry && editable()) {
                    m_params.clear();
                    m_paramsFrom = m_at;
                }
            }
        } else if (t.is("[")) {
            if (!m_named)
                fixName();
            m_array = true;
        } else if (t.is(":")) {
            if (!m_named)
                fixName();
            m_colon = editable() ? m_at : kNone;
        } else if (t.is("=")) {
            if (!m_named)
                fixName();
            m_sawAssign = true;
            m_wasSamplerState = false;
            m_assignAt = m_at;
            m_expectSamplerState = true;
        } else if (t.is("<")) {
            if (!m_sawAssign)
                m_annotation = 1;
        } else if (t.is(",")) {
            finishSegment();
            m_named = false;
            m_sawAssign = false;
            m_wasSamplerState = false;
            m_idents = 1;
            resetSegment();
        } else if (t.is(";")) {
            finishSegment();
            if (m_textureFrom != kNone && editable())
                blank(m_textureFrom, m_at + 1);
            m_wasSamplerState = false;
            resetStatement();
        } else if (t.is("{")) {
            if (!m_sawAssign)
                resetStatement();
            else if (m_samplerState == kNone && m_array && components(m_type) > 1 && editable() &&
                     m_assignAt != kNone)
                m_initFrom = m_at;
        }
    }

    // Tokens one bracket in: the parts of an initialiser list, of register(...) and of the entry
    // point's parameters.
    void inner(const Tok& t)
    {
        if (m_inParams) {
            // glslang's parser crashes on an array parameter without a name.
            if (t.kind == Kind::Ident && !isQualifier(t.text)) {
                if (++m_paramIdents == 1)
                    m_paramFirst = t.text;
            } else if (t.is(",")) {
                if (!unnamedEntryParameter(true))
                    return;
                m_paramIdents = 0;
            }
            else if (t.is("[") && m_paramIdents < 2) {
                fail("an array parameter needs a name");
                return;
            } else if (t.is(":") && m_paramIdents < 2) {
                // and on an entry point's parameter without one
                fail("a parameter with a semantic needs a name");
                return;
            }
        }
        if (m_paramsFrom != kNone) {
            if (!m_direct) {
                m_paramsFrom = kNone;
            } else if (t.is(",")) {
                if (!m_params.empty()) {
                    m_params.back().end = m_at;
                    if (m_params.back().name.empty())
                        m_params.back().name = m_paramLast;
                }
                m_paramNamed = true;
                m_params.push_back(Param{m_at + 1, kNone, false, {}});
            } else {
                if (m_params.empty())
                    m_params.push_back(Param{m_paramsFrom + 1, kNone, false, {}});
                Param& p = m_params.back();
                if (t.kind == Kind::Ident && p.name.empty() && !p.uniform && t.text == "uniform" && !m_paramNamed)
                    p.uniform = true;
                if (t.kind == Kind::Ident && !m_paramNamed)
                    m_paramLast = t.text;
                if (t.is("[") || t.is(":") || t.is("="))
                    m_paramNamed = true;
                if (m_paramNamed && p.name.empty())
                    p.name = m_paramLast;
            }
            if (t.is(","))
                m_paramNamed = false;
        }
        if (m_initFrom != kNone) {
            if (!m_direct)
                m_initFrom = kNone;
            else if (t.is(","))
                m_initCommas.push_back(m_at);
            else if (!isNumberPart(t))
                m_initNumbers = false;
        }
        if (m_register != kNone && m_profileComma == kNone) {
            if (m_profileWord == kNone && t.kind == Kind::Ident && isProfileWord(t.text) && m_direct) {
                m_profileWord = m_at;
                bool vertex = m_profile.compare(0, 2, "vs") == 0;
                m_profileMatches = t.text == (vertex ? "vs" : "ps") || t.text == m_profile;
            } else if (m_profileWord != kNone && t.is(",") && m_direct) {
                m_profileComma = m_at;
            } else if (m_profileWord == kNone) {
                m_register = kNone; // register(c5): nothing to do
            }
        }
    }

    // A bracket that brings the statement back to the top level.
    // glslang crashes mapping an entry point's parameter that has no name.
    bool unnamedEntryParameter(bool more)
    {
        if (m_entryParams && m_paramIdents == 1 && (more || m_paramFirst != "void"))
            return fail("a parameter of the entry point needs a name");
        return true;
    }

    void closed(const Tok& t)
    {
        if (t.is(")") && m_inParams) {
            m_inParams = false;
            if (!unnamedEntryParameter(false))
                return;
        }
        if (t.is(")") && m_paramsFrom != kNone) {
            if (!m_params.empty()) {
                m_params.back().end = m_at;
                if (m_params.back().name.empty())
                    m_params.back().name = m_paramLast;
            }
            moveUniformParameters();
            m_paramsFrom = kNone;
            m_paramNamed = false;
            return;
        }
        if (t.is(")") && m_register != kNone) {
            if (m_profileWord != kNone && m_profileComma != kNone && editable()) {
                if (m_profileMatches)
                    blank(m_profileWord, m_profileComma + 1);
                else
                    blank(m_register, m_at + 1);
            }
            m_register = kNone;
            m_colon = kNone;
            m_profileWord = kNone;
            m_profileComma = kNone;
            return;
        }
        if (!t.is("}"))
            return;
        if (m_samplerState != kNone) {
            // The state block sets nothing here; the sampler keeps its register.
            if (editable())
                blank(m_samplerState, m_at + 1);
            m_samplerState = kNone;
            m_wasSamplerState = true;
            return;
        }
        if (m_initFrom != kNone) {
            if (editable())
                groupInitialiser(m_type, m_initFrom, m_initCommas, m_initNumbers);
            m_initFrom = kNone;
            return;
        }
        if (!m_sawAssign)
            resetStatement();
    }

    // The entry point's uniform parameters become globals declared just before it (on its line),
    // as Direct3D 9 places them; the table names them $name.
    void moveUniformParameters()
    {
        bool any = false;
        for (const Param& p : m_params)
            any = any || p.uniform;
        if (!any || !editable() || m_entryMoved)
            return;
        const char* data = m_pp.frame().data;
        std::string globals, kept, lines;
        for (const Param& p : m_params) {
            std::string_view text(data + p.from, p.end - p.from);
            if (!p.uniform || p.name.empty() || m_globals.count(p.name)) {
                kept += kept.empty() ? "" : ",";
                kept += text;
                continue;
            }
            for (char c : text)
                if (c == '\n')
                    lines += c;
            std::string declaration(text);
            for (char& c : declaration)
                if (c == '\n' || c == '\r')
                    c = ' ';
            globals += declaration + "; ";
            m_entryUniforms.insert(std::string(p.name));
        }
        m_entryMoved = true;
        size_t from = m_paramsFrom + 1;
        m_pp.frame().edits.push_back(Edit{from, m_at - from, kept + lines});
        // Before the statement's first token: the function's return type.
        m_pp.frame().edits.push_back(Edit{m_statementStart, 0, globals});
    }

    // { a, b, c, d } for float2 v[2] as { {a, b}, {c, d} }: Direct3D 9 takes an array's
    // initialiser as a flat list of scalars, glslang one element per entry. Only a list of
    // numbers is known to be scalars; any other is left to glslang as written.
    void groupInitialiser(std::string_view type, size_t initFrom, const std::vector<size_t>& commas, bool flat)
    {
        int per = components(type);
        if (!flat || per < 2)
            return;
        const char* data = m_pp.frame().data;
        std::vector<std::string_view> parts;
        size_t from = initFrom + 1;
        for (size_t comma : commas) {
            // Commas before the list are a list's before it in the same declarator ("= {1, 2} =
            // {3, 4}", which glslang refuses): the list is left as written.
            if (comma < from)
                return;
            parts.emplace_back(data + from, comma - from);
            from = comma + 1;
        }
        std::string_view last(data + from, m_at - from);
        if (last.find_first_not_of(" \t\r\n") != std::string_view::npos)
            parts.push_back(last);
        if (parts.empty() || parts.size() % size_t(per) != 0)
            return;
        std::string text = "{";
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i % size_t(per) == 0)
                text += i ? "}, {" : "{";
            else
                text += ",";
            text += parts[i];
        }
        text += "}}";
        m_pp.frame().edits.push_back(Edit{initFrom, m_at + 1 - initFrom, text});
    }

    // A token of a list of signed numbers.
    static bool isNumberPart(const Tok& t)
    {
        return t.kind == Kind::Number || t.is("-") || t.is("+") || t.is(",");
    }

    void resetLocal()
    {
        m_local = LocalStatement{};
        m_local.frame = m_pp.files();
        m_local.editable = m_direct;
    }

    // Every token: declarations in a function's blocks, for their flat array initialisers as
    // the globals'.
    void local(const Tok& t)
    {
        LocalStatement& s = m_local;
        if (!m_direct || m_pp.files() != s.frame)
            s.editable = false;
        int depth = m_walk.depthBefore();
        if (s.initFrom != kNone) {
            if (depth == s.initDepth && t.is(","))
                s.commas.push_back(m_at);
            else if (depth == s.initDepth && !t.is("}") && !isNumberPart(t))
                s.numbers = false;
            if (depth == s.initDepth && t.is("}")) {
                if (s.editable)
                    groupInitialiser(s.type, s.initFrom, s.commas, s.numbers);
                s.initFrom = kNone;
            }
        } else if (m_walk.innermostBefore() == ScopeWalk::kBlock) {
            // A statement of a block; in its brackets or in a global's initialiser, nothing.
            // Right inside a block, a list's '{' is one after '='.
            if (t.is("{") && m_walk.innermost() == ScopeWalk::kList && s.assign && s.array &&
                components(s.type) > 1) {
                s.initFrom = m_at;
                s.initDepth = depth + 1;
                s.commas.clear();
                s.numbers = true;
            } else if (t.is(";") || t.is("{") || t.is("}")) {
                resetLocal();
            } else if (t.kind == Kind::Ident) {
                if (!isQualifier(t.text) && s.idents++ == 0)
                    s.type = t.text;
            } else if (t.is("[") && s.idents >= 2) {
                s.array = true;
            } else if (t.is("=")) {
                s.assign = true;
            } else if (t.is(",")) {
                s.idents = 1;
                s.array = false;
                s.assign = false;
            }
        }
        if (m_walk.opened() && m_walk.innermost() == ScopeWalk::kBlock)
            resetLocal();
    }

    bool fail(const std::string& text) { return m_pp.fail(text); }

    // Replaces [from, to) of the current file by spaces, keeping its newlines.
    void blank(size_t from, size_t to)
    {
        Frame& f = m_pp.frame();
        std::string text(f.data + from, to - from);
        for (char& c : text)
            if (c != '\n' && c != '\r')
                c = ' ';
        f.edits.push_back(Edit{from, to - from, text});
    }

    ShaderPreprocessor& m_pp;
    const ScopeWalk& m_walk;
    std::map<std::string, std::string>& m_places;
    std::set<std::string>& m_entryUniforms;
    // The top-level statement being read.
    int m_idents = 0;
    bool m_named = false;
    bool m_function = false;
    bool m_sawAssign = false;
    bool m_skip = false;
    bool m_static = false;
    bool m_buffer = false;
    bool m_array = false;
    int m_annotation = 0;
    std::string_view m_last;
    std::string_view m_typeWord; // the statement's first word past its qualifiers
    std::string_view m_pending;  // a name read, not yet known to be no function's
    std::string_view m_name;
    std::string_view m_type;
    std::unordered_map<std::string_view, std::string> m_globals;
    const std::string* m_declaredAt = nullptr; // where the segment's name was declared
    std::unordered_map<std::string_view, std::string> m_structs; // struct names, where declared
    bool m_typed = false; // the statement's type has been read
    // Where the edits of the statement start, as offsets into the current file.
    static constexpr size_t kNone = size_t(-1);
    std::string m_profile;
    bool m_direct = false;          // the token comes straight from the current file
    bool m_statementDirect = false; // so did every token of the statement
    size_t m_frame = 0;             // the file the statement started in
    size_t m_at = 0;
    size_t m_textureFrom = kNone;
    size_t m_assignAt = kNone;
    bool m_expectSamplerState = false;
    size_t m_samplerState = kNone;
    bool m_wasSamplerState = false;
    size_t m_initFrom = kNone;
    std::vector<size_t> m_initCommas;
    bool m_initNumbers = true;
    size_t m_colon = kNone;
    size_t m_register = kNone;
    size_t m_profileWord = kNone;
    size_t m_profileComma = kNone;
    bool m_profileMatches = false;
    // The statement of a function's block being read.
    struct LocalStatement {
        size_t frame = 0;
        bool editable = false; // every token from the current file
        std::string_view type;
        int idents = 0;
        bool array = false, assign = false;
        size_t initFrom = kNone; // its initialiser's '{'
        int initDepth = 0;
        std::vector<size_t> commas;
        bool numbers = true; // nothing but signed numbers between the commas
    };
    LocalStatement m_local;
    struct Param {
        size_t from, end;
        bool uniform;
        std::string_view name;
    };
    std::string m_entry;
    size_t m_statementStart = 0;
    size_t m_paramsFrom = kNone;
    std::vector<Param> m_params;
    std::string_view m_paramLast;
    bool m_paramNamed = false;
    bool m_entryMoved = false;
    bool m_inParams = false;      // inside a function's parameter list
    int m_paramIdents = 0;        // identifiers of the parameter so far, qualifiers aside
    bool m_entryParams = false;   // the list is the entry point's
    std::string_view m_paramFirst;
};

DialectRewrite::DialectRewrite(ShaderPreprocessor& pp, const ScopeWalk& walk,
                               std::map<std::string, std::string>& places, std::set<std::string>& entryUniforms)
    : m_state(new State(pp, walk, places, entryUniforms))
{
}

DialectRewrite::~DialectRewrite() = default;

void DialectRewrite::setTarget(const char* entry, const char* profile)
{
    m_state->setTarget(entry, profile);
}

void DialectRewrite::position(const Tok& t, bool direct)
{
    m_state->position(t, direct);
}

void DialectRewrite::local(const Tok& t)
{
    m_state->local(t);
}

void DialectRewrite::declaration(const Tok& t)
{
    m_state->declaration(t);
}

void DialectRewrite::inner(const Tok& t)
{
    m_state->inner(t);
}

void DialectRewrite::closed(const Tok& t)
{
    m_state->closed(t);
}

void DialectRewrite::ended()
{
    m_state->ended();
}

} // namespace shaderhelper::sourcetext
