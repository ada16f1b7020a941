#include "platform/glslcheck/GlslCheck.h"

#include "platform/glslcheck/GlslBudgets.h"
#include "platform/shaderhelper/ShaderLexer.h"
#include "platform/shaderhelper/SourceLimits.h"

#include <glslang/MachineIndependent/localintermediate.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace glslcheck {

namespace {

using shaderhelper::sourcetext::format;

const uint64_t kSaturated = uint64_t(1) << 62;

uint64_t add(uint64_t a, uint64_t b)
{
    return a + b > kSaturated ? kSaturated : a + b;
}

uint64_t multiply(uint64_t a, uint64_t b)
{
    return b != 0 && a > kSaturated / b ? kSaturated : a * b;
}

// Where a line of the stage's text came from, through the #line directives the include
// expansion wrote alone on their lines: "#line 1 <n>" before file n's first line, and
// "#line <i> <m>" after it, <i> the line of file m that included it. GLSL before 330 gives the
// line after "#line L" the number L + 1, 330 and later L, as glslang reports it.
class LineMap
{
public:
    explicit LineMap(const protocol::CheckGlslMessage& stage) : m_stage(stage) {}

    void readAt(int version) { m_nextIsLine = version >= 330; }

    std::string fileName(long file) const
    {
        const std::vector<std::string>& files = m_stage.files;
        if (file >= 0 && size_t(file) < files.size())
            return files[size_t(file)];
        return files.empty() ? std::string("shader") : files[0];
    }

    // "file(line)" of a line of the text, counted from 1.
    std::string ofTextLine(long textLine) const
    {
        Place found;
        walk([&](long text, const Place& at) {
            if (text != textLine)
                return false;
            found = at;
            return true;
        });
        return format("%s(%ld)", fileName(found.file).c_str(), found.line);
    }

    // "file(line)" of a place of glslang's tree; the file alone when it has no line.
    std::string place(const glslang::TSourceLoc& loc) const
    {
        return loc.line > 0 ? ofReported(loc.string, loc.line) : fileName(0);
    }

    // "file(line)" of a place as glslang numbers it.
    std::string ofReported(long file, long reported) const
    {
        long line = reported;
        walk([&](long, const Place& at) {
            if (at.file != file || at.reported != reported)
                return false;
            line = at.line;
            return true;
        });
        return format("%s(%ld)", fileName(file).c_str(), line);
    }

private:
    struct Place {
        long file = 0;
        long line = 1;     // in its file
        long reported = 1; // as glslang numbers it
    };

    // Calls `visit` with each line of the text and its place until it returns true.
    template <typename Visit> void walk(const Visit& visit) const
    {
        const std::string& text = m_stage.source;
        std::set<long> entered = {0};
        Place at;
        long textLine = 1;
        for (size_t start = 0; start < text.size(); ++textLine) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            long line = 0, file = 0;
            char tail = 0;
            if (text.compare(start, 6, "#line ") == 0 &&
                std::sscanf(text.substr(start, std::min<size_t>(end - start, 64)).c_str(), "#line %ld %ld%c", &line,
                            &file, &tail) == 2) {
                at.file = file;
                at.reported = m_nextIsLine ? line : line + 1;
                at.line = entered.insert(file).second ? line : line + 1;
            } else {
                if (visit(textLine, at))
                    return;
                ++at.line;
                ++at.reported;
            }
            start = end + 1;
        }
    }

    const protocol::CheckGlslMessage& m_stage;
    bool m_nextIsLine = false;
};

// The name the budgets' messages start with, before "(line)".
const char* const kBudgetName = "\x01stage";

// The budgets' "<kBudgetName>(line): error: text" as "file(line): error: text".
std::string placed(const std::string& messages, const LineMap& map)
{
    std::string out;
    const std::string name = kBudgetName;
    size_t at = 0;
    while (at < messages.size()) {
        size_t end = messages.find('\n', at);
        if (end == std::string::npos)
            end = messages.size();
        std::string line = messages.substr(at, end - at);
        at = end + 1;
        if (line.compare(0, name.size() + 1, name + "(") == 0) {
            const int textLine = std::atoi(line.c_str() + name.size() + 1);
            const size_t close = line.find(')');
            line = map.ofTextLine(textLine) + line.substr(close + 1);
        } else if (line.compare(0, name.size(), name) == 0) {
            line = map.fileName(0) + line.substr(name.size());
        }
        out += line + "\n";
    }
    return out;
}

