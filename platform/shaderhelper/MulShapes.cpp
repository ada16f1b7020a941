#include "platform/shaderhelper/MulShapes.h"

#include <cctype>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace shaderhelper::sourcetext {

class MulShapes::State
{
    struct Question {
        size_t at; // in the statement
        int depth;
    };
    struct Select {
        size_t question, colon;
        int depth;
    };

public:
    explicit State(const ScopeWalk& walk) : m_walk(walk) {}

    const std::string& feed(const Tok& t)
    {
        m_error.clear();
        bool open = m_prevMul && t.is("(");
        // A statement longer than this is not kept whole; its ?: count as values.
        if (m_buffer.size() >= kStatementTokens && m_calls.empty() && m_questions.empty() && m_selects.empty()) {
            clearStatement();
            m_lost = true;
        }
        m_buffer.push_back(t);
        m_close.push_back(kOpen);
        if (t.is("(") || t.is("[") || t.is("{"))
            m_opens.push_back(m_buffer.size() - 1);
        else if ((t.is(")") || t.is("]") || t.is("}")) && !m_opens.empty()) {
            m_close[m_opens.back()] = m_buffer.size() - 1;
            m_opens.pop_back();
        }
        // A block after switch (...) is the switch's body.
        bool block = t.is("{") && m_walk.innermost() == ScopeWalk::kBlock;
        bool switchBody = block && m_switch == kSwitchBody;
        track(t);
        m_depths.push_back(m_depth);
        labels(t, switchBody);
        if (m_error.empty())
            selections(t);
        if (open)
            m_calls.push_back(Call{m_buffer.size(), m_depth});
        else if (t.is(")") && !m_calls.empty() && m_depth + 1 == m_calls.back().depth) {
            if (m_error.empty())
                m_error = check(m_calls.back().start, m_buffer.size() - 1);
            m_calls.pop_back();
        }
        bool boundary = t.is(";") || block || (t.is("}") && m_walk.closed() == ScopeWalk::kBlock);
        if (boundary && m_calls.empty()) {
            clearStatement();
            m_lost = false;
        }
        m_prevMul = t.kind == Kind::Ident && t.text == "mul";
        return m_error;
    }

    size_t takeSteps()
    {
        size_t steps = m_steps;
        m_steps = 0;
        return steps;
    }

private:
    struct Shape {
        enum Kind : uint8_t { Unknown, Scalar, Vector, Matrix, Other, Sampler, Void } kind = Unknown;
        int rows = 1, cols = 1; // a vector's size is cols
        bool array = false;
        std::string_view structName; // of Other: the struct, empty for another type
        bool narrow() const { return (kind == Vector && cols == 1) || (kind == Matrix && (rows == 1 || cols == 1)); }
        bool operator==(const Shape& o) const
        {
            return kind == o.kind && rows == o.rows && cols == o.cols && array == o.array && structName == o.structName;
        }
    };
    static Shape make(Shape::Kind kind, int rows = 1, int cols = 1)
    {
        Shape s;
        s.kind = kind;
        s.rows = rows;
        s.cols = cols;
        return s;
    }
    struct Name {
        Shape shape;
        bool conflicting = false; // declared with another shape too
        bool narrow = false;      // some declaration is one wide
        bool array = false;       // some declaration is an array
        bool constant = true;     // every declaration is a const outside brackets
    };
    using Names = std::unordered_map<std::string_view, Name>;
    // The names a block, a parameter list with its function's body, or a struct declares.
    struct Scope {
        Names names;
        int depth = 0;               // the bracket depth inside it
        bool parameters = false;     // a function's parameter list, its body to come
        std::string_view structName; // a struct's body: its members
    };
    struct Call {
        size_t start; // the first token inside the brackets
        int depth;    // the bracket depth inside them
    };

