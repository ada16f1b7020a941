#include "platform/shaderhelper/ShaderPreprocessor.h"

#include "platform/shaderhelper/SourceLimits.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <set>
#include <string_view>
#include <unordered_map>

namespace shaderhelper::sourcetext {

namespace {

struct MacroDef {
    bool function = false;
    std::vector<std::string_view> params;
    std::vector<Tok> body;
    std::vector<int> paramOf; // of a function-like macro: the parameter each body token names, or -1
};

} // namespace

class ShaderPreprocessor::State
{
public:
    State(PreprocessorHost& host, const std::string& sourceName, std::string& messages)
        : m_host(host), m_sourceName(sourceName), m_messages(messages)
    {
    }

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
            define(line, 0, true);
        }
        return !m_failed;
    }

    void readAsGlsl(int version) { m_glslVersion = version; }

    bool scanFile(const std::string& name, const char* data, size_t size, size_t inclusion)
    {
        if (int(m_stack.size()) > SourceLimits::kIncludeDepth)
            return fail(format("includes nested deeper than %d levels at %s", SourceLimits::kIncludeDepth, name.c_str()));
        PlainText plain = plainText(data, size);
        m_texts.push_back(std::move(plain.text));
        std::string& text = m_texts.back();
        m_stack.push_back(Frame{name, text.data(), text.size(), nullptr, {}, &text[0], data, m_conditions.size(),
                                kNoOffset, inclusion});
        Lexer lexer(text.data(), text.size());
        m_stack.back().lexer = &lexer;
        // glslang reads a header name without escapes and a string with them.
        if (plain.badStringLine)
            failAt(plain.badStringLine, "a string may not hold /* or //");
        bool atLineStart = true;
        bool newline = false;
        Tok t = m_failed ? Tok{} : lexer.next(newline);
        while (!m_failed && t.kind != Kind::End) {
            if (newline)
                atLineStart = true;
            if (atLineStart && t.is("#")) {
                directive(lexer, size_t(t.text.data() - text.data()));
                atLineStart = true;
                t = lexer.next(newline);
                continue;
            }
            atLineStart = false;
            if (!active()) {
                t = lexer.next(newline);
                continue;
            }
            if (!nameFits(t))
                break;
            if (t.kind == Kind::Ident && macroAt(t.text)) {
                t = expandFromFile(t, lexer, newline);
                continue;
            }
            m_host.token(t, true);
            t = lexer.next(newline);
        }
        Frame& frame = m_stack.back();
        // glslang would report it at the file's end; here it is where it began.
        if (!m_failed && m_conditions.size() > frame.conditions)
            failAt(m_conditions.back().line, "#if without #endif");
        if (frame.deadFrom != kNoOffset)
            blank(frame.deadFrom, frame.size);
        m_conditions.resize(frame.conditions);
        m_host.fileEnded(m_stack.size() == 1);
        std::string result = rewritten(frame);
        if (frame.inclusion == kNoOffset)
            m_text = std::move(result);
        else
            m_inclusions[frame.inclusion].text = std::move(result);
        m_stack.pop_back();
        return !m_failed;
    }

    bool fail(const std::string& text)
    {
        if (m_failed)
            return false;
        m_failed = true;
        std::string where = m_stack.empty() ? m_sourceName : m_stack.back().name;
        if (!m_stack.empty())
            where += format("(%d)", m_stack.back().lexer->line());
        m_messages += where + ": error: " + text + "\n";
        return false;
    }

    bool charge(size_t steps)
    {
        m_steps += steps;
        if (m_steps > SourceLimits::kSteps)
            return fail(format("checking the source takes more than %zu steps", SourceLimits::kSteps));
        return true;
    }

    bool failAt(int line, const std::string& text)
    {
        if (m_failed)
            return false;
        m_failed = true;
        m_messages += m_stack.back().name + format("(%d)", line) + ": error: " + text + "\n";
        return false;
    }

    bool failed() const { return m_failed; }
    Frame& frame() { return m_stack.back(); }
    size_t files() const { return m_stack.size(); }
    std::string where() const { return m_stack.back().name + format("(%d)", m_stack.back().lexer->line()); }
    std::string& messages() { return m_messages; }
    std::string& text() { return m_text; }
    std::vector<Inclusion>& inclusions() { return m_inclusions; }