// glslang's errors, "ERROR: <file>:<line>: text", as "file(line): error: text"; its warnings and
// summary lines are dropped.
std::string errorsOf(const char* log, const LineMap& map)
{
    const int kMostErrors = 20;
    int errors = 0;
    std::string out;
    const char* line = log;
    while (line && *line) {
        const char* end = std::strchr(line, '\n');
        std::string text(line, end ? size_t(end - line) : std::strlen(line));
        line = end ? end + 1 : nullptr;
        size_t skip = 0;
        if (text.compare(0, 7, "ERROR: ") == 0)
            skip = 7;
        else if (text.compare(0, 16, "INTERNAL ERROR: ") == 0)
            skip = 16;
        else
            continue;
        text = text.substr(skip);
        if ((text.find("compilation errors.") != std::string::npos && text.find("No code generated") != std::string::npos) ||
            text.find("compilation terminated") != std::string::npos)
            continue;
        std::string where = map.fileName(0);
        char* afterFile = nullptr;
        const long file = std::strtol(text.c_str(), &afterFile, 10);
        if (afterFile != text.c_str() && *afterFile == ':') {
            char* afterLine = nullptr;
            const long number = std::strtol(afterFile + 1, &afterLine, 10);
            if (afterLine != afterFile + 1 && std::strncmp(afterLine, ": ", 2) == 0) {
                where = map.ofReported(file, number);
                text = afterLine + 2;
            }
        }
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
            text.pop_back();
        out += where + ": error: " + text + "\n";
        // Each is placed by a walk over the text: the first few tell enough.
        if (++errors == kMostErrors)
            break;
    }
    return out;
}

// The storage a stage declares, read from glslang's tree: every variable, parameter and
// uniform once (by its symbol), and every value (a call's result, a constructor) on its own.
// An uninitialised local that nothing reads is no node of the tree, and costs the driver no more.
class StorageCount : public glslang::TIntermTraverser
{
public:
    StorageCount(const protocol::CheckGlslMessage& stage, const LineMap& map)
        : glslang::TIntermTraverser(true, false, false), m_stage(stage), m_map(map)
    {
    }

    bool ok() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }

    // The variables where they are first met (the tree keeps no place of a declaration without
    // an initialiser; a global nothing reads is met last, without a line), then the values.
    void run(glslang::TIntermediate& ast)
    {
        TIntermNode* root = ast.getTreeRoot();
        if (!root)
            return;
        root->traverse(this);
        m_values = true;
        if (ok())
            root->traverse(this);
    }

    void visitSymbol(glslang::TIntermSymbol* node) override
    {
        if (!ok() || m_values || !m_seen.insert(node->getId()).second)
            return;
        const glslang::TType& type = node->getType();
        const uint64_t size = components(type, true);
        m_total = add(m_total, size);
        if (m_total > GlslLimits::kStorage) {
            fail(node->getLoc(),
                 format("the stage's variables take more than %llu components (%s takes %llu)",
                        static_cast<unsigned long long>(GlslLimits::kStorage), node->getName().c_str(),
                        static_cast<unsigned long long>(size)));
            return;
        }
        if (type.getQualifier().storage != glslang::EvqUniform)
            return;
        m_uniforms = add(m_uniforms, components(type, false));
        if (m_uniforms > m_stage.uniformComponents)
            fail(node->getLoc(),
                 format("the stage's uniforms take more than the context's %u components "
                        "(GL_MAX_%s_UNIFORM_COMPONENTS) at %s",
                        m_stage.uniformComponents, m_stage.fragment ? "FRAGMENT" : "VERTEX", node->getName().c_str()));
    }

    void visitConstantUnion(glslang::TIntermConstantUnion* node) override { value(*node); }
    bool visitBinary(glslang::TVisit, glslang::TIntermBinary* node) override { return value(*node); }
    bool visitUnary(glslang::TVisit, glslang::TIntermUnary* node) override { return value(*node); }
    bool visitSelection(glslang::TVisit, glslang::TIntermSelection* node) override { return value(*node); }
    bool visitAggregate(glslang::TVisit, glslang::TIntermAggregate* node) override { return value(*node); }

