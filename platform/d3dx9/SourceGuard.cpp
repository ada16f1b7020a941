#include "platform/d3dx9/SourceGuard.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <string_view>
#include <unordered_map>

namespace d3dx9 {

namespace {

enum class Kind : uint8_t { Ident, Number, Punct, String, End };

struct Tok {
    std::string_view text;
    Kind kind = Kind::End;
    bool is(const char* p) const { return kind == Kind::Punct && text == p; }
};

bool identStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool identChar(char c)
{
    return identStart(c) || (c >= '0' && c <= '9');
}

// One file's characters as preprocessing tokens, with the line they start on; a newline is
// reported so that directives end where their line does.
class Lexer
{
public:
    Lexer(const char* data, size_t size) : m_at(data), m_end(data + size) {}

    int line() const { return m_line; }

    // The next token; newline is set when a line ended before it.
    Tok next(bool& newline)
    {
        newline = false;
        for (;;) {
            if (m_at >= m_end)
                return Tok{};
            char c = *m_at;
            if (c == '\n') {
                ++m_line;
                ++m_at;
                newline = true;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++m_at;
            } else if (c == '\\' && m_at + 1 < m_end && (m_at[1] == '\n' || m_at[1] == '\r')) {
                m_at += m_at[1] == '\r' && m_at + 2 < m_end && m_at[2] == '\n' ? 3 : 2;
                ++m_line;
            } else if (c == '/' && m_at + 1 < m_end && m_at[1] == '/') {
                while (m_at < m_end && *m_at != '\n')
                    ++m_at;
            } else if (c == '/' && m_at + 1 < m_end && m_at[1] == '*') {
                m_at += 2;
                while (m_at < m_end && !(*m_at == '*' && m_at + 1 < m_end && m_at[1] == '/')) {
                    if (*m_at == '\n') {
                        ++m_line;
                        newline = true;
                    }
                    ++m_at;
                }
                m_at = m_at < m_end ? m_at + 2 : m_end;
            } else {
                break;
            }
        }
        const char* start = m_at;
        char c = *m_at++;
        Kind kind = Kind::Punct;
        if (identStart(c)) {
            while (m_at < m_end && identChar(*m_at))
                ++m_at;
            kind = Kind::Ident;
        } else if ((c >= '0' && c <= '9') || (c == '.' && m_at < m_end && *m_at >= '0' && *m_at <= '9')) {
            while (m_at < m_end && (identChar(*m_at) || *m_at == '.' ||
                                    ((*m_at == '+' || *m_at == '-') && (m_at[-1] == 'e' || m_at[-1] == 'E'))))
                ++m_at;
            kind = Kind::Number;
        } else if (c == '"' || c == '\'') {
            while (m_at < m_end && *m_at != c && *m_at != '\n') {
                if (*m_at == '\\' && m_at + 1 < m_end)
                    ++m_at;
                ++m_at;
            }
            if (m_at < m_end && *m_at == c)
                ++m_at;
            kind = Kind::String;
        } else if (m_at < m_end) {
            static const char* const kPairs[] = {"##", "<<", ">>", "<=", ">=", "==", "!=", "&&", "||"};
            for (const char* pair : kPairs)
                if (c == pair[0] && *m_at == pair[1]) {
                    ++m_at;
                    break;
                }
        }
        return Tok{std::string_view(start, size_t(m_at - start)), kind};
    }