private:
    struct Condition {
        bool active;   // this branch is being read
        bool taken;    // some branch of this #if was taken
        bool enclosed; // the #if itself sits in read text
        bool sawElse;
        int line;      // of the #if
    };

    // Text of the current file glslang must not read, as spaces with its newlines kept; only
    // behind the lexer, where no token still points.
    void blank(size_t from, size_t to)
    {
        char* buffer = m_stack.back().buffer;
        for (size_t i = from; i < std::min(to, m_stack.back().size); ++i)
            if (buffer[i] != '\n')
                buffer[i] = ' ';
    }

    bool active() const { return m_conditions.empty() || m_conditions.back().active; }

    const MacroDef* macroAt(std::string_view name)
    {
        if (m_macros.empty() || !charge(nameSteps(name)))
            return nullptr;
        auto found = m_macros.find(name);
        return found == m_macros.end() ? nullptr : &found->second;
    }

    bool count(size_t tokens)
    {
        m_work += tokens;
        if (m_work > SourceLimits::kMacroWork)
            return fail(format("macro expansion exceeds %zu tokens", SourceLimits::kMacroWork));
        return charge(tokens);
    }

    // glslang refuses a longer name, and every look-up of one hashes it whole.
    bool nameFits(const Tok& t)
    {
        if (t.kind == Kind::Ident && t.text.size() > SourceLimits::kNameLength)
            return fail(format("a name longer than %zu characters", SourceLimits::kNameLength));
        return true;
    }

    bool namesFit(const std::vector<Tok>& line)
    {
        for (const Tok& t : line)
            if (!nameFits(t))
                return false;
        return true;
    }

    // The file's text with the edits made; blanked text keeps its newlines, so lines stay put.
    static std::string rewritten(Frame& frame)
    {
        std::vector<Edit>& edits = frame.edits;
        std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at < b.at; });
        std::string text;
        size_t at = 0;
        for (const Edit& e : edits) {
            if (e.at < at)
                continue; // inside an edit already made
            text.append(frame.data + at, e.at - at);
            text += e.text;
            at = e.at + e.length;
        }
        text.append(frame.data + at, frame.size - at);
        return text;
    }

    // --- directives ---

    static bool isConditional(std::string_view word)
    {
        return word == "if" || word == "ifdef" || word == "ifndef" || word == "elif" || word == "else" ||
               word == "endif";
    }

    // `hash` is where the directive's '#' is in the current file.
    void directive(Lexer& lexer, size_t hash)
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
        Frame& frame = m_stack.back();
        auto end = [&frame, &lexer]() { return size_t(lexer.at() - frame.data); };
        Tok name;
        if (!sameLine(name))
            return; // a lone '#'
        if (name.text == "include" && active()) {
            size_t from = end();
            include(lexer.restOfLine(), hash, from);
            return;
        }
        std::vector<Tok> rest;
        for (Tok t; sameLine(t);)
            rest.push_back(t);
        std::string_view word = name.text;
        if (isConditional(word)) {
            // The guard decides every conditional: glslang gets neither the directive nor the
            // text it skips, so no reading of theirs can differ from this one.
            bool wasActive = active();
            conditional(word, rest);
            blank(hash, end());
            if (wasActive && !active())
                frame.deadFrom = end();
            else if (!wasActive && active()) {
                blank(frame.deadFrom, hash);
                frame.deadFrom = kNoOffset;
            }
        } else if (!active()) {
            return;
        } else if (word == "define") {
            define(rest, 0, false);
        } else if (word == "undef") {
            if (!rest.empty() && nameFits(rest[0]) && !reservedInGlsl(rest[0].text) && !predefined(rest[0].text))
                m_macros.erase(rest[0].text);
        } else if (word == "pragma" && !rest.empty() && rest[0].text == "once") {
            // glslang has no #pragma once: the guard skips the file's later inclusions and takes
            // their #include out of the text glslang gets.
            m_once.insert(frame.name);
            blank(hash, end());
        }
    }

    void conditional(std::string_view word, const std::vector<Tok>& rest)
    {
        int line = m_stack.back().lexer->line();
        bool open = m_conditions.size() > m_stack.back().conditions; // an #if of this file
        if (word == "if" || word == "ifdef" || word == "ifndef") {
            bool enclosed = active();
            bool value = false;
            if (enclosed) {
                if (word == "if")
                    value = evaluate(rest);
                else if (m_glslVersion && (rest.size() != 1 || rest[0].kind != Kind::Ident))
                    fail("#" + std::string(word) + " takes one name");
                else
                    value = !rest.empty() && nameFits(rest[0]) &&
                            (macroAt(rest[0].text) != nullptr) == (word == "ifdef");
            }
            m_conditions.push_back(Condition{enclosed && value, enclosed && value, enclosed, false, line});
            return;
        }
        if (!open) {
            fail("#" + std::string(word) + " without #if");
            return;
        }
        Condition& c = m_conditions.back();
        if (word == "endif") {
            m_conditions.pop_back();
            return;
        }
        if (c.sawElse) {
            fail("#" + std::string(word) + " after #else");
            return;
        }
        if (word == "elif") {
            if (!c.enclosed || c.taken) {
                c.active = false;
                return;
            }
            c.active = evaluate(rest);
            c.taken = c.active;
        } else {
            c.active = c.enclosed && !c.taken;
            c.taken = true;
            c.sawElse = true;
        }
    }

    static bool sameMacro(const MacroDef& a, const MacroDef& b)
    {
        auto sameTokens = [](const std::vector<Tok>& x, const std::vector<Tok>& y) {
            if (x.size() != y.size())
                return false;
            for (size_t i = 0; i < x.size(); ++i)
                if (x[i].kind != y[i].kind || x[i].text != y[i].text)
                    return false;
            return true;
        };
        return a.function == b.function && a.params == b.params && sameTokens(a.body, b.body);
    }

    // Names glslang's preprocessor gives a value of its own, and does not let a source define.
    static bool predefined(std::string_view name)
    {
        return name == "__LINE__" || name == "__FILE__" || name == "__VERSION__";
    }

    // Reading GLSL, a name the source may not define or undefine: the driver's own and the
    // context's extensions' names are GL_..., and a driver refuses it or keeps its own.
    bool reservedInGlsl(std::string_view name)
    {
        if (!m_glslVersion || (name.substr(0, 3) != "GL_" && !predefined(name)))
            return false;
        fail("a shader may not define or undefine " + std::string(name));
        return true;
    }

    // `given` for the caller's macros, which may have the driver's names.
    void define(const std::vector<Tok>& line, size_t at, bool given)
    {
        if (at >= line.size() || line[at].kind != Kind::Ident || !namesFit(line) || !charge(line.size()))
            return;
        MacroDef macro;
        std::string_view name = line[at].text;
        if ((!given && reservedInGlsl(name)) || predefined(name))
            return;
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
            if (macro.params.size() > size_t(SourceLimits::kMacroParameters)) {
                fail("macro " + std::string(name) +
                     format(" has more than %d parameters", SourceLimits::kMacroParameters));
                return;
            }
        }
        for (; at < line.size(); ++at)
            macro.body.push_back(line[at]);
        // Each body token's parameter, found once here rather than at every expansion; a name
        // given twice is its first.
        if (macro.function) {
            std::unordered_map<std::string_view, int> index;
            for (size_t p = 0; p < macro.params.size(); ++p)
                if (charge(nameSteps(macro.params[p])))
                    index.emplace(macro.params[p], int(p));
            macro.paramOf.assign(macro.body.size(), -1);
            for (size_t i = 0; i < macro.body.size() && !m_failed; ++i)
                if (macro.body[i].kind == Kind::Ident && charge(nameSteps(macro.body[i].text)))
                    if (auto found = index.find(macro.body[i].text); found != index.end())
                        macro.paramOf[i] = found->second;
            if (m_failed)
                return;
        }
        // glslang refuses it too, and might expand either body.
        if (const MacroDef* old = macroAt(name); old && !sameMacro(*old, macro)) {
            fail("macro " + std::string(name) + " is defined again, differently");
            return;
        }
        m_macros[name] = std::move(macro);
    }

    // `hash` is where the directive starts in the current file, `operandAt` where its operand does.
    void include(std::string_view operand, size_t hash, size_t operandAt)
    {
        // A name glslang might find by expanding a macro is one the guard would not follow.
        size_t open = operand.find_first_not_of(" \t\f\v");
        if (open == std::string_view::npos || (operand[open] != '"' && operand[open] != '<')) {
            fail("#include takes a file name in quotes or angle brackets");
            return;
        }
        bool system = operand[open] == '<';
        size_t close = operand.find(system ? '>' : '"', open + 1);
        if (close == std::string_view::npos)
            return; // glslang reports the malformed directive
        std::string header(operand.substr(open + 1, close - open - 1));
        if (m_once.count(header)) {
            blank(hash, operandAt + operand.size());
            return;
        }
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
        const char* parent = m_stack.size() > 1 ? m_stack.back().original : nullptr;
        const SourceFile* found = m_host.open(m_stack.back().name, header, system, parent);
        if (!found) {
            fail("cannot open include " + header);
            return;
        }
        m_bytes += found->size;
        if (m_bytes > SourceLimits::kIncludedBytes) {
            fail(format("included files exceed %zu bytes", SourceLimits::kIncludedBytes));
            return;
        }
        SourceFile file = *found;
        m_inclusions.push_back(Inclusion{header, system, {}});
        scanFile(file.name, file.data, file.size, m_inclusions.size() - 1);
    }

    // --- #if expressions ---

    // The work of every #if counts against the one budget of the source, as every expansion's.
    bool evaluate(const std::vector<Tok>& line)
    {
        if (!namesFit(line))
            return false;
        // What the expansion pastes lives only as long as the expression.
        size_t arena = m_arena.size();
        std::vector<Tok> expanded;
        m_inCondition = true;
        bool expandedOk = expandList(line, expanded, 0);
        m_inCondition = false;
        bool value = false;
        if (expandedOk) {
            m_expr = &expanded;
            m_exprAt = 0;
            m_exprDepth = 0;
            value = conditional() != 0;
            if (m_glslVersion && m_exprAt < expanded.size())
                malformed();
        }
        m_expr = nullptr;
        m_arena.resize(arena);
        return value;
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

    // The expression's recursion goes one level down for each '(', prefix operator and arm of
    // ?:, which the bound keeps shallow.
    bool deeper()
    {
        if (++m_exprDepth <= SourceLimits::kNesting)
            return true;
        fail(format("expression nested deeper than %d levels", SourceLimits::kNesting));
        m_exprAt = m_expr->size();
        return false;
    }

    // Reading GLSL, an #if a driver reads as an error; always 0.
    long long malformed()
    {
        fail("the #if expression is malformed");
        m_exprAt = m_expr->size();
        return 0;
    }

    long long conditional()
    {
        long long c = binary(0);
        if (!accept("?"))
            return c;
        if (!deeper())
            return 0;
        m_unread += !c;
        long long a = conditional();
        m_unread -= !c;
        if (!accept(":") && m_glslVersion)
            return malformed();
        m_unread += !!c;
        long long b = conditional();
        m_unread -= !!c;
        --m_exprDepth;
        return c ? a : b;
    }

    long long binary(int level)
    {
        static const char* const kLevels[][4] = {{"||"}, {"&&"}, {"|"}, {"^"}, {"&"}, {"==", "!="},
                                                  {"<", ">", "<=", ">="}, {"<<", ">>"}, {"+", "-"},
                                                  {"*", "/", "%"}};
        const int levels = int(sizeof kLevels / sizeof kLevels[0]);
        if (level == levels)
            return unary();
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
            std::string_view o = op;
            // An operand the result does not read may name what no macro defines.
            const bool unread = (o == "||" && left) || (o == "&&" && !left);
            m_unread += unread;
            long long right = binary(level + 1);
            m_unread -= unread;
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
            else if (right == 0 && m_glslVersion && !m_unread) {
                fail("division by zero in #if");
                left = 0;
            }
            else if (right == 0 || (left == INT64_MIN && right == -1)) left = 0;
            else if (o == "/") left = left / right;
            else left = left % right;
        }
    }

    long long unary()
    {
        for (const char* op : {"!", "-", "+", "~", "("}) {
            if (!accept(op))
                continue;
            if (!deeper())
                return 0;
            long long v = *op == '(' ? conditional() : unary();
            if (*op == '(' && !accept(")") && m_glslVersion)
                return malformed();
            --m_exprDepth;
            if (*op == '!')
                return !v;
            if (*op == '-')
                return static_cast<long long>(0ull - static_cast<unsigned long long>(v));
            return *op == '~' ? ~v : v;
        }
        const Tok& t = peek();
        if (t.kind == Kind::End)
            return m_glslVersion ? malformed() : 0;
        ++m_exprAt;
        // As glslang's preprocessor gives them in its HLSL mode: __LINE__ the directive's line,
        // __FILE__ the source string's number (0: one string, and includes count as it),
        // __VERSION__ 500; `defined` wherever it comes from, a macro's expansion too. Reading
        // GLSL, __VERSION__ is the stage's, and the driver numbers lines and strings through the
        // #line directives of the include expansion, which this does not follow.
        if (t.kind == Kind::Ident && (t.text == "__LINE__" || t.text == "__FILE__") && m_glslVersion && !m_unread) {
            fail("#if reads " + std::string(t.text) + ", which this check does not number as the driver does");
            return 0;
        }
        if (t.kind == Kind::Ident && t.text == "__LINE__")
            return m_stack.empty() ? 0 : m_stack.back().lexer->line();
        if (t.kind == Kind::Ident && t.text == "__FILE__")
            return 0;
        if (t.kind == Kind::Ident && t.text == "__VERSION__")
            return m_glslVersion ? m_glslVersion : 500;
        if (t.kind == Kind::Ident && t.text == "defined") {
            bool paren = accept("(");
            const Tok& operand = peek();
            bool defined = operand.kind == Kind::Ident && macroAt(operand.text);
            if (operand.kind != Kind::End)
                ++m_exprAt;
            const bool closed = !paren || accept(")");
            if (m_glslVersion && (operand.kind != Kind::Ident || !closed))
                return malformed();
            return defined;
        }
        if (m_glslVersion && t.kind == Kind::Ident) {
            if (m_unread)
                return 0;
            fail("#if reads " + std::string(t.text) + ", which no macro defines");
            return 0;
        }
        if (t.kind != Kind::Number || !charge(nameSteps(t.text)))
            return m_glslVersion ? malformed() : 0;
        std::string digits(t.text);
        char* end = nullptr;
        const long long value = static_cast<long long>(std::strtoull(digits.c_str(), &end, 0));
        if (m_glslVersion && *end && !((*end == 'u' || *end == 'U') && !end[1]))
            return malformed();
        return value;
    }

    // --- macro expansion ---

    bool disabled(const MacroDef* macro) const
    {
        return std::find(m_disabled.begin(), m_disabled.end(), macro) != m_disabled.end();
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

    // `right` pasted onto `left` with ##. A name the last paste of this body built, which only
    // `left` holds, grows in place; the bytes built count against the budget.
    bool paste(Tok& left, std::string_view right, std::string*& pasted)
    {
        size_t length = left.text.size() + right.size();
        if (length > SourceLimits::kNameLength)
            return fail(format("a token pasted with ## is longer than %zu characters", SourceLimits::kNameLength));
        bool grow = pasted && left.text.data() == pasted->data() && left.text.size() == pasted->size();
        if (!charge(grow ? right.size() : length))
            return false;
        if (!grow) {
            m_arena.emplace_back(left.text);
            pasted = &m_arena.back();
        }
        pasted->append(right);
        left = Tok{*pasted, identStart((*pasted)[0]) ? Kind::Ident : Kind::Punct};
        return true;
    }

    // The body with its parameters replaced, then rescanned with the macro switched off.
    bool invoke(const MacroDef& macro, const std::vector<std::vector<Tok>>& args, std::vector<Tok>& out, int depth)
    {
        if (depth > SourceLimits::kMacroDepth)
            return fail(format("macros nested deeper than %d levels", SourceLimits::kMacroDepth));
        std::vector<Tok> replaced;
        // glslang expands every argument before it substitutes, used or not, and keeps it all
        // until the compile ends: each one counts.
        std::vector<std::vector<Tok>> expandedArgs(args.size());
        if (macro.function)
            for (size_t a = 0; a < args.size(); ++a)
                if (!expandList(args[a], expandedArgs[a], depth + 1))
                    return false;
        // The argument the body token at i names, or -1.
        auto param = [&](size_t i) -> int {
            int p = macro.function ? macro.paramOf[i] : -1;
            return p >= 0 && size_t(p) < args.size() ? p : -1;
        };
        const std::vector<Tok>& body = macro.body;
        std::string* pasted = nullptr;
        for (size_t i = 0; i < body.size(); ++i) {
            const Tok& t = body[i];
            if (macro.function && t.is("#") && i + 1 < body.size() && param(i + 1) >= 0) {
                replaced.push_back(Tok{"\"\"", Kind::String});
                ++i;
            } else if (t.is("##") && !replaced.empty() && i + 1 < body.size()) {
                int p = param(i + 1);
                const Tok* from = p >= 0 ? args[size_t(p)].data() : &body[i + 1];
                const Tok* to = p >= 0 ? from + args[size_t(p)].size() : from + 1;
                ++i;
                if (from != to) {
                    if (!paste(replaced.back(), from->text, pasted))
                        return false;
                    replaced.insert(replaced.end(), from + 1, to);
                    if (!count(size_t(to - from) - 1))
                        return false;
                }
            } else if (int p = param(i); p >= 0) {
                bool raw = (i + 1 < body.size() && body[i + 1].is("##")) || (i > 0 && body[i - 1].is("##"));
                const std::vector<Tok>& arg = raw ? args[size_t(p)] : expandedArgs[size_t(p)];
                replaced.insert(replaced.end(), arg.begin(), arg.end());
                if (!count(arg.size()))
                    return false;
            } else {
                replaced.push_back(t);
            }
            if (!count(1))
                return false;
        }
        m_disabled.push_back(&macro);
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
            // In an #if, the operand of `defined` stays as written.
            if (m_inCondition && t.kind == Kind::Ident && t.text == "defined") {
                i = definedOperand(in, i, out) - 1;
                continue;
            }
            // A function-like macro's name an expansion ends in takes its arguments from what
            // follows, as the rescan reads on into the rest of the input.
            Tok name = t;
            const MacroDef* macro = nullptr;
            size_t before = out.size();
            for (;;) {
                macro = name.kind == Kind::Ident && !name.painted ? macroAt(name.text) : nullptr;
                if (macro && disabled(macro)) {
                    macro = nullptr;
                    name.painted = true;
                }
                if (!macro || (macro->function && !(i + 1 < in.size() && in[i + 1].is("(")))) {
                    out.push_back(name);
                    if (!count(1))
                        return false;
                    break;
                }
                std::vector<std::vector<Tok>> args;
                if (macro->function) {
                    size_t at = i + 2;
                    bool closed = collectArguments(*macro, [&]() { return at < in.size() ? in[at++] : Tok{}; }, args);
                    if (m_failed)
                        return false;
                    if (!closed) {
                        out.push_back(name);
                        break;
                    }
                    i = at - 1;
                }
                before = out.size();
                if (!invoke(*macro, args, out, depth + 1))
                    return false;
                if (out.size() == before || out.back().painted || !(i + 1 < in.size() && in[i + 1].is("(")))
                    break;
                name = out.back();
                out.pop_back();
            }
            // A `defined` the expansion ends in takes its operand from what follows, as glslang
            // reads it on from there.
            if (m_inCondition) {
                size_t found = kNoOffset;
                for (size_t k = std::max(before, out.size() - std::min<size_t>(3, out.size())); k < out.size(); ++k)
                    if (out[k].kind == Kind::Ident && out[k].text == "defined")
                        found = k;
                auto incomplete = [&out, found]() {
                    size_t have = out.size() - found - 1;
                    return have == 0 || (out[found + 1].is("(") && have < 3);
                };
                while (found != kNoOffset && incomplete() && i + 1 < in.size()) {
                    out.push_back(in[++i]);
                    if (!count(1))
                        return false;
                }
            }
        }
        return !m_failed;
    }

    // Copies `defined`, `defined name` or `defined ( name )` from at; where it ends.
    size_t definedOperand(const std::vector<Tok>& in, size_t at, std::vector<Tok>& out)
    {
        size_t end = at + 1;
        if (end < in.size() && in[end].is("(")) {
            end = std::min(end + 2, in.size());
            if (end < in.size() && in[end].is(")"))
                ++end;
        } else if (end < in.size()) {
            ++end;
        }
        out.insert(out.end(), in.begin() + long(at), in.begin() + long(end));
        count(end - at);
        return end;
    }

    // Expands the macro named by `t` from the file and emits the result; returns the token after.
    Tok expandFromFile(const Tok& t, Lexer& lexer, bool& newline)
    {
        Tok name = t;
        std::vector<Tok> out;
        for (;;) {
            const MacroDef* macro = name.kind == Kind::Ident && !name.painted ? macroAt(name.text) : nullptr;
            std::vector<std::vector<Tok>> args;
            Lexer probe = lexer;
            bool nl = false;
            bool open = probe.next(nl).is("(");
            if (!macro || (macro->function && !open)) {
                out.push_back(name);
                break;
            }
            if (macro->function) {
                bool closed = collectArguments(*macro, [&]() {
                    bool n = false;
                    return probe.next(n);
                }, args);
                if (m_failed)
                    return Tok{};
                if (!closed) {
                    out.push_back(name);
                    break;
                }
                lexer = probe;
            }
            size_t before = out.size();
            if (!invoke(*macro, args, out, 1))
                return Tok{};
            // A function-like macro's name the expansion ends in takes its arguments from the
            // file, as the rescan reads on into it.
            Lexer next = lexer;
            if (out.size() == before || out.back().painted || !next.next(nl).is("("))
                break;
            name = out.back();
            out.pop_back();
        }
        for (const Tok& e : out) {
            m_host.token(e, false);
            if (m_failed)
                break;
        }
        return m_failed ? Tok{} : lexer.next(newline);
    }

    PreprocessorHost& m_host;
    std::string m_sourceName;
    std::string& m_messages;
    bool m_failed = false;
    std::vector<Frame> m_stack;
    std::vector<Condition> m_conditions;
    std::unordered_map<std::string_view, MacroDef> m_macros;
    std::vector<const MacroDef*> m_disabled; // the macros being expanded
    std::deque<std::string> m_arena;
    std::set<std::string> m_once;
    int m_includes = 0;
    size_t m_bytes = 0;
    size_t m_work = 0;  // tokens every expansion built, summed over the source
    size_t m_steps = 0; // every step of the check, summed over the source
    bool m_inCondition = false;
    int m_glslVersion = 0; // reading GLSL at this __VERSION__, or glslang's HLSL mode
    int m_unread = 0;      // operands of && and || and arms of ?: whose value the #if does not read
    std::deque<std::string> m_texts; // the files' plain texts
    std::string m_text;
    std::vector<Inclusion> m_inclusions;
    const std::vector<Tok>* m_expr = nullptr;
    size_t m_exprAt = 0;
    int m_exprDepth = 0;
};