private:
    bool value(const glslang::TIntermTyped& node)
    {
        if (!ok())
            return false;
        if (!m_values)
            return true;
        const uint64_t size = components(node.getType(), true);
        if (size > GlslLimits::kStorage)
            fail(node.getLoc(), format("a value of more than %llu components",
                                       static_cast<unsigned long long>(GlslLimits::kStorage)));
        return ok();
    }

    // A type's components: of each member of a structure, times each dimension of an array.
    // Opaque types (samplers) count one each in the storage, none among the uniform components.
    uint64_t components(const glslang::TType& type, bool opaque)
    {
        uint64_t n = 1;
        if (type.isStruct()) {
            const glslang::TTypeList* members = type.getStruct();
            const auto key = std::make_pair(members, opaque);
            auto known = m_structs.find(key);
            if (known == m_structs.end()) {
                uint64_t sum = 0;
                for (const glslang::TTypeLoc& member : *members)
                    sum = add(sum, components(*member.type, opaque));
                known = m_structs.emplace(key, sum).first;
            }
            n = known->second;
        } else if (type.getBasicType() == glslang::EbtSampler) {
            n = opaque ? 1 : 0;
        } else if (type.isMatrix()) {
            n = uint64_t(type.getMatrixCols()) * uint64_t(type.getMatrixRows());
        } else if (type.isVector()) {
            n = uint64_t(type.getVectorSize());
        }
        if (const glslang::TArraySizes* sizes = type.getArraySizes()) {
            for (int d = 0; d < sizes->getNumDims(); ++d) {
                uint64_t dim = uint64_t(sizes->getDimSize(d));
                // An unsized array is as long as its largest index read.
                if (d == 0 && dim == 0)
                    dim = uint64_t(sizes->getImplicitSize());
                n = multiply(n, dim);
            }
        }
        return n;
    }

    void fail(const glslang::TSourceLoc& loc, const std::string& text)
    {
        if (!ok())
            return;
        const std::string where = m_map.place(loc);
        m_error = where + ": error: " + text + "\n";
    }

    const protocol::CheckGlslMessage& m_stage;
    const LineMap& m_map;
    std::set<long long> m_seen;
    std::map<std::pair<const glslang::TTypeList*, bool>, uint64_t> m_structs;
    bool m_values = false; // the pass over the values
    uint64_t m_total = 0;
    uint64_t m_uniforms = 0;
    std::string m_error;
};

// The code the driver compiles: every node of the tree, and main's with each function it calls
// inlined, as the driver inlines them all (a function called a thousand times is compiled a
// thousand times).
class CodeSize : public glslang::TIntermTraverser
{
public:
    CodeSize() : glslang::TIntermTraverser(true, false, true) {}

    // The first place the whole tree passes the bound, or none.
    const glslang::TSourceLoc* pastBound() const { return m_total > GlslLimits::kCode ? &m_pastAt : nullptr; }
    uint64_t total() const { return m_total; }

    // main's nodes with its calls inlined; a function that calls itself saturates.
    uint64_t inlinedMain() { return inlined("main("); }

    // A function that calls itself, directly or through others, as its name (glslang's, up to
    // its '(') and place; false when none does.
    bool recursive(std::string& name, glslang::TSourceLoc& at) const
    {
        std::map<const std::string*, int> state; // 1 on the walk's path, 2 done
        for (const auto& start : m_functions) {
            if (state[&start.first])
                continue;
            // Each function on the path and the next of its calls to follow.
            std::vector<std::pair<const std::string*, size_t>> path = {{&start.first, 0}};
            state[&start.first] = 1;
            while (!path.empty()) {
                auto& [function, next] = path.back();
                const std::vector<std::string>& calls = m_functions.at(*function).calls;
                if (next == calls.size()) {
                    state[function] = 2;
                    path.pop_back();
                    continue;
                }
                auto callee = m_functions.find(calls[next++]);
                if (callee == m_functions.end())
                    continue;
                int& seen = state[&callee->first];
                if (seen == 1) {
                    name = callee->first.substr(0, callee->first.find('('));
                    at = callee->second.at;
                    return true;
                }
                if (seen == 0) {
                    seen = 1;
                    path.push_back({&callee->first, 0});
                }
            }
        }
        return false;
    }
    const glslang::TSourceLoc& mainPlace() const { return m_mainAt; }

    void visitSymbol(glslang::TIntermSymbol* node) override { count(*node); }
    void visitConstantUnion(glslang::TIntermConstantUnion* node) override { count(*node); }
    bool visitBinary(glslang::TVisit visit, glslang::TIntermBinary* node) override { return pre(visit, *node); }
    bool visitUnary(glslang::TVisit visit, glslang::TIntermUnary* node) override { return pre(visit, *node); }
    bool visitSelection(glslang::TVisit visit, glslang::TIntermSelection* node) override { return pre(visit, *node); }
    bool visitLoop(glslang::TVisit visit, glslang::TIntermLoop* node) override { return pre(visit, *node); }
    bool visitBranch(glslang::TVisit visit, glslang::TIntermBranch* node) override { return pre(visit, *node); }
    bool visitSwitch(glslang::TVisit visit, glslang::TIntermSwitch* node) override { return pre(visit, *node); }