    // The rest of the current line as written, for #include's operand; the lexer moves past it.
    std::string_view restOfLine()
    {
        const char* start = m_at;
        while (m_at < m_end && *m_at != '\n')
            ++m_at;
        return std::string_view(start, size_t(m_at - start));
    }

private:
    const char* m_at;
    const char* m_end;
    int m_line = 1;
};

struct MacroDef {
    bool function = false;
    std::vector<std::string_view> params;
    std::vector<Tok> body;
};

std::string format(const char* pattern, ...)
{
    char text[512];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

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

class SourceGuard::Scanner
{
public:
    Scanner(SourceGuard& guard, std::string& messages) : m_guard(guard), m_messages(messages) {}

    bool defineMacros(const Macro* macros)
    {
        for (const Macro* m = macros; m && m->name; ++m) {
            m_arena.push_back(std::string(m->name) + " " + (m->definition ? m->definition : ""));
            const std::string& text = m_arena.back();
            Lexer lexer(text.data(), text.size());
            std::vector<Tok> line;
            bool newline = false;
            for (Tok t = lexer.next(newline); t.kind != Kind::End; t = lexer.next(newline))
                line.push_back(t);
            define(line, 0);
        }
        return !m_failed;
    }

    bool scanFile(const std::string& name, const char* data, size_t size)
    {
        if (int(m_stack.size()) > SourceLimits::kIncludeDepth)
            return fail(format("includes nested deeper than %d levels at %s", SourceLimits::kIncludeDepth, name.c_str()));
        m_stack.push_back(Frame{name, data, nullptr});
        Lexer lexer(data, size);
        m_stack.back().lexer = &lexer;
        size_t conditionals = m_conditions.size();
        bool atLineStart = true;
        bool newline = false;
        Tok t = lexer.next(newline);
        while (!m_failed && t.kind != Kind::End) {
            if (newline)
                atLineStart = true;
            if (atLineStart && t.is("#")) {
                directive(lexer);
                atLineStart = true;
                t = lexer.next(newline);
                continue;
            }
            atLineStart = false;
            if (!active()) {
                t = lexer.next(newline);
                continue;
            }
            if (t.kind == Kind::Ident && macroAt(t.text)) {
                t = expandFromFile(t, lexer, newline);
                continue;
            }
            emit(t);
            t = lexer.next(newline);
        }
        // An unterminated #if ends with its file, as glslang reports it.
        m_conditions.resize(std::min(m_conditions.size(), conditionals));
        m_stack.pop_back();
        return !m_failed;
    }

    bool finish()
    {
        return !m_failed;
    }

private:
    struct Frame {
        std::string name;
        const char* data;
        Lexer* lexer;
    };
    struct Condition {
        bool active;   // this branch is being read
        bool taken;    // some branch of this #if was taken
        bool enclosed; // the #if itself sits in read text
    };

    bool fail(const std::string& text)
    {
        if (m_failed)
            return false;
        m_failed = true;
        std::string where = m_stack.empty() ? m_guard.m_sourceName : m_stack.back().name;
        if (!m_stack.empty())
            where += format("(%d)", m_stack.back().lexer->line());
        m_messages += where + ": error: " + text + "\n";
        return false;
    }

    bool active() const { return m_conditions.empty() || m_conditions.back().active; }

    const MacroDef* macroAt(std::string_view name) const
    {
        if (m_macros.empty())
            return nullptr;
        auto found = m_macros.find(name);
        return found == m_macros.end() ? nullptr : &found->second;
    }

    bool count(size_t tokens)
    {
        m_work += tokens;
        if (m_work > SourceLimits::kMacroWork)
            return fail(format("macro expansion exceeds %zu tokens", SourceLimits::kMacroWork));
        return true;
    }

    // --- directives ---

    void directive(Lexer& lexer)
    {
        // Each token is read through a copy, so that the one starting the next line stays.
        auto sameLine = [&lexer](Tok& t) {
            Lexer probe = lexer;
            bool newline = false;
            t = probe.next(newline);
            if (newline || t.kind == Kind::End)
                return false;
            lexer = probe;
            return true;
        };
        Tok name;
        if (!sameLine(name))
            return; // a lone '#'
        if (name.text == "include" && active()) {
            include(lexer.restOfLine());
            return;
        }
        std::vector<Tok> rest;
        for (Tok t; sameLine(t);)
            rest.push_back(t);
        std::string_view word = name.text;
        if (word == "if" || word == "ifdef" || word == "ifndef") {
            bool enclosed = active();
            bool value = false;
            if (enclosed) {
                if (word == "if")
                    value = evaluate(rest);
                else
                    value = !rest.empty() && (macroAt(rest[0].text) != nullptr) == (word == "ifdef");
            }
            m_conditions.push_back(Condition{enclosed && value, enclosed && value, enclosed});
        } else if (word == "elif") {
            if (m_conditions.empty())
                return;
            Condition& c = m_conditions.back();
            if (!c.enclosed || c.taken) {
                c.active = false;
                return;
            }
            c.active = evaluate(rest);
            c.taken = c.active;
        } else if (word == "else") {
            if (m_conditions.empty())
                return;
            Condition& c = m_conditions.back();
            c.active = c.enclosed && !c.taken;
            c.taken = true;
        } else if (word == "endif") {
            if (!m_conditions.empty())
                m_conditions.pop_back();
        } else if (!active()) {
            return;
        } else if (word == "define") {
            define(rest, 0);
        } else if (word == "undef") {
            if (!rest.empty())
                m_macros.erase(rest[0].text);
        } else if (word == "pragma" && !rest.empty() && rest[0].text == "once") {
            m_once.insert(m_stack.back().name);
        }
    }

    void define(const std::vector<Tok>& line, size_t at)
    {
        if (at >= line.size() || line[at].kind != Kind::Ident)
            return;
        MacroDef macro;
        std::string_view name = line[at].text;
        ++at;
        // A function-like macro has its '(' right after the name.
        if (at < line.size() && line[at].is("(") && line[at].text.data() == name.data() + name.size()) {
            macro.function = true;
            for (++at; at < line.size() && !line[at].is(")"); ++at)
                if (line[at].kind == Kind::Ident)
                    macro.params.push_back(line[at].text);
                else if (line[at].text == ".")
                    macro.params.push_back("__VA_ARGS__"), at += 2;
            ++at;
        }
        for (; at < line.size(); ++at)
            macro.body.push_back(line[at]);
        m_macros[name] = std::move(macro);
    }

    void include(std::string_view operand)
    {
        size_t open = operand.find_first_of("\"<");
        if (open == std::string_view::npos)
            return; // glslang reports the malformed directive
        bool system = operand[open] == '<';
        size_t close = operand.find(system ? '>' : '"', open + 1);
        if (close == std::string_view::npos)
            return;
        std::string header(operand.substr(open + 1, close - open - 1));
        if (m_once.count(header))
            return;
        for (const Frame& f : m_stack)
            if (f.name == header) {
                fail("recursive include " + header);
                return;
            }
        if (int(m_stack.size()) > SourceLimits::kIncludeDepth) {
            fail(format("includes nested deeper than %d levels at %s", SourceLimits::kIncludeDepth, header.c_str()));
            return;
        }
        if (++m_includes > SourceLimits::kIncludes) {
            fail(format("more than %d includes", SourceLimits::kIncludes));
            return;
        }
        const std::string& includer = m_stack.back().name;
        std::string key = includer + (system ? "\n<" : "\n\"") + header;
        auto found = m_guard.m_opened.find(key);
        if (found == m_guard.m_opened.end()) {
            const void* data = nullptr;
            uint32_t bytes = 0;
            const char* parent = m_stack.size() > 1 ? m_stack.back().data : nullptr;
            if (!m_guard.m_include ||
                d3d9::failed(m_guard.m_include->open(system ? IncludeType::System : IncludeType::Local, header.c_str(),
                                                     parent, &data, &bytes))) {
                fail("cannot open include " + header);
                return;
            }
            m_guard.m_toClose.push_back(data);
            File file;
            file.name = header;
            file.data = static_cast<const char*>(data);
            file.size = data ? bytes : 0;
            found = m_guard.m_opened.emplace(key, file).first;
            m_guard.m_names.insert(header);
        }
        m_bytes += found->second.size;
        if (m_bytes > SourceLimits::kIncludedBytes) {
            fail(format("included files exceed %zu bytes", SourceLimits::kIncludedBytes));
            return;
        }
        File file = found->second;
        scanFile(file.name, file.data, file.size);
    }

    // --- #if expressions ---

    bool evaluate(const std::vector<Tok>& line)
    {
        std::vector<Tok> resolved;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i].kind == Kind::Ident && line[i].text == "defined") {
                size_t n = i + 1;
                bool paren = n < line.size() && line[n].is("(");
                if (paren)
                    ++n;
                bool defined = n < line.size() && macroAt(line[n].text);
                i = paren ? n + 1 : n;
                resolved.push_back(Tok{defined ? "1" : "0", Kind::Number});
            } else {
                resolved.push_back(line[i]);
            }
        }
        std::vector<Tok> expanded;
        m_work = 0;
        if (!expandList(resolved, expanded, 0))
            return false;
        m_expr = &expanded;
        m_exprAt = 0;
        return conditional() != 0;
    }