    // floatN, floatRxC and the other scalar types' forms, bare vector and matrix, and the names
    // typedef and struct made.
    bool wordType(std::string_view w, Shape& s) const
    {
        static const char* const kScalars[] = {"float", "half", "double", "int", "uint", "bool", "dword",
                                               "min16float", "min10float", "min16int", "min12int", "min16uint"};
        for (const char* scalar : kScalars) {
            if (w.empty() || scalar[0] != w[0])
                continue;
            size_t n = std::strlen(scalar);
            if (w.compare(0, n, scalar) != 0)
                continue;
            std::string_view rest = w.substr(n);
            auto digit = [](char c) { return c >= '1' && c <= '4' ? c - '0' : 0; };
            if (rest.empty())
                s = make(Shape::Scalar);
            else if (rest.size() == 1 && digit(rest[0]))
                s = make(Shape::Vector, 1, digit(rest[0]));
            else if (rest.size() == 3 && rest[1] == 'x' && digit(rest[0]) && digit(rest[2]))
                s = make(Shape::Matrix, digit(rest[0]), digit(rest[2]));
            else
                continue;
            return true;
        }
        if (w == "vector" || w == "matrix") {
            s = w == "vector" ? make(Shape::Vector, 1, 4) : make(Shape::Matrix, 4, 4);
            return true;
        }
        if (w == "void") {
            s = make(Shape::Void);
            return true;
        }
        if (w == "sampler" || w == "sampler1D" || w == "sampler2D" || w == "sampler3D" || w == "samplerCUBE") {
            s = make(Shape::Sampler);
            return true;
        }
        if (m_types.empty())
            return false;
        m_steps += nameSteps(w);
        auto found = m_types.find(w);
        if (found == m_types.end())
            return false;
        s = found->second;
        return true;
    }

    // vector<T, N> and matrix<T, R, C> from their numbers.
    static Shape templateType(bool vector, const std::vector<int>& numbers)
    {
        if (vector && numbers.size() == 1)
            return make(Shape::Vector, 1, numbers[0]);
        if (!vector && numbers.size() == 2)
            return make(Shape::Matrix, numbers[0], numbers[1]);
        return Shape{};
    }

    // vector<T, N> and matrix<T, R, C> take sizes 1 to 4; glslang builds types of any other
    // (its size fields are four bits) and leaves the error to SPIR-V or to the constant table.
    void checkSizes()
    {
        auto value = [](const std::string& text) {
            char* end = nullptr;
            errno = 0;
            long long v = std::strtoll(text.c_str(), &end, 0);
            return *end != 0 ? -1 : errno == ERANGE ? 5 : v; // suffixed: glslang refuses it itself
        };
        std::string sizes;
        bool out = false;
        for (const std::string& text : m_sizes) {
            long long v = value(text);
            out = out || (v != -1 && (v < 1 || v > 4));
            sizes += (sizes.empty() ? "" : "x") + text;
        }
        if (out)
            m_error = format("%s size %s out of range 1-4", m_templateVector ? "vector" : "matrix", sizes.c_str());
    }

    static int number(std::string_view text)
    {
        return text.size() == 1 && text[0] >= '1' && text[0] <= '4' ? text[0] - '0' : 0;
    }

    void declare(std::string_view name, const Shape& shape)
    {
        if (m_typedef) {
            m_types[name] = shape;
            return;
        }
        bool constant = m_const && m_parens == 0;
        auto [at, fresh] = m_scopes.back().names.emplace(name, Name{shape, false, false, false, constant});
        if (!fresh && !(at->second.shape == shape))
            at->second.conflicting = true;
        at->second.narrow = at->second.narrow || shape.narrow();
        at->second.array = at->second.array || shape.array;
        at->second.constant = at->second.constant && constant;
        if (!m_scopes.back().structName.empty() && shape.narrow())
            m_narrowMembers.insert(name);
        m_initName = constant ? name : std::string_view();
        m_initScope = m_scopes.size() - 1;
    }

    // A const whose initialiser reads anything but numbers and constants is no constant
    // (const int k = i;).
    void initialiser(const Tok& t)
    {
        if (!m_initWatch || t.kind != Kind::Ident || constantName(t.text))
            return;
        if (m_initScope < m_scopes.size())
            if (auto found = m_scopes[m_initScope].names.find(m_initName); found != m_scopes[m_initScope].names.end())
                found->second.constant = false;
        m_initWatch = false;
    }

    // The declaration of a name where the language finds it: the innermost scope first.
    const Name* find(std::string_view name) const
    {
        for (auto scope = m_scopes.rbegin(); scope != m_scopes.rend(); ++scope) {
            m_steps += nameSteps(name);
            if (auto found = scope->names.find(name); found != scope->names.end())
                return &found->second;
        }
        return nullptr;
    }

