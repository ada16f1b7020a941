/*
 * Reads, holds, edits and writes a tree of named blocks whose entries are booleans, numbers,
 * strings or nested arrays. Loading scans the whole text into tokens, then a recursive parser
 * builds a new tree, which replaces the old root once everything has parsed. String bytes live in
 * a pool owned by the document and values just point to them, so a value must not be used after
 * its document is gone. Saving first checks that the numbers are finite, then walks the tree and
 * writes text in the form the parser reads.
 */
#include "core/src/ConfigDocument"

#include "core/src/Array"
#include "core/src/Debug"
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "core/src/NumberParsing"
#include "core/src/TextFileWriter"

#include <cmath>
#include <cstring>

namespace core {

// --- values -------------------------------------------------------------------------------

ConfigValue::ConfigValue(std::unique_ptr<ConfigArray> array) : m_type(Type::Array), m_array(array.release())
{
    // A null pointer makes an unset value, so code that sees the type Array can use the array
    // without testing it.
    if (!m_array) {
        m_type = Type::Unset;
        m_number = 0;
    }
}

ConfigValue::ConfigValue(ConfigValue&& other) noexcept : m_type(Type::Unset), m_number(0)
{
    take(other);
}

ConfigValue& ConfigValue::operator=(ConfigValue&& other) noexcept
{
    // Without this test a self-move would delete the array in release() and then take from the
    // emptied value.
    if (this == &other)
        return *this;
    release();
    take(other);
    return *this;
}

// Copies the payload of the active type without freeing what this value held, so the caller must
// have released it or be newly built.
void ConfigValue::take(ConfigValue& other)
{
    m_type = other.m_type;
    switch (m_type) {
    case Type::Bool:
        m_bool = other.m_bool;
        break;
    case Type::Number:
        m_number = other.m_number;
        break;
    case Type::String:
        m_string = other.m_string;
        break;
    case Type::Array:
        m_array = other.m_array;
        break;
    case Type::Unset:
        break;
    }
    // The source gives up its array here. If it kept the type Array, both destructors would delete
    // the same object.
    other.m_type = Type::Unset;
    other.m_number = 0;
}

ConfigValue::~ConfigValue()
{
    release();
}

void ConfigValue::release()
{
    // Strings are not freed here because they belong to the document's pool. Setting the type to
    // Unset afterwards makes a second call harmless.
    if (m_type == Type::Array)
        delete m_array;
    m_type = Type::Unset;
    m_number = 0;
}

const ConfigValue& ConfigArray::get(int index) const
{
    if (index < 0 || index >= size())
        failArrayIndex("i >= 0 && i < m_size", "core/src/ConfigDocument", __LINE__);
    return m_values[static_cast<size_t>(index)];
}

// --- blocks -------------------------------------------------------------------------------

namespace {

// Arrays of exactly count numbers; false with the elements before a non-number written.
bool readNumbers(const ConfigValue* value, int count, float* out)
{
    const ConfigArray* array = value ? value->getArray() : nullptr;
    // The size must match exactly: an array of three numbers asked for as a Vec2 gives the
    // default, not its first two numbers.
    if (!array || array->size() != count)
        return false;
    for (int i = 0; i < count; ++i) {
        const ConfigValue& element = array->get(i);
        if (element.getType() != ConfigValue::Type::Number)
            return false;
        out[i] = static_cast<float>(element.getNumber());
    }
    return true;
}

} // namespace

ConfigBlock::ConfigBlock(ConfigDocument* document, const char* name) : m_document(document), m_name(name) {}

// Linear search by name. setValue replaces an entry that has the same name, so there is at most
// one match. The getters below treat a missing entry and one of another type alike: both give the
// default.
const ConfigValue* ConfigBlock::find(const char* name) const
{
    for (const Entry& entry : m_entries) {
        if (entry.name == name)
            return &entry.value;
    }
    return nullptr;
}

// Numbers and booleans are not converted to text. The result points into the document's pool or is
// the caller's own default pointer, so the caller must not free it.
const char* ConfigBlock::getString(const char* name, const char* defaultValue) const
{
    const ConfigValue* value = find(name);
    return value && value->getType() == ConfigValue::Type::String ? value->getString() : defaultValue;
}

bool ConfigBlock::getBool(const char* name, bool defaultValue) const
{
    const ConfigValue* value = find(name);
    return value && value->getType() == ConfigValue::Type::Bool ? value->getBool() : defaultValue;
}

int ConfigBlock::getInt(const char* name, int defaultValue) const
{
    const ConfigValue* value = find(name);
    if (!value || value->getType() != ConfigValue::Type::Number)
        return defaultValue;
    // Casting a NaN or an out-of-range double to int is undefined, so those cases are settled
    // first. 3000000000 gives INT32_MAX, NaN gives 0, and 2.9 and -2.9 are cut towards zero to 2
    // and -2.
    double d = value->getNumber();
    if (std::isnan(d))
        return 0;
    if (d >= 2147483647.0)
        return INT32_MAX;
    if (d <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int>(d);
}

float ConfigBlock::getFloat(const char* name, float defaultValue) const
{
    const ConfigValue* value = find(name);
    return value && value->getType() == ConfigValue::Type::Number ? static_cast<float>(value->getNumber())
                                                                  : defaultValue;
}

double ConfigBlock::getDouble(const char* name, double defaultValue) const
{
    const ConfigValue* value = find(name);
    return value && value->getType() == ConfigValue::Type::Number ? value->getNumber() : defaultValue;
}

Vec2 ConfigBlock::getVec2(const char* name, const Vec2& defaultValue) const
{
    float v[2];
    // v starts out uninitialised and is read just when readNumbers returns true, which means both
    // elements were written.
    return readNumbers(find(name), 2, v) ? Vec2(v[0], v[1]) : defaultValue;
}

void ConfigBlock::getFloat2(const char* name, float& x, float& y, float defaultX, float defaultY) const
{
    Vec2 v = getVec2(name, Vec2(defaultX, defaultY));
    x = v.x;
    y = v.y;
}

Vec3 ConfigBlock::getVec3(const char* name, const Vec3& defaultValue) const
{
    float v[3];
    return readNumbers(find(name), 3, v) ? Vec3(v[0], v[1], v[2]) : defaultValue;
}

Vec4 ConfigBlock::getVec4(const char* name, const Vec4& defaultValue) const
{
    float v[4];
    return readNumbers(find(name), 4, v) ? Vec4(v[0], v[1], v[2], v[3]) : defaultValue;
}

// There is no default here, so the caller must check the result before using out. For {1, true, 3}
// it returns false with out[0] already set to 1.
bool ConfigBlock::getFloats(const char* name, int count, float* out) const
{
    return readNumbers(find(name), count, out);
}

// Replaces an existing value where it stands, so the entry keeps its place in the saved order; a
// new name goes to the end. The move assignment frees an array held by the old value.
void ConfigBlock::setValue(const char* name, ConfigValue value)
{
    for (Entry& entry : m_entries) {
        if (entry.name == name) {
            entry.value = std::move(value);
            return;
        }
    }
    m_entries.push_back(Entry{String(name), std::move(value)});
}

void ConfigBlock::setString(const char* name, const char* value)
{
    // Null is stored as an empty string. intern copies the text, so the caller's buffer need not
    // outlive the call. Overwriting an entry leaves its former text in the pool.
    const char* text = value ? value : "";
    setValue(name, ConfigValue(m_document->intern(text, static_cast<int>(strlen(text)))));
}

void ConfigBlock::setBool(const char* name, bool value)
{
    setValue(name, ConfigValue(value));
}

void ConfigBlock::setInt(const char* name, int value)
{
    // Numbers are kept as doubles, which hold any 32-bit int exactly, so getInt gives back the
    // same value.
    setValue(name, ConfigValue(static_cast<double>(value)));
}

void ConfigBlock::setFloat(const char* name, float value)
{
    setValue(name, ConfigValue(static_cast<double>(value)));
}

void ConfigBlock::setDouble(const char* name, double value)
{
    setValue(name, ConfigValue(value));
}

// Shared by the vector setters. Widening a float to double is exact, so reading it back as float
// gives the same number. A count of zero stores an empty array.
void ConfigBlock::setNumbers(const char* name, const float* values, int count)
{
    std::unique_ptr<ConfigArray> array(new ConfigArray(m_document));
    for (int i = 0; i < count; ++i)
        array->append(ConfigValue(static_cast<double>(values[i])));
    setValue(name, ConfigValue(std::move(array)));
}

void ConfigBlock::setVec2(const char* name, const Vec2& value)
{
    const float v[2] = {value.x, value.y};
    setNumbers(name, v, 2);
}

void ConfigBlock::setFloat2(const char* name, float x, float y)
{
    const float v[2] = {x, y};
    setNumbers(name, v, 2);
}

void ConfigBlock::setVec3(const char* name, const Vec3& value)
{
    const float v[3] = {value.x, value.y, value.z};
    setNumbers(name, v, 3);
}

void ConfigBlock::setVec4(const char* name, const Vec4& value)
{
    const float v[4] = {value.x, value.y, value.z, value.w};
    setNumbers(name, v, 4);
}

// Does not look for an existing block, so calling it twice with one name gives two blocks. Blocks
// are held through pointers, so a returned block stays where it is while others are added.
ConfigBlock* ConfigBlock::addBlock(const char* name)
{
    m_blocks.push_back(std::unique_ptr<ConfigBlock>(new ConfigBlock(m_document, name)));
    return m_blocks.back().get();
}

// Gives the first direct child with this name and does not search deeper. Later blocks of the same
// name can be reached through getBlock.
ConfigBlock* ConfigBlock::findBlock(const char* name) const
{
    for (const std::unique_ptr<ConfigBlock>& block : m_blocks) {
        if (block->m_name == name)
            return block.get();
    }
    return nullptr;
}

const char* ConfigBlock::getEntryName(int index) const
{
    if (index < 0 || index >= getEntryCount())
        failArrayIndex("i >= 0 && i < m_size", "core/src/ConfigDocument", __LINE__);
    return m_entries[static_cast<size_t>(index)].name.c_str();
}

const ConfigValue& ConfigBlock::getEntryValue(int index) const
{
    if (index < 0 || index >= getEntryCount())
        failArrayIndex("i >= 0 && i < m_size", "core/src/ConfigDocument", __LINE__);
    return m_entries[static_cast<size_t>(index)].value;
}

ConfigBlock* ConfigBlock::getBlock(int index) const
{
    if (index < 0 || index >= getBlockCount())
        failArrayIndex("i >= 0 && i < m_size", "core/src/ConfigDocument", __LINE__);
    return m_blocks[static_cast<size_t>(index)].get();
}

// --- loading ------------------------------------------------------------------------------

namespace {

enum class TokenKind
{
    Identifier = 0,
    Number = 1,
    String = 2,
    OpenBrace = 3,
    CloseBrace = 4,
    Equals = 5,
    Comma = 6
};

// A slice of the loaded text with no terminating zero, so length must be respected. For strings it
// leaves out the quotes. It is valid only as long as the text buffer.
struct Token
{
    TokenKind kind;
    const char* start;
    int length;
};

// Character classes of the "C" locale, whatever the process locale is.
bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isSpace(char c)
{
    // The range from '\t' to '\r' covers tab, newline, vertical tab, form feed and carriage
    // return.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int countLines(const char* begin, const char* end)
{
    // Counts from 1, so text without a newline is one line and "a\nb\n" is three.
    int lines = 1;
    for (const char* p = begin; p < end; ++p) {
        if (*p == '\n')
            ++lines;
    }
    return lines;
}

// Where an error is reported: "path:line: message".
class SyntaxError
{
public:
    SyntaxError(int line, const char* message) : m_line(line), m_message(message) {}

    // The scanner and parser do not know the file's path, so they throw this type and load() turns
    // it into an Exception that names the path.
    [[noreturn]] void raise(const char* path) const { throw Exception("%s:%d: %s", path, m_line, m_message); }

private:
    int m_line;
    const char* m_message;
};

// The whole text into tokens that point into it.
void scan(const char* text, const char* end, Array<Token>& tokens)
{
    tokens.reserve(8192);
    int line = 1;
    const char* p = text;
    while (p < end) {
        char c = *p;
        // Tested before numbers, since both can start with a minus: "--5" opens a comment, while
        // "-5" is a number.
        if (c == '-' && end - p >= 2 && p[1] == '-') {
            if (end - p >= 4 && p[2] == '[' && p[3] == '[') {
                const char* close = findBytes(p + 4, static_cast<unsigned>(end - p - 4), "--]]", 4);
                if (!close)
                    throw SyntaxError(countLines(text, end), "unmatched comment");
                // countLines gives one more than the number of newlines. A comment spread over
                // three lines counts 3, so line moves on by 2.
                line += countLines(p, close) - 1;
                p = close + 4;
            } else {
                // Stops at the newline without consuming it, so the white space branch below can
                // count the line.
                while (p < end && *p != '\n')
                    ++p;
            }
        } else if (c == '-' || isDigit(c)) {
            const char* start = p;
            // Takes any run of digits, dots and minus signs. Its value is worked out later, by
            // parseDouble.
            while (p < end && (*p == '-' || *p == '.' || isDigit(*p)))
                ++p;
            tokens.push_back(Token{TokenKind::Number, start, static_cast<int>(p - start)});
        } else if (c == '"') {
            const char* start = ++p;
            // There are no escapes: a backslash is an ordinary character and the next quote ends
            // the string.
            while (p < end && *p != '"' && *p != '\n')
                ++p;
            // Must come before the look at *p, because end may be the end of the buffer.
            if (p == end)
                throw SyntaxError(line, "unexpected end of file");
            if (*p == '\n')
                throw SyntaxError(line, "newline inside string");
            tokens.push_back(Token{TokenKind::String, start, static_cast<int>(p - start)});
            // Steps over the closing quote, which would otherwise open a new string.
            ++p;
        } else if (isLetter(c)) {
            const char* start = p;
            while (p < end && (isLetter(*p) || isDigit(*p) || *p == '_'))
                ++p;
            tokens.push_back(Token{TokenKind::Identifier, start, static_cast<int>(p - start)});
        } else if (isSpace(c)) {
            if (c == '\n')
                ++line;
            ++p;
        } else if (c == '{' || c == '}' || c == '=' || c == ',') {
            TokenKind kind = c == '{'   ? TokenKind::OpenBrace
                             : c == '}' ? TokenKind::CloseBrace
                             : c == '=' ? TokenKind::Equals
                                        : TokenKind::Comma;
            tokens.push_back(Token{kind, p, 1});
            ++p;
        } else {
            throw SyntaxError(line, "syntax error");
        }
    }
}

bool tokenIs(const Token& token, const char* text)
{
    size_t n = strlen(text);
    // Comparing lengths first keeps memcmp inside the token and stops "true" from matching a
    // longer word such as "trueish".
    return static_cast<size_t>(token.length) == n && memcmp(token.start, text, n) == 0;
}

// Recursive descent over the token list. Every error is reported on the line after the whole
// text, where the scanner stopped.
class Parser
{
public:
    Parser(ConfigDocument* document, const Array<Token>& tokens, int line)
        : m_document(document), m_tokens(tokens), m_line(line), m_next(0), m_depth(0)
    {
    }

    void parseDocument(ConfigBlock* root)
    {
        // Statements at the top level follow each other without commas, unlike those inside a
        // block, where a comma must separate them.
        while (m_next < m_tokens.size())
            parseStatement(root);
    }

private:
    [[noreturn]] void fail(const char* message) const { throw SyntaxError(m_line, message); }

    [[noreturn]] void failExpected(char c) const
    {
        // The messages live as long as the program, as SyntaxError wants.
        switch (c) {
        case '=':
            fail("= expected");
        case '{':
            fail("{ expected");
        case '}':
            fail("} expected");
        default:
            fail(", expected");
        }
    }

    bool at(TokenKind kind, int offset = 0) const
    {
        // A position past the last token matches no kind, so callers can look ahead without
        // checking for the end.
        int i = m_next + offset;
        return i < m_tokens.size() && m_tokens[i].kind == kind;
    }

    void expect(TokenKind kind, char c)
    {
        if (!at(kind))
            failExpected(c);
        ++m_next;
    }

    // Blocks and arrays share this count. The limit turns very deep input into an error before the
    // recursion can use up the stack. A throw skips leave(), which does not matter as the parser
    // is then discarded.
    void enter()
    {
        if (++m_depth > ConfigDocument::kMaxDepth)
            fail("nesting too deep");
    }

    void leave() { --m_depth; }

    // The token after the name chooses the form.
    void parseStatement(ConfigBlock* block)
    {
        // Looks past the name without checking it; takeName rejects anything that is not an
        // identifier. "a = {" therefore starts an array, and "a {" a block.
        if (at(TokenKind::Equals, 1))
            parseAssignment(block);
        else if (at(TokenKind::OpenBrace, 1))
            parseBlock(block);
        else
            fail("syntax error");
    }

    String takeName()
    {
        if (!at(TokenKind::Identifier))
            fail("identifier expected");
        // Copied into a String because the token is not terminated, while setValue and addBlock
        // take terminated names.
        const Token& token = m_tokens[m_next++];
        return String(token.start, token.length);
    }

    void parseAssignment(ConfigBlock* block)
    {
        String name = takeName();
        expect(TokenKind::Equals, '=');
        ConfigValue value = parseValue();
        // A name assigned twice in one block keeps its first position and its last value.
        block->setValue(name.c_str(), std::move(value));
    }

    void parseBlock(ConfigBlock* parent)
    {
        String name = takeName();
        // The block joins its parent before its contents are read. If parsing then fails, load()
        // drops the whole new tree, so no half-filled block is left behind.
        ConfigBlock* block = parent->addBlock(name.c_str());
        expect(TokenKind::OpenBrace, '{');
        enter();
        // A comma is required between statements and allowed after the last: "{ a = 1, b = 2, }"
        // is accepted and "{ a = 1 b = 2 }" is not. If the text ends early, parseStatement fails,
        // since it finds no token to match.
        while (!at(TokenKind::CloseBrace)) {
            parseStatement(block);
            if (at(TokenKind::Comma))
                ++m_next;
            else if (at(TokenKind::CloseBrace))
                break;
            else
                fail("syntax error");
        }
        leave();
        expect(TokenKind::CloseBrace, '}');
    }

    ConfigValue parseValue()
    {
        if (m_next >= m_tokens.size())
            fail("unexpected end of file");
        const Token& token = m_tokens[m_next];
        switch (token.kind) {
        case TokenKind::Identifier:
            ++m_next;
            if (tokenIs(token, "true"))
                return ConfigValue(true);
            if (tokenIs(token, "false"))
                return ConfigValue(false);
            // Bare words other than true and false are not values; strings need quotes.
            fail("syntax error");
        case TokenKind::Number:
            ++m_next;
            return ConfigValue(parseDouble(token.start, token.length));
        case TokenKind::String:
            ++m_next;
            // The token points into the file buffer, which is freed when load() returns, so the
            // bytes have to be copied into the pool.
            return ConfigValue(m_document->intern(token.start, token.length));
        case TokenKind::OpenBrace:
            // The brace is left unconsumed because parseArray expects it.
            return parseArray();
        default:
            fail("syntax error");
        }
    }

    ConfigValue parseArray()
    {
        expect(TokenKind::OpenBrace, '{');
        enter();
        // Held by a smart pointer so that an error in a later element frees the elements read so
        // far.
        std::unique_ptr<ConfigArray> array(new ConfigArray(m_document));
        // Elements may differ in type and may be arrays themselves. "{}" gives an empty array, and
        // "{1, 2,}" has two elements.
        while (!at(TokenKind::CloseBrace)) {
            array->append(parseValue());
            if (at(TokenKind::Comma))
                ++m_next;
            else if (at(TokenKind::CloseBrace))
                break;
            else
                fail("syntax error");
        }
        leave();
        expect(TokenKind::CloseBrace, '}');
        return ConfigValue(std::move(array));
    }

    ConfigDocument* m_document;
    // A reference, so the token list must outlive the parser.
    const Array<Token>& m_tokens;
    int m_line;
    int m_next;
    int m_depth;
};

} // namespace

ConfigDocument::ConfigDocument() : m_root(new ConfigBlock(this, "root")) {}

ConfigDocument::~ConfigDocument() {}

const char* ConfigDocument::intern(const char* bytes, int n)
{
    // Each String is allocated on its own, so the pointer returned stays valid when the pool grows
    // and moves its elements. The bytes need no terminator, as n gives the length.
    m_pool.push_back(std::unique_ptr<String>(new String(bytes, n)));
    return m_pool.back()->c_str();
}

void ConfigDocument::load(const char* path)
{
    int size = 0;
    std::unique_ptr<char[]> buffer(FileSystem::readFile(path, &size));
    // The text ends at its length or at its first zero byte; nothing reads past either.
    const char* text = buffer.get();
    const char* end = text + strnlen(text, static_cast<size_t>(size));

    // Built beside the current tree, so a failed load leaves m_root as it was. Strings interned
    // before the failure stay in the pool.
    std::unique_ptr<ConfigBlock> root(new ConfigBlock(this, "root"));
    try {
        Array<Token> tokens;
        scan(text, end, tokens);
        Parser parser(this, tokens, countLines(text, end));
        parser.parseDocument(root.get());
    } catch (const SyntaxError& error) {
        error.raise(path);
    }
    // The old tree is destroyed here, so block and value pointers taken from it before the load
    // must no longer be used.
    m_root = std::move(root);
}

// --- saving and dumping -------------------------------------------------------------------

namespace {

void writeText(TextFileWriter& out, const char* text)
{
    out.write(text, static_cast<int>(strlen(text)));
}

void writeTabs(TextFileWriter& out, int n)
{
    for (int i = 0; i < n; ++i)
        out.write("\t", 1);
}

void writeValue(TextFileWriter& out, const ConfigValue& value)
{
    switch (value.getType()) {
    case ConfigValue::Type::Bool:
        out.writeBool(value.getBool());
        break;
    case ConfigValue::Type::Number: {
        // The range is tested before the cast, which would be undefined outside it. 5.0 is written
        // as 5, while 0.5 and 3000000000.0 go through writeDouble.
        double d = value.getNumber();
        // Integral numbers within the int range print as ints.
        if (d >= -2147483648.0 && d <= 2147483647.0 && d == std::trunc(d))
            out.writeInt32(static_cast<int32_t>(d));
        else
            out.writeDouble(d);
        break;
    }
    case ConfigValue::Type::String:
        writeText(out, "\"");
        writeText(out, value.getString());
        writeText(out, "\"");
        break;
    case ConfigValue::Type::Array: {
        const ConfigArray* array = value.getArray();
        // The spacing gives "{ 1, 2 }" for two elements and "{ }" for none.
        writeText(out, "{");
        for (int i = 0; i < array->size(); ++i) {
            writeText(out, i == 0 ? " " : ", ");
            writeValue(out, array->get(i));
        }
        writeText(out, " }");
        break;
    }
    case ConfigValue::Type::Unset:
        break;
    }
}

// The caller chooses the ending because the parser wants commas between statements in a block but
// accepts none at the top level.
void writeEntry(TextFileWriter& out, const ConfigBlock& block, int index, int tabs, const char* ending)
{
    writeTabs(out, tabs);
    writeText(out, block.getEntryName(index));
    writeText(out, " = ");
    writeValue(out, block.getEntryValue(index));
    writeText(out, ending);
}

void writeBlock(TextFileWriter& out, const ConfigBlock& block, int depth)
{
    writeTabs(out, depth);
    writeText(out, block.getName());
    writeText(out, "{\n");
    for (int i = 0; i < block.getEntryCount(); ++i)
        writeEntry(out, block, i, depth + 1, ",\n");
    // A blank line separates the entries from the child blocks and is left out when either group
    // is empty.
    if (block.getEntryCount() > 0 && block.getBlockCount() > 0)
        writeText(out, "\n");
    for (int i = 0; i < block.getBlockCount(); ++i) {
        if (i > 0)
            writeText(out, "\n");
        writeBlock(out, *block.getBlock(i), depth + 1);
    }
    writeTabs(out, depth);
    // A nested block needs the comma because a sibling may follow it; a block at depth 0 must not
    // have one.
    writeText(out, depth > 0 ? "},\n" : "}\n");
}

bool isFinite(const ConfigValue& value)
{
    if (value.getType() == ConfigValue::Type::Number)
        return std::isfinite(value.getNumber());
    // Booleans, strings and unset values count as finite. An array is finite if its elements are,
    // however deeply nested.
    if (value.getType() != ConfigValue::Type::Array)
        return true;
    const ConfigArray* array = value.getArray();
    for (int i = 0; i < array->size(); ++i) {
        if (!isFinite(array->get(i)))
            return false;
    }
    return true;
}

// The name of the first entry holding an infinity or a not-a-number, which the text format
// cannot read back; null when there is none.
const char* findNonFinite(const ConfigBlock& block)
{
    for (int i = 0; i < block.getEntryCount(); ++i) {
        if (!isFinite(block.getEntryValue(i)))
            return block.getEntryName(i);
    }
    for (int i = 0; i < block.getBlockCount(); ++i) {
        if (const char* name = findNonFinite(*block.getBlock(i)))
            return name;
    }
    return nullptr;
}

void indent(int depth)
{
    for (int i = 0; i < depth; ++i)
        debugPrint("  ");
}

void dumpArray(const ConfigArray& array)
{
    debugPrint("{");
    for (int i = 0; i < array.size(); ++i) {
        if (i > 0)
            debugPrint(", ");
        const ConfigValue& value = array.get(i);
        switch (value.getType()) {
        case ConfigValue::Type::Bool:
            debugPrint("%s", value.getBool() ? "true" : "false");
            break;
        case ConfigValue::Type::Number:
            // Prints six decimals, so 0.0000001 shows as 0.000000. The dump is for reading and is
            // not in the format that load() accepts.
            debugPrint("%f", value.getNumber());
            break;
        case ConfigValue::Type::String:
            debugPrint("%s", value.getString());
            break;
        case ConfigValue::Type::Array:
            dumpArray(*value.getArray());
            break;
        default:
            debugPrint("???");
            break;
        }
    }
    debugPrint("}");
}

void dumpBlock(const ConfigBlock& block, int depth)
{
    for (int i = 0; i < block.getEntryCount(); ++i) {
        const char* name = block.getEntryName(i);
        const ConfigValue& value = block.getEntryValue(i);
        indent(depth);
        switch (value.getType()) {
        case ConfigValue::Type::Bool:
            debugPrint("%s = bool(%s)\n", name, value.getBool() ? "true" : "false");
            break;
        case ConfigValue::Type::Number:
            debugPrint("%s = number(%f)\n", name, value.getNumber());
            break;
        case ConfigValue::Type::String:
            debugPrint("%s = string(%s)\n", name, value.getString());
            break;
        case ConfigValue::Type::Array:
            debugPrint("%s = ", name);
            dumpArray(*value.getArray());
            debugPrint("\n");
            break;
        default:
            debugPrint("%s = ???\n", name);
            break;
        }
    }
    for (int i = 0; i < block.getBlockCount(); ++i) {
        const ConfigBlock& child = *block.getBlock(i);
        indent(depth);
        debugPrint("block %s:\n", child.getName());
        dumpBlock(child, depth + 1);
    }
}

} // namespace

void ConfigDocument::save(const char* path) const
{
    const ConfigBlock& root = *m_root;
    // Checked before the writer is created, so a refused save does not touch a file already at
    // this path.
    if (const char* name = findNonFinite(root))
        throw Exception("Cannot save %s: %s is not a finite number", path, name);
    TextFileWriter out(path);
    // The root's contents are written without its name or braces, because load() makes a root of
    // its own and reads these statements straight into it.
    for (int i = 0; i < root.getEntryCount(); ++i)
        writeEntry(out, root, i, 0, "\n");
    if (root.getEntryCount() > 0 && root.getBlockCount() > 0)
        writeText(out, "\n");
    for (int i = 0; i < root.getBlockCount(); ++i) {
        if (i > 0)
            writeText(out, "\n");
        writeBlock(out, *root.getBlock(i), 0);
    }
    out.close();
}

void ConfigDocument::dump() const
{
    dumpBlock(*m_root, 0);
}

} // namespace core