    const Tok& peek() const
    {
        static const Tok end;
        return m_exprAt < m_expr->size() ? (*m_expr)[m_exprAt] : end;
    }

    bool accept(const char* p)
    {
        if (peek().is(p)) {
            ++m_exprAt;
            return true;
        }
        return false;
    }

    long long conditional()
    {
        long long c = binary(0);
        if (accept("?")) {
            long long a = conditional();
            accept(":");
            long long b = conditional();
            return c ? a : b;
        }
        return c;
    }

    long long binary(int level)
    {
        static const char* const kLevels[][4] = {{"||"}, {"&&"}, {"|"}, {"^"}, {"&"}, {"==", "!="},
                                                  {"<", ">", "<=", ">="}, {"<<", ">>"}, {"+", "-"},
                                                  {"*", "/", "%"}};
        const int levels = int(sizeof kLevels / sizeof kLevels[0]);
        if (level == levels)
            return unary(0);
        long long left = binary(level + 1);
        for (;;) {
            const char* op = nullptr;
            for (const char* candidate : kLevels[level])
                if (candidate && accept(candidate)) {
                    op = candidate;
                    break;
                }
            if (!op)
                return left;
            long long right = binary(level + 1);
            std::string_view o = op;
            unsigned long long l = static_cast<unsigned long long>(left), r = static_cast<unsigned long long>(right);
            if (o == "||") left = left || right;
            else if (o == "&&") left = left && right;
            else if (o == "|") left = static_cast<long long>(l | r);
            else if (o == "^") left = static_cast<long long>(l ^ r);
            else if (o == "&") left = static_cast<long long>(l & r);
            else if (o == "==") left = left == right;
            else if (o == "!=") left = left != right;
            else if (o == "<") left = left < right;
            else if (o == ">") left = left > right;
            else if (o == "<=") left = left <= right;
            else if (o == ">=") left = left >= right;
            else if (o == "<<") left = static_cast<long long>(l << (r & 63));
            else if (o == ">>") left = static_cast<long long>(l >> (r & 63));
            else if (o == "+") left = static_cast<long long>(l + r);
            else if (o == "-") left = static_cast<long long>(l - r);
            else if (o == "*") left = static_cast<long long>(l * r);
            else if (right == 0 || (left == INT64_MIN && right == -1)) left = 0;
            else if (o == "/") left = left / right;
            else left = left % right;
        }
    }