ShaderPreprocessor::ShaderPreprocessor(PreprocessorHost& host, const std::string& sourceName, std::string& messages)
    : m_state(new State(host, sourceName, messages))
{
}

ShaderPreprocessor::~ShaderPreprocessor() = default;

bool ShaderPreprocessor::defineMacros(const Macro* macros)
{
    return m_state->defineMacros(macros);
}

void ShaderPreprocessor::readAsGlsl(int version)
{
    m_state->readAsGlsl(version);
}

bool ShaderPreprocessor::scanFile(const std::string& name, const char* data, size_t size)
{
    return m_state->scanFile(name, data, size, kNoOffset);
}

bool ShaderPreprocessor::fail(const std::string& text)
{
    return m_state->fail(text);
}

bool ShaderPreprocessor::charge(size_t steps)
{
    return m_state->charge(steps);
}

bool ShaderPreprocessor::failed() const
{
    return m_state->failed();
}

Frame& ShaderPreprocessor::frame()
{
    return m_state->frame();
}

size_t ShaderPreprocessor::files() const
{
    return m_state->files();
}

std::string ShaderPreprocessor::where() const
{
    return m_state->where();
}

std::string& ShaderPreprocessor::messages()
{
    return m_state->messages();
}

std::string& ShaderPreprocessor::text()
{
    return m_state->text();
}

std::vector<Inclusion>& ShaderPreprocessor::inclusions()
{
    return m_state->inclusions();
}

} // namespace shaderhelper::sourcetext