    // Scopes as brackets open and close: a function's parameters live on in its body, a
    // struct's members are kept for member access.
    void enter(const Tok& t, bool afterName)
    {
        if (t.is("(") && afterName && m_depth == 0) {
            popPending();
            m_scopes.push_back(Scope{{}, 1, true, {}});
        } else if (t.is("{")) {
            if (m_scopes.back().parameters && m_scopes.back().depth == 0 && m_depth == 0) {
                m_scopes.back().parameters = false;
                m_scopes.back().depth = 1;
            } else {
                popPending();
                m_scopes.push_back(Scope{{}, m_depth + 1, false, m_structNext});
            }
            m_structNext = {};
        }
    }

    void leave(const Tok& t)
    {
        Scope& top = m_scopes.back();
        if (m_scopes.size() < 2 || top.depth != m_depth + 1)
            return;
        if (t.is(")") && top.parameters) {
            top.depth = 0; // the body may follow
        } else if (t.is("}") && !top.parameters) {
            if (!top.structName.empty())
                m_members[top.structName] = std::move(top.names);
            m_scopes.pop_back();
        }
    }

    // A parameter list no body followed: a prototype.
    void popPending()
    {
        if (m_scopes.size() > 1 && m_scopes.back().parameters && m_scopes.back().depth == 0)
            m_scopes.pop_back();
    }

    // Declarations as the tokens pass: a type followed by a name, the names after commas of the
    // same declaration, typedefs and struct names.
    void track(const Tok& t)
    {
        bool afterName = !m_declared.empty();
        if (afterName) {
            Shape shape = m_declType;
            shape.array = t.is("[");
            declare(m_declared, shape);
            m_declared = {};
        }
        bool typeJust = false;
        if (m_template) {
            if (t.is(">")) {
                m_template = false;
                checkSizes();
                m_type = templateType(m_templateVector, m_numbers);
                typeJust = m_type.kind != Shape::Unknown;
            } else if (t.kind == Kind::Number) {
                m_numbers.push_back(number(t.text));
                if (m_sizes.size() < 3)
                    m_sizes.emplace_back(t.text);
            }
            m_typeJust = typeJust;
            return;
        }
        if (t.is("<") && m_maybeTemplate) {
            m_template = true;
            m_numbers.clear();
            m_sizes.clear();
            m_maybeTemplate = false;
            m_typeJust = false;
            return;
        }
        m_maybeTemplate = false;
        initialiser(t);
        if (t.kind == Kind::Ident) {
            Shape s;
            if (t.text == "const" && m_parens == 0)
                m_const = true;
            if (m_prevStruct) {
                Shape type = make(Shape::Other);
                type.structName = t.text;
                m_types[t.text] = type;
                m_structNext = t.text;
            } else if (wordType(t.text, s)) {
                m_type = s;
                typeJust = true;
                m_maybeTemplate = t.text == "vector" || t.text == "matrix";
                m_templateVector = t.text == "vector";
            } else if (m_typeJust && isQualifier(t.text)) {
                typeJust = true;
            } else if (t.text == "typedef") {
                m_typedef = true;
            } else if (m_typeJust) {
                m_declared = t.text;
                m_declActive = true;
                m_declDepth = m_depth;
                m_declType = m_type;
            }
            m_prevStruct = t.text == "struct";
            m_typeJust = typeJust;
            return;
        }
        m_prevStruct = false;
        m_typeJust = false;
        if (t.kind != Kind::Punct)
            return;
        if (t.is("(") || t.is("[") || t.is("{")) {
            enter(t, afterName);
            ++m_depth;
            m_parens += t.is("{") ? 0 : 1;
        } else if ((t.is(")") || t.is("]") || t.is("}")) && m_depth > 0) {
            --m_depth;
            if (!t.is("}") && m_parens > 0)
                --m_parens;
            leave(t);
        } else if (m_depth == 0 && (t.is(";") || t.is(",") || t.is("="))) {
            popPending();
        }
        if (t.is("=") && afterName && !m_initName.empty())
            m_initWatch = true;
        else if (t.is(";") || (t.is(",") && m_depth == m_declDepth) || m_depth < m_declDepth)
            m_initWatch = false;
        if (t.is(";") || t.is("{") || t.is("}"))
            m_const = false;
        if (t.is(";"))
            m_structNext = {};
        if (t.is(";") || t.is("{") || t.is("}") || m_depth < m_declDepth) {
            m_declActive = false;
            if (t.is(";"))
                m_typedef = false;
        } else if (t.is(",") && m_declActive && m_depth == m_declDepth) {
            m_type = m_declType;
            m_typeJust = true;
        }
    }