    long long unary(int depth)
    {
        // The bracket bound keeps this recursion shallow; the depth guards what brackets miss.
        if (depth > SourceLimits::kNesting) {
            fail(format("expression nested deeper than %d levels", SourceLimits::kNesting));
            m_exprAt = m_expr->size();
            return 0;
        }
        if (accept("!"))
            return !unary(depth + 1);
        if (accept("-"))
            return static_cast<long long>(0ull - static_cast<unsigned long long>(unary(depth + 1)));
        if (accept("+"))
            return unary(depth + 1);
        if (accept("~"))
            return ~unary(depth + 1);
        if (accept("(")) {
            if (++m_exprDepth > SourceLimits::kNesting) {
                fail(format("expression nested deeper than %d levels", SourceLimits::kNesting));
                m_exprAt = m_expr->size();
                return 0;
            }
            long long v = conditional();
            --m_exprDepth;
            accept(")");
            return v;
        }
        const Tok& t = peek();
        if (t.kind == Kind::End)
            return 0;
        ++m_exprAt;
        if (t.kind != Kind::Number)
            return 0;
        std::string digits(t.text);
        return static_cast<long long>(std::strtoull(digits.c_str(), nullptr, 0));
    }

    // --- macro expansion ---

    bool disabled(std::string_view name) const
    {
        for (std::string_view d : m_disabled)
            if (d == name)
                return true;
        return false;
    }