    bool visitAggregate(glslang::TVisit visit, glslang::TIntermAggregate* node) override
    {
        const bool function = node->getOp() == glslang::EOpFunction;
        if (visit == glslang::EvPostVisit) {
            if (function)
                m_current = nullptr;
            return true;
        }
        if (function) {
            const std::string name = node->getName().c_str();
            m_current = &m_functions[name];
            m_current->at = node->getLoc();
            if (name == "main(")
                m_mainAt = node->getLoc();
        }
        count(*node);
        if (node->getOp() == glslang::EOpFunctionCall && node->isUserDefined() && m_current)
            m_current->calls.push_back(node->getName().c_str());
        return true;
    }

private:
    struct Function {
        uint64_t own = 0;
        std::vector<std::string> calls;
        int state = 0; // 1 while its size is summed, 2 once known
        uint64_t size = 0;
        glslang::TSourceLoc at{};
    };

    bool pre(glslang::TVisit visit, const TIntermNode& node)
    {
        if (visit == glslang::EvPreVisit)
            count(node);
        return true;
    }

    void count(const TIntermNode& node)
    {
        if (++m_total == GlslLimits::kCode + 1)
            m_pastAt = node.getLoc();
        if (m_current)
            ++m_current->own;
    }

    uint64_t inlined(const std::string& name)
    {
        auto found = m_functions.find(name);
        if (found == m_functions.end())
            return 0; // a built-in, or declared and never defined: glslang refused that
        Function& f = found->second;
        if (f.state == 2)
            return f.size;
        if (f.state == 1)
            return kSaturated;
        f.state = 1;
        uint64_t size = f.own;
        for (const std::string& callee : f.calls) {
            size = add(size, inlined(callee));
            if (size >= kSaturated)
                break;
        }
        f.state = 2;
        f.size = size;
        return size;
    }

    std::map<std::string, Function> m_functions;
    Function* m_current = nullptr;
    uint64_t m_total = 0;
    glslang::TSourceLoc m_pastAt{};
    glslang::TSourceLoc m_mainAt{};
};

// The language a stage is written in: its #version line's number and profile, 110 and none
// without one, as GLSL has it.
struct Language {
    int version = 110;
    std::string profile; // "core", "compatibility", "es" or none
    long line = 1;       // of the #version line, in the text
};

// The #version directive, read where GLSL allows it: before anything but blanks and comments.
// False for one that is not a number and at most a profile.
bool readVersion(const std::string& source, Language& language)
{
    const std::string text = shaderhelper::sourcetext::plainText(source.data(), source.size()).text;
    size_t at = 0;
    long line = 1;
    for (; at < text.size() && std::isspace(static_cast<unsigned char>(text[at])); ++at)
        line += text[at] == '\n';
    const size_t end = std::min(text.find('\n', at), text.size());
    std::istringstream directive(text.substr(at, end - at));
    std::string hash, word, number, profile, more;
    directive >> hash;
    if (hash == "#" ? !(directive >> word) || word != "version" : hash != "#version")
        return true;
    language.line = line;
    if (!(directive >> number) || number.find_first_not_of("0123456789") != std::string::npos || number.size() > 4)
        return false;
    language.version = std::atoi(number.c_str());
    directive >> language.profile;
    return !(directive >> more);
}

// The context's GL_SHADING_LANGUAGE_VERSION, "<major>.<minor>[ <vendor's words>]", as a
// #version number (4.50: 450); 0 when it is none.
int contextVersion(const std::string& given)
{
    int major = 0, minor = 0;
    char dot = 0;
    std::istringstream in(given);
    if (!(in >> major) || !in.get(dot) || dot != '.' || major < 1 || major > 9)
        return 0;
    std::string digits;
    while (std::isdigit(in.peek()) && digits.size() < 2)
        digits += char(in.get());
    if (digits.empty())
        return 0;
    minor = std::atoi(digits.c_str()) * (digits.size() == 1 ? 10 : 1);
    return major * 100 + minor;
}

// Why the context's driver does not read the stage's language; empty when it does. Versions
// before 150 have no profile and a core context reads them, as Mesa's does.
std::string notOffered(const Language& language, const protocol::CheckGlslMessage& stage)
{
    static const int kDesktop[] = {110, 120, 130, 140, 150, 330, 400, 410, 420, 430, 440, 450, 460};
    const int offered = contextVersion(stage.glslVersion);
    const std::string context = "the context's GLSL " +
                                (offered ? stage.glslVersion.substr(0, stage.glslVersion.find(' ')) : "(none)") +
                                (stage.compatibility ? " compatibility" : " core");
    const std::string asked =
        "#version " + std::to_string(language.version) + (language.profile.empty() ? "" : " " + language.profile);
    if (language.profile == "es")
        return asked + " is OpenGL ES's GLSL, not " + context;
    if (std::find(std::begin(kDesktop), std::end(kDesktop), language.version) == std::end(kDesktop))
        return asked + " is no version of GLSL (" + context + ")";
    if (language.version > offered)
        return asked + " is past " + context;
    if (language.profile == "compatibility" && !stage.compatibility)
        return asked + " is past " + context + ", which has no compatibility profile";
    return std::string();
}