    // The index of the bracket that closes the one at i, or e - 1.
    size_t match(const std::vector<Tok>&, size_t i, size_t e) const
    {
        return m_close[i] < e ? m_close[i] : e - 1;
    }

    // A type at i (a word or a template); its length in tokens, 0 when there is none.
    size_t typeAt(const std::vector<Tok>& v, size_t i, size_t e, Shape& s) const
    {
        if (i >= e || v[i].kind != Kind::Ident || !wordType(v[i].text, s))
            return 0;
        if ((v[i].text != "vector" && v[i].text != "matrix") || i + 1 >= e || !v[i + 1].is("<"))
            return 1;
        std::vector<int> numbers;
        for (size_t j = i + 2; j < e && j < i + 9; ++j) {
            if (v[j].is(">")) {
                s = templateType(v[i].text == "vector", numbers);
                return s.kind == Shape::Unknown ? 0 : j + 1 - i;
            }
            if (v[j].kind == Kind::Number)
                numbers.push_back(number(v[j].text));
        }
        return 0;
    }

    // Where the operand starting at i ends: unary operators, a primary, its postfixes.
    size_t skipOperand(const std::vector<Tok>& v, size_t i, size_t e) const
    {
        while (i < e && (v[i].is("-") || v[i].is("+") || v[i].is("!") || v[i].is("~")))
            ++i;
        if (i >= e)
            return e;
        Shape s;
        if (size_t n = typeAt(v, i, e, s))
            i += n;
        else if (v[i].is("("))
            i = match(v, i, e) + 1;
        else
            ++i;
        for (;;) {
            if (i < e && (v[i].is("(") || v[i].is("[")))
                i = match(v, i, e) + 1;
            else if (i + 1 < e && v[i].is(".") && v[i + 1].kind == Kind::Ident)
                i += 2;
            else
                return i;
        }
    }

    // Built-ins whose result has one size whatever the arguments.
    static bool fixedResult(std::string_view name, Shape& s)
    {
        if (name.compare(0, 5, "tex1D") == 0 || name.compare(0, 5, "tex2D") == 0 ||
            name.compare(0, 5, "tex3D") == 0 || name.compare(0, 7, "texCUBE") == 0) {
            s = make(Shape::Vector, 1, 4);
            return true;
        }
        if (name == "dot" || name == "length" || name == "distance" || name == "determinant") {
            s = make(Shape::Scalar);
            return true;
        }
        return false;
    }

    // Whether [b, e) may hold a value one component, row or column wide, or an array.
    bool mayBeNarrow(const std::vector<Tok>& v, size_t b, size_t e) const
    {
        m_steps += e - b;
        for (size_t i = b; i < e; ++i) {
            const Tok& t = v[i];
            if (t.is("[")) {
                i = match(v, i, e); // an index leaves the size alone
                continue;
            }
            if (t.kind != Kind::Ident)
                continue;
            bool call = i + 1 < e && v[i + 1].is("(");
            Shape s;
            if (size_t n = typeAt(v, i, e, s)) {
                if (s.narrow())
                    return true;
                size_t j = i + n;
                if (j < e && v[j].is("("))
                    i = match(v, j, e); // a constructor's arguments
                else if (i > b && v[i - 1].is("(") && j < e && v[j].is(")"))
                    i = skipOperand(v, j + 1, e) - 1; // what a cast converts
                else
                    i = j - 1;
                continue;
            }
            if (const Name* found = find(t.text)) {
                if (call) {
                    if (found->narrow)
                        return true;
                    i = match(v, i + 1, e); // a function of a wide result
                    continue;
                }
                // A name with its indices and members: the shape they leave, where known.
                size_t end = i + 1;
                Shape at = found->conflicting ? Shape{} : found->shape;
                while (end < e && at.kind != Shape::Unknown) {
                    if (v[end].is("[")) {
                        at = element(at);
                        end = match(v, end, e) + 1;
                    } else if (end + 1 < e && v[end].is(".") && v[end + 1].kind == Kind::Ident) {
                        at = member(at, v[end + 1].text);
                        end += 2;
                    } else {
                        break;
                    }
                }
                if (at.kind != Shape::Unknown) {
                    if (at.narrow() || at.array)
                        return true;
                    i = end - 1;
                    continue;
                }
                if (found->narrow || (found->array && !(i + 1 < e && v[i + 1].is("["))))
                    return true;
                continue;
            }
            // A member of something unknown: one wide if any struct has it so.
            if (i > b && v[i - 1].is(".")) {
                m_steps += nameSteps(t.text);
                if (m_narrowMembers.count(t.text))
                    return true;
            }
            if (call && fixedResult(t.text, s))
                i = match(v, i + 1, e);
        }
        return false;
    }