    // The arguments of an invocation from `next`, which yields tokens until the end; false when
    // the ')' never comes.
    template <typename Next>
    bool collectArguments(const MacroDef& macro, Next next, std::vector<std::vector<Tok>>& args)
    {
        args.assign(1, {});
        int depth = 0;
        for (;;) {
            Tok t = next();
            if (t.kind == Kind::End)
                return false;
            if (t.is("(")) {
                if (++depth > SourceLimits::kNesting)
                    return fail(format("brackets nested deeper than %d levels", SourceLimits::kNesting));
            } else if (t.is(")")) {
                if (depth-- == 0)
                    break;
            } else if (t.is(",") && depth == 0 && args.size() < std::max<size_t>(1, macro.params.size())) {
                args.emplace_back();
                continue;
            }
            args.back().push_back(t);
            if (!count(1))
                return false;
        }
        return true;
    }

    // The body with its parameters replaced, then rescanned with the macro switched off.
    bool invoke(std::string_view name, const MacroDef& macro, const std::vector<std::vector<Tok>>& args,
                std::vector<Tok>& out, int depth)
    {
        if (depth > SourceLimits::kMacroDepth)
            return fail(format("macros nested deeper than %d levels", SourceLimits::kMacroDepth));
        std::vector<Tok> replaced;
        std::vector<std::vector<Tok>> expandedArgs(args.size());
        std::vector<bool> expandedDone(args.size(), false);
        auto param = [&](const Tok& t) -> int {
            if (!macro.function || t.kind != Kind::Ident)
                return -1;
            for (size_t p = 0; p < macro.params.size(); ++p)
                if (macro.params[p] == t.text)
                    return p < args.size() ? int(p) : -1;
            return -1;
        };
        const std::vector<Tok>& body = macro.body;
        for (size_t i = 0; i < body.size(); ++i) {
            const Tok& t = body[i];
            if (macro.function && t.is("#") && i + 1 < body.size() && param(body[i + 1]) >= 0) {
                replaced.push_back(Tok{"\"\"", Kind::String});
                ++i;
            } else if (t.is("##") && !replaced.empty() && i + 1 < body.size()) {
                const Tok& right = body[i + 1];
                int p = param(right);
                std::vector<Tok> rhs = p >= 0 ? args[size_t(p)] : std::vector<Tok>{right};
                ++i;
                if (!rhs.empty()) {
                    m_arena.push_back(std::string(replaced.back().text) + std::string(rhs[0].text));
                    const std::string& pasted = m_arena.back();
                    replaced.back() = Tok{pasted, identStart(pasted[0]) ? Kind::Ident : Kind::Punct};
                    replaced.insert(replaced.end(), rhs.begin() + 1, rhs.end());
                }
            } else if (int p = param(t); p >= 0) {
                bool raw = (i + 1 < body.size() && body[i + 1].is("##")) || (i > 0 && body[i - 1].is("##"));
                if (raw) {
                    replaced.insert(replaced.end(), args[size_t(p)].begin(), args[size_t(p)].end());
                } else {
                    if (!expandedDone[size_t(p)]) {
                        if (!expandList(args[size_t(p)], expandedArgs[size_t(p)], depth + 1))
                            return false;
                        expandedDone[size_t(p)] = true;
                    }
                    replaced.insert(replaced.end(), expandedArgs[size_t(p)].begin(), expandedArgs[size_t(p)].end());
                    if (!count(expandedArgs[size_t(p)].size()))
                        return false;
                }
            } else {
                replaced.push_back(t);
            }
            if (!count(1))
                return false;
        }
        m_disabled.push_back(name);
        bool ok = expandList(replaced, out, depth + 1);
        m_disabled.pop_back();
        return ok;
    }