// The macros the context's driver defines for a stage of the language: its profile's and its
// extensions' (each a name of the driver's kind, GL_...).
std::vector<std::string> driverMacros(const Language& language, const protocol::CheckGlslMessage& stage)
{
    std::vector<std::string> macros;
    if (language.version >= 150)
        macros.push_back(language.profile == "compatibility" ? "GL_compatibility_profile" : "GL_core_profile");
    for (const std::string& name : stage.extensions) {
        const bool word = name.size() > 3 && name.size() <= shaderhelper::SourceLimits::kNameLength &&
                          std::all_of(name.begin(), name.end(), shaderhelper::sourcetext::identChar);
        if (word && name.compare(0, 3, "GL_") == 0)
            macros.push_back(name);
    }
    return macros;
}

void initializeGlslang()
{
    static bool initialized = false;
    if (!initialized) {
        glslang::InitializeProcess();
        initialized = true;
    }
}

} // namespace

bool checkGlsl(const protocol::CheckGlslMessage& stage, std::string& messages, std::string& text)
{
    LineMap map(stage);
    Language language;
    const bool versionRead = readVersion(stage.source, language);
    map.readAt(language.version);
    if (!versionRead) {
        messages += map.ofTextLine(language.line) + ": error: #version takes a number and at most a profile\n";
        return false;
    }
    const std::string refusal = notOffered(language, stage);
    if (!refusal.empty()) {
        messages += map.ofTextLine(language.line) + ": error: " + refusal + "\n";
        return false;
    }
    // The text whose conditionals the driver's preprocessor would decide, decided here; the
    // driver gets it so.
    std::string decided;
    {
        std::string budgetMessages;
        if (!checkGlslBudgets(stage.source, kBudgetName, language.version, driverMacros(language, stage),
                              budgetMessages, decided)) {
            messages += placed(budgetMessages, map);
            return false;
        }
    }

    initializeGlslang();
    glslang::TShader shader(stage.fragment ? EShLangFragment : EShLangVertex);
    const char* source = decided.data();
    const int length = int(decided.size());
    shader.setStringsWithLengths(&source, &length, 1);
    TBuiltInResource resources = *GetDefaultResources();
    resources.maxVertexUniformComponents = int(std::min<uint32_t>(stage.uniformComponents, 1u << 30));
    resources.maxFragmentUniformComponents = resources.maxVertexUniformComponents;
    // At the text's own #version and profile, as the driver reads it.
    const bool parsed = shader.parse(&resources, 110, ENoProfile, false, false, EShMsgDefault);
    if (!parsed) {
        std::string errors = errorsOf(shader.getInfoLog(), map);
        messages += errors.empty() ? map.fileName(0) + ": error: the GLSL does not compile\n" : errors;
        return false;
    }
    CodeSize code;
    TIntermNode* root = shader.getIntermediate()->getTreeRoot();
    if (root)
        root->traverse(&code);
    std::string recursive;
    glslang::TSourceLoc recursiveAt{};
    if (code.recursive(recursive, recursiveAt)) {
        messages += map.place(recursiveAt) + ": error: " + recursive +
                    " calls itself, directly or through other functions, and GLSL has no recursion\n";
        return false;
    }
    StorageCount count(stage, map);
    count.run(*shader.getIntermediate());
    if (!count.ok()) {
        messages += count.error();
        return false;
    }
    const unsigned long long most = GlslLimits::kCode;
    if (const glslang::TSourceLoc* at = code.pastBound()) {
        messages += map.place(*at) +
                    format(": error: the stage's code takes more than %llu operations (%llu)\n", most,
                           static_cast<unsigned long long>(code.total()));
        return false;
    }
    const uint64_t inlined = code.inlinedMain();
    if (inlined > GlslLimits::kCode) {
        messages += map.place(code.mainPlace()) +
                    (inlined >= kSaturated
                         ? std::string(": error: main calls a function that calls itself\n")
                         : format(": error: main takes more than %llu operations with the functions it calls "
                                  "inlined (%llu)\n",
                                  most, static_cast<unsigned long long>(inlined)));
        return false;
    }
    text = std::move(decided);
    return true;
}

} // namespace glslcheck