    Shape nameShape(std::string_view name) const
    {
        const Name* found = find(name);
        return !found || found->conflicting ? Shape{} : found->shape;
    }

    // .xyz of a vector or scalar, ._11_22 or ._m00 of a matrix, a member of a struct.
    Shape member(const Shape& base, std::string_view w) const
    {
        m_steps += nameSteps(w);
        if (base.array)
            return Shape{};
        if (base.kind == Shape::Other) {
            auto members = m_members.find(base.structName);
            if (members == m_members.end())
                return Shape{};
            auto found = members->second.find(w);
            return found == members->second.end() || found->second.conflicting ? Shape{} : found->second.shape;
        }
        int count = 0;
        if (base.kind == Shape::Matrix) {
            for (size_t i = 0; i < w.size(); ++count) {
                bool m = i + 1 < w.size() && w[i] == '_' && w[i + 1] == 'm';
                size_t digits = i + (m ? 2 : 1);
                if (w[i] != '_' || digits + 2 > w.size() || !std::isdigit(static_cast<unsigned char>(w[digits])) ||
                    !std::isdigit(static_cast<unsigned char>(w[digits + 1])))
                    return Shape{};
                i = digits + 2;
            }
        } else if (base.kind == Shape::Vector || base.kind == Shape::Scalar) {
            bool xyzw = w.find_first_not_of("xyzw") == std::string_view::npos;
            bool rgba = w.find_first_not_of("rgba") == std::string_view::npos;
            if (!xyzw && !rgba)
                return Shape{};
            count = int(w.size());
        }
        if (count < 1 || count > 4)
            return Shape{};
        return count == 1 ? make(Shape::Scalar) : make(Shape::Vector, 1, count);
    }

    static Shape element(const Shape& base)
    {
        if (base.array) {
            Shape s = base;
            s.array = false;
            return s;
        }
        if (base.kind == Shape::Matrix)
            return make(Shape::Vector, 1, base.cols);
        if (base.kind == Shape::Vector)
            return make(Shape::Scalar);
        return Shape{};
    }

    // The size of [b, e) where its form is plain.
    Shape shapeOf(const std::vector<Tok>& v, size_t b, size_t e) const
    {
        m_steps += e > b ? e - b : 1;
        // Brackets and signs around the whole leave the size alone.
        for (;;) {
            if (e - b >= 2 && v[b].is("(") && match(v, b, e) == e - 1) {
                ++b;
                --e;
            } else if (b < e && (v[b].is("-") || v[b].is("+")) && skipOperand(v, b, e) == e) {
                while (v[b].is("-") || v[b].is("+"))
                    ++b;
            } else {
                break;
            }
        }
        if (b >= e)
            return Shape{};
        if (e - b == 1 && v[b].kind == Kind::Number)
            return make(Shape::Scalar);
        Shape s;
        if (size_t n = typeAt(v, b, e, s))
            return b + n < e && v[b + n].is("(") && match(v, b + n, e) == e - 1 ? s : Shape{};
        if (v[b].is("(")) {
            size_t n = typeAt(v, b + 1, e, s);
            size_t after = b + 1 + n;
            return n && after < e && v[after].is(")") && skipOperand(v, after + 1, e) == e ? s : Shape{};
        }
        if (v[b].kind != Kind::Ident)
            return Shape{};
        size_t i = b + 1;
        Shape at;
        if (i < e && v[i].is("(")) {
            if (!find(v[b].text) && fixedResult(v[b].text, s))
                at = s;
            else
                at = nameShape(v[b].text);
            i = match(v, i, e) + 1;
        } else {
            at = nameShape(v[b].text);
        }
        while (i < e && at.kind != Shape::Unknown) {
            if (v[i].is("[")) {
                at = element(at);
                i = match(v, i, e) + 1;
            } else if (i + 1 < e && v[i].is(".") && v[i + 1].kind == Kind::Ident) {
                at = member(at, v[i + 1].text);
                i += 2;
            } else {
                return Shape{};
            }
        }
        return i == e ? at : Shape{};
    }