    bool expandList(const std::vector<Tok>& in, std::vector<Tok>& out, int depth)
    {
        if (depth > SourceLimits::kMacroDepth)
            return fail(format("macros nested deeper than %d levels", SourceLimits::kMacroDepth));
        for (size_t i = 0; i < in.size() && !m_failed; ++i) {
            const Tok& t = in[i];
            const MacroDef* macro = t.kind == Kind::Ident ? macroAt(t.text) : nullptr;
            if (!macro || disabled(t.text) || (macro->function && !(i + 1 < in.size() && in[i + 1].is("(")))) {
                out.push_back(t);
                if (!count(1))
                    return false;
                continue;
            }
            std::vector<std::vector<Tok>> args;
            if (macro->function) {
                size_t at = i + 2;
                bool closed = collectArguments(*macro, [&]() { return at < in.size() ? in[at++] : Tok{}; }, args);
                if (m_failed)
                    return false;
                if (!closed) {
                    out.push_back(t);
                    continue;
                }
                i = at - 1;
            }
            if (!invoke(t.text, *macro, args, out, depth + 1))
                return false;
        }
        return !m_failed;
    }

    // Expands the macro named by `t` from the file and emits the result; returns the token after.
    Tok expandFromFile(const Tok& t, Lexer& lexer, bool& newline)
    {
        const MacroDef& macro = *macroAt(t.text);
        std::vector<std::vector<Tok>> args;
        m_work = 0; // the work bound is per expansion; emitted tokens have their own
        if (macro.function) {
            Lexer probe = lexer;
            bool nl = false;
            Tok open = probe.next(nl);
            if (!open.is("(")) {
                emit(t);
                return lexer.next(newline);
            }
            bool closed = collectArguments(macro, [&]() {
                bool n = false;
                return probe.next(n);
            }, args);
            if (m_failed)
                return Tok{};
            if (!closed) {
                emit(t);
                return lexer.next(newline);
            }
            lexer = probe;
        }
        std::vector<Tok> out;
        if (invoke(t.text, macro, args, out, 1))
            for (const Tok& e : out)
                if (!emit(e))
                    break;
        return m_failed ? Tok{} : lexer.next(newline);
    }

    // --- what glslang will parse ---

    bool emit(const Tok& t)
    {
        if (++m_tokens > SourceLimits::kTokens)
            return fail(format("the source expands to more than %zu tokens", SourceLimits::kTokens));
        if (t.kind == Kind::Punct && t.text.size() == 1) {
            char c = t.text[0];
            if (c == '(' || c == '[' || c == '{') {
                if (m_depth == 0)
                    declaration(t);
                if (++m_depth > SourceLimits::kNesting)
                    return fail(format("brackets nested deeper than %d levels", SourceLimits::kNesting));
                return true;
            }
            if (c == ')' || c == ']' || c == '}') {
                if (m_depth > 0 && --m_depth == 0 && c == '}' && !m_sawAssign)
                    resetStatement();
                return true;
            }
            if (c == ';' && ++m_statements > SourceLimits::kStatements)
                return fail(format("more than %d statements", SourceLimits::kStatements));
        }
        if (m_depth == 0)
            declaration(t);
        return !m_failed;
    }