    // Where glslang's shortening of the arguments makes a matrix of one row or column.
    static bool shortensToNarrow(const Shape& a, const Shape& b)
    {
        if (a.kind == Shape::Vector && b.kind == Shape::Matrix)
            return a.cols < b.rows && (a.cols == 1 || b.cols == 1);
        if (a.kind == Shape::Matrix && b.kind == Shape::Vector)
            return b.cols < a.cols && (a.rows == 1 || b.cols == 1);
        if (a.kind == Shape::Matrix && b.kind == Shape::Matrix) {
            if (a.cols > b.rows)
                return a.rows == 1 || b.rows == 1;
            if (a.cols < b.rows)
                return a.cols == 1 || b.cols == 1;
        }
        return false;
    }

    static std::string describe(const Shape& s)
    {
        if (s.kind == Shape::Scalar)
            return "a scalar";
        if (s.kind == Shape::Vector)
            return format("a %d-component vector", s.cols);
        if (s.kind == Shape::Matrix)
            return format("a %dx%d matrix", s.rows, s.cols);
        return "a struct";
    }

    void clearStatement()
    {
        m_buffer.clear();
        m_close.clear();
        m_opens.clear();
        m_depths.clear();
        m_questions.clear();
        m_selects.clear();
        m_baseDepth = m_depth;
    }

    // case and default only inside a switch's braces (glslang reads a null switch otherwise), and
    // a label that is a constant: numbers, and names declared const outside brackets.
    void labels(const Tok& t, bool switchBody)
    {
        if (switchBody)
            m_switchBodies.push_back(m_walk.depth());
        else if (t.is("}") && m_walk.closed() != ScopeWalk::kNone && !m_switchBodies.empty() &&
                 m_switchBodies.back() == m_walk.depthBefore())
            m_switchBodies.pop_back();
        if (m_switch == kSwitchWord)
            m_switch = t.is("(") ? kSwitchParens : kNoSwitch;
        else if (m_switch == kSwitchParens && t.is(")") && m_depth < m_switchDepth)
            m_switch = kSwitchBody;
        else if (m_switch == kSwitchBody)
            m_switch = kNoSwitch;
        if (m_switch == kSwitchParens && t.is("(") && m_switchDepth == 0)
            m_switchDepth = m_depth;
        if (m_label) {
            if (t.is(":") && m_depth == m_labelDepth) {
                m_label = false;
            } else if (t.kind == Kind::Ident && !constantName(t.text)) {
                m_label = false;
                m_error = "case label " + std::string(t.text) + " is not a constant: use a literal or a static const";
            }
            return;
        }
        if (t.kind != Kind::Ident)
            return;
        if (t.text == "switch") {
            m_switch = kSwitchWord;
            m_switchDepth = 0;
        } else if (t.text == "case" || t.text == "default") {
            if (m_switchBodies.empty())
                m_error = std::string(t.text) + " outside a switch";
            m_label = t.text == "case";
            m_labelDepth = m_depth;
        }
    }

    bool constantName(std::string_view w) const
    {
        Shape s;
        if (w == "true" || w == "false" || (wordType(w, s) && !find(w)))
            return true;
        const Name* found = find(w);
        return found && found->constant && !found->conflicting;
    }

    static bool isAssignment(const Tok& t)
    {
        static const char* const kOps[] = {"=", "+=", "-=", "*=", "/=", "%=", "<<=", ">>=", "&=", "|=", "^="};
        for (const char* op : kOps)
            if (t.is(op))
                return true;
        return false;
    }

    // ?: whose arms are a struct, a sampler or void and another type: glslang makes no node of
    // it, and reads the missing node where the result is used as a value (returned, an argument,
    // an operand, a member's base). Alone as a statement or on the right of '=' it reports the
    // error itself.
    void selections(const Tok& t)
    {
        size_t at = m_buffer.size() - 1;
        while (!m_selects.empty()) {
            const Select& s = m_selects.back();
            bool ends = m_depth < s.depth || (m_depth == s.depth && (t.is(",") || t.is(";") || t.is(":") ||
                                                                      isAssignment(t)));
            if (!ends)
                break;
            Select done = s;
            m_selects.pop_back();
            if (std::string error = selection(done, at); !error.empty()) {
                m_error = error;
                return;
            }
        }
        while (!m_questions.empty() && m_questions.back().depth > m_depth)
            m_questions.pop_back();
        if (t.is("?")) {
            m_questions.push_back(Question{at, m_depth});
        } else if (t.is(":") && !m_questions.empty() && m_questions.back().depth == m_depth) {
            m_selects.push_back(Select{m_questions.back().at, at, m_depth});
            m_questions.pop_back();
        }
    }

    std::string selection(const Select& s, size_t end) const
    {
        // Where the whole ?: starts: after '=' or at the statement's start it is no value.
        size_t i = s.question;
        while (i > 0) {
            const Tok& p = m_buffer[i - 1];
            int depth = m_depths[i - 1];
            bool opening = p.is("(") || p.is("[") || p.is("{"); // counted inside
            if (depth < s.depth || (depth == s.depth && (opening || p.is(",") || p.is("?") || p.is(":") ||
                                                         isAssignment(p) || (p.kind == Kind::Ident && p.text == "return"))))
                break;
            --i;
        }
        m_steps += s.question - i;
        Shape a = shapeOf(m_buffer, s.question + 1, s.colon), b = shapeOf(m_buffer, s.colon + 1, end);
        std::string what = mismatch(a, b);
        // An arm that is a name declared nowhere: glslang makes no node of it either.
        for (size_t arm : {s.question + 1, s.colon + 1}) {
            const Tok& t = m_buffer[arm];
            size_t armEnd = arm == s.question + 1 ? s.colon : end;
            Shape type;
            if (what.empty() && armEnd == arm + 1 && t.kind == Kind::Ident && !find(t.text) && !wordType(t.text, type) &&
                t.text != "true" && t.text != "false")
                what = "an undeclared name " + std::string(t.text);
        }
        // A vector condition picks each component, from arms of its own shape or scalars.
        Shape condition = shapeOf(m_buffer, i, s.question);
        auto wide = [](const Shape& x) {
            return !x.array && ((x.kind == Shape::Vector && x.cols > 1) || x.kind == Shape::Matrix);
        };
        if (what.empty() && wide(condition) && condition.kind == Shape::Matrix)
            what = describe(condition) + " condition"; // SPIRV-Tools' optimiser crashes on some
        if (what.empty() && wide(condition))
            for (const Shape* x : {&a, &b})
                if (wide(*x) && (x->kind != condition.kind || x->rows != condition.rows || x->cols != condition.cols))
                    what = describe(condition) + " condition and " + describe(*x);
        if (what.empty())
            return {};
        bool statementEnd = m_buffer[end].is(";") || (m_buffer[end].is(",") && i > 0);
        bool alone = i == 0 && !m_lost && s.depth == m_baseDepth;
        bool assigned = i > 0 && m_buffer[i - 1].is("=") && m_depths[i - 1] == s.depth && s.depth == m_baseDepth;
        if (statementEnd && (alone || assigned))
            return {};
        return "?: of " + what + ", used as a value";
    }

    // Arms glslang finds no common type for, where their shapes are known: a struct, a sampler,
    // void or an array against anything else, a matrix against a vector of another size.
    static std::string mismatch(const Shape& a, const Shape& b)
    {
        if (a == b)
            return {};
        auto object = [](const Shape& x) {
            return x.kind == Shape::Other || x.kind == Shape::Sampler || x.kind == Shape::Void;
        };
        for (const Shape* x : {&a, &b}) {
            if (x->array && (a.kind != Shape::Unknown && b.kind != Shape::Unknown))
                return "an array and another type";
            if (!x->array && object(*x))
                return std::string(x->kind == Shape::Other ? "a struct" : x->kind == Shape::Sampler ? "a sampler" : "void") +
                       " and another type";
        }
        const Shape& m = a.kind == Shape::Matrix ? a : b;
        const Shape& v = a.kind == Shape::Matrix ? b : a;
        if (m.kind == Shape::Matrix && v.kind == Shape::Vector && m.rows * m.cols != v.cols)
            return describe(m) + " and " + describe(v);
        return {};
    }