    void resetStatement()
    {
        m_idents = 0;
        m_named = false;
        m_function = false;
        m_sawAssign = false;
        m_skip = false;
        m_annotation = 0;
        m_name = {};
    }

    void fixName()
    {
        m_named = true;
        m_name = m_idents >= 2 ? m_last : std::string_view();
    }

    void finishSegment()
    {
        if (!m_named)
            fixName();
        if (m_function || m_skip || m_name.empty())
            return;
        auto [at, fresh] = m_globals.emplace(m_name, std::string());
        if (fresh) {
            at->second = m_stack.back().name + format("(%d)", m_stack.back().lexer->line());
            return;
        }
        fail("redefinition of " + std::string(m_name) + " (first declared at " + at->second + ")");
    }

    // The globals a top-level statement declares, seen a token at a time outside brackets.
    void declaration(const Tok& t)
    {
        if (m_annotation > 0) {
            if (t.is("<"))
                ++m_annotation;
            else if (t.is(">"))
                --m_annotation;
            return;
        }
        if (t.kind == Kind::Ident) {
            if (m_idents == 0 && startsDeclarationSkip(t.text))
                m_skip = true;
            if (!m_named) {
                m_last = t.text;
                ++m_idents;
            }
            return;
        }
        if (t.kind != Kind::Punct)
            return;
        if (t.is("(")) {
            if (!m_named) {
                m_named = true;
                m_function = true;
            }
        } else if (t.is("[") || t.is(":")) {
            if (!m_named)
                fixName();
        } else if (t.is("=")) {
            if (!m_named)
                fixName();
            m_sawAssign = true;
        } else if (t.is("<")) {
            if (!m_sawAssign)
                m_annotation = 1;
        } else if (t.is(",")) {
            finishSegment();
            m_named = false;
            m_sawAssign = false;
            m_idents = 1;
        } else if (t.is(";")) {
            finishSegment();
            resetStatement();
        } else if (t.is("{")) {
            if (!m_sawAssign)
                resetStatement();
        }
    }

    SourceGuard& m_guard;
    std::string& m_messages;
    bool m_failed = false;
    std::vector<Frame> m_stack;
    std::vector<Condition> m_conditions;
    std::unordered_map<std::string_view, MacroDef> m_macros;
    std::vector<std::string_view> m_disabled;
    std::deque<std::string> m_arena;
    std::set<std::string> m_once;
    int m_includes = 0;
    size_t m_bytes = 0;
    size_t m_work = 0;
    size_t m_tokens = 0;
    int m_depth = 0;
    int m_statements = 0;
    const std::vector<Tok>* m_expr = nullptr;
    size_t m_exprAt = 0;
    int m_exprDepth = 0;
    // The top-level statement being read.
    int m_idents = 0;
    bool m_named = false;
    bool m_function = false;
    bool m_sawAssign = false;
    bool m_skip = false;
    int m_annotation = 0;
    std::string_view m_last;
    std::string_view m_name;
    std::unordered_map<std::string_view, std::string> m_globals;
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

bool SourceGuard::check(const char* source, size_t length, const Macro* macros, std::string& messages)
{
    Scanner scanner(*this, messages);
    return scanner.defineMacros(macros) && scanner.scanFile(m_sourceName, source ? source : "", source ? length : 0) &&
           scanner.finish();
}

const SourceGuard::File* SourceGuard::included(const std::string& includer, const std::string& header,
                                               bool system) const
{
    const std::string& from = m_names.count(includer) ? includer : m_sourceName;
    auto found = m_opened.find(from + (system ? "\n<" : "\n\"") + header);
    return found == m_opened.end() ? nullptr : &found->second;
}

} // namespace d3dx9