    std::string check(size_t b, size_t e) const
    {
        const std::vector<Tok>& v = m_buffer;
        m_steps += e - b;
        size_t comma = e;
        int depth = 0;
        for (size_t i = b; i < e; ++i) {
            if (v[i].is("(") || v[i].is("[") || v[i].is("{"))
                ++depth;
            else if (v[i].is(")") || v[i].is("]") || v[i].is("}"))
                --depth;
            else if (v[i].is(",") && depth == 0) {
                if (comma != e)
                    return {}; // glslang reports the count
                comma = i;
            }
        }
        if (comma == e)
            return {};
        Shape x = shapeOf(v, b, comma), y = shapeOf(v, comma + 1, e);
        if (x.array || y.array)
            return "mul of an array";
        if (!mayBeNarrow(v, b, comma) && !mayBeNarrow(v, comma + 1, e))
            return {};
        if (x.kind == Shape::Unknown || y.kind == Shape::Unknown)
            return "mul of a value that may have one component, row or column: the compiler checks its sizes only "
                   "on a name, an element, a member, a call, a constructor or a cast";
        if (shortensToNarrow(x, y))
            return "mul of " + describe(x) + " and " + describe(y) + ": the inner sizes differ";
        return {};
    }

    std::vector<Scope> m_scopes = std::vector<Scope>(1); // the globals first
    std::unordered_map<std::string_view, Names> m_members; // by struct
    std::unordered_set<std::string_view> m_narrowMembers;  // of any struct, one wide
    std::string_view m_structNext; // the struct whose body opens next
    int m_parens = 0;              // ( and [ open
    bool m_const = false;          // the statement so far has const outside brackets
    std::string_view m_initName;   // the const just declared, and its scope
    size_t m_initScope = 0;
    bool m_initWatch = false;      // reading its initialiser
    std::unordered_map<std::string_view, Shape> m_types; // typedefs and structs
    std::string m_error;
    mutable size_t m_steps = 0; // since takeSteps
    std::vector<Tok> m_buffer;  // the statement's tokens, and a call of mul's to its end
    std::vector<int> m_depths;  // the bracket depth at each
    static const size_t kStatementTokens = 1 << 16;
    bool m_lost = false;        // the statement's start was dropped
    int m_baseDepth = 0;        // the depth the statement started at
    std::vector<Question> m_questions; // '?' waiting for their ':'
    std::vector<Select> m_selects; // ?: whose second arm is being read
    const ScopeWalk& m_walk;
    std::vector<int> m_switchBodies; // the switch bodies open, by the depth inside their braces
    enum Switch : uint8_t { kNoSwitch, kSwitchWord, kSwitchParens, kSwitchBody } m_switch = kNoSwitch;
    int m_switchDepth = 0; // inside the switch's brackets
    bool m_label = false;  // reading a case label
    int m_labelDepth = 0;
    static constexpr size_t kOpen = size_t(-1);
    std::vector<size_t> m_close; // for each bracket of the buffer, where it closes
    std::vector<size_t> m_opens; // the buffer's open brackets
    std::vector<Call> m_calls;  // the open calls of mul
    bool m_prevMul = false;
    int m_depth = 0;
    // The declaration being read.
    Shape m_type;          // the type just read
    bool m_typeJust = false; // the token before completed a type
    bool m_maybeTemplate = false, m_template = false, m_templateVector = false;
    std::vector<int> m_numbers;
    std::vector<std::string> m_sizes; // their text
    bool m_prevStruct = false;
    bool m_typedef = false;
    std::string_view m_declared; // a name after a type, declared with the next token
    bool m_declActive = false;
    int m_declDepth = 0;
    Shape m_declType;
};

MulShapes::MulShapes() : m_ownWalk(new ScopeWalk), m_state(new State(*m_ownWalk)) {}

MulShapes::MulShapes(const ScopeWalk& walk) : m_state(new State(walk)) {}

MulShapes::~MulShapes() = default;

const std::string& MulShapes::feed(const Tok& t)
{
    if (m_ownWalk)
        m_ownWalk->feed(t);
    return m_state->feed(t);
}

size_t MulShapes::takeSteps()
{
    return m_state->takeSteps();
}

} // namespace shaderhelper::sourcetext
