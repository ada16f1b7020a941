#include "engine/assets/ObjImporter.h"

#include "core/src/Array"
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "core/src/NumberParsing"
#include "core/src/ScopedPtr"
#include "core/src/Vec"
#include "engine/assets/Mesh.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace engine {

namespace {

const int kReserved = 8192;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// One blank- or tab-separated token of a line.
struct Token
{
    const char* start;
    int length;
};

// The next token from p on, p moved past it; false at the end of the line.
bool nextToken(const char*& p, const char* end, Token& token)
{
    while (p < end && isBlank(*p))
        ++p;
    if (p == end)
        return false;
    token.start = p;
    while (p < end && !isBlank(*p))
        ++p;
    token.length = static_cast<int>(p - token.start);
    return true;
}

bool startsWithWord(const char* p, const char* end, const char* word)
{
    for (; *word; ++word, ++p) {
        if (p == end || (*p | 0x20) != *word)
            return false;
    }
    return true;
}

// Whether "%f" would read a number here: a sign, then digits, a point and a digit, an infinity
// or a not-a-number.
bool startsNumber(const Token& token)
{
    const char* p = token.start;
    const char* end = p + token.length;
    if (p < end && (*p == '+' || *p == '-'))
        ++p;
    if (p == end)
        return false;
    if (*p >= '0' && *p <= '9')
        return true;
    if (*p == '.')
        return p + 1 < end && p[1] >= '0' && p[1] <= '9';
    return startsWithWord(p, end, "inf") || startsWithWord(p, end, "nan");
}

// "v x y z": missing numbers stay 0, a fourth is ignored, reading stops at a token that is no
// number.
core::Vec3 readPosition(const char* p, const char* end)
{
    float values[3] = {0, 0, 0};
    Token token;
    for (int i = 0; i < 3 && nextToken(p, end, token) && startsNumber(token); ++i)
        values[i] = static_cast<float>(core::parseDouble(token.start, token.length));
    return core::Vec3(values[0], values[1], values[2]);
}

// Where a refused line is, for its message.
struct Place
{
    const char* fileName;
    int line;
};

[[noreturn]] void malformed(const Place& place, const char* reason)
{
    throw core::Exception("Malformed obj file: %s, line %d: %s", place.fileName, place.line, reason);
}

// The length of the token's leading sign and digits, the text atoi reads; 0 when there are no
// digits.
int leadingNumberLength(const Token& token)
{
    const char* end = token.start + token.length;
    const char* p = token.start;
    if (p < end && (*p == '+' || *p == '-'))
        ++p;
    const char* digits = p;
    while (p < end && *p >= '0' && *p <= '9')
        ++p;
    return p == digits ? 0 : static_cast<int>(p - token.start);
}

// Texts quoted in a message are cut short, so that a long one cannot crowd out the rest.
int quoted(int length)
{
    return length < 32 ? length : 32;
}

// Three corners, each of whose leading integer names a position read so far; any other count
// of corners is refused before the numbers are looked at.
void readFace(const char* p, const char* end, int positions, core::Array<uint32_t>& indices, const Place& place)
{
    Token tokens[3];
    Token token;
    int n = 0;
    for (; nextToken(p, end, token); ++n) {
        if (n < 3)
            tokens[n] = token;
    }
    char reason[128];
    if (n != 3) {
        snprintf(reason, sizeof(reason), "only triangles, this face has %d corners", n);
        malformed(place, reason);
    }
    uint32_t corners[3];
    for (int i = 0; i < 3; ++i) {
        const Token& t = tokens[i];
        const int length = leadingNumberLength(t);
        if (length == 0) {
            snprintf(reason, sizeof(reason), "no vertex number in \"%.*s\"", quoted(t.length), t.start);
            malformed(place, reason);
        }
        // Saturated past 64 bits: the message quotes the digits instead.
        const int64_t number = core::parseInteger(t.start, length);
        if (number < 1 || number > positions) {
            snprintf(reason, sizeof(reason), "vertex %.*s is not one of the %d read so far", quoted(length), t.start,
                     positions);
            malformed(place, reason);
        }
        corners[i] = static_cast<uint32_t>(number - 1);
    }
    for (uint32_t corner : corners)
        indices.push_back(corner);
}

[[noreturn]] void pastTheBound(const Place& place, int bound, const char* what)
{
    throw core::Exception("Invalid mesh size: %s, line %d: more than %d %s", place.fileName, place.line, bound, what);
}

// The file's lines, read in blocks: a file refused part way is never read whole, and no more
// than its longest line is held at once.
class LineReader
{
public:
    explicit LineReader(const char* fileName)
        : m_file(core::FileSystem::openFile(fileName)), m_unread(m_file->getSize()), m_buffer(kBlock)
    {
    }

    // The next line without its "\n"; false after the last one.
    bool next(const char*& line, const char*& end)
    {
        for (;;) {
            const char* begin = m_buffer.data() + m_start;
            const char* filled = m_buffer.data() + m_filled;
            if (const char* newline = static_cast<const char*>(memchr(begin, '\n', size_t(filled - begin)))) {
                line = begin;
                end = newline;
                m_start = size_t(newline + 1 - m_buffer.data());
                return true;
            }
            if (m_unread == 0) {
                if (begin == filled)
                    return false;
                line = begin;
                end = filled;
                m_start = m_filled;
                return true;
            }
            refill();
        }
    }

private:
    static constexpr size_t kBlock = 1 << 16;

    // The unfinished line moves to the front and the next block follows it; a line longer than
    // the buffer grows it.
    void refill()
    {
        const size_t kept = m_filled - m_start;
        memmove(m_buffer.data(), m_buffer.data() + m_start, kept);
        m_start = 0;
        m_filled = kept;
        if (m_buffer.size() - kept < kBlock)
            m_buffer.resize(std::max(m_buffer.size() * 2, kept + kBlock));
        const int n = static_cast<int>(std::min<size_t>(size_t(m_unread), m_buffer.size() - kept));
        m_file->read(m_buffer.data() + kept, n);
        m_filled += size_t(n);
        m_unread -= n;
    }

    core::ScopedPtr<core::File> m_file;
    int m_unread;
    std::vector<char> m_buffer;
    size_t m_start = 0;
    size_t m_filled = 0;
};

} // namespace

Mesh* readObjMesh(const char* fileName)
{
    LineReader lines(fileName);
    core::Array<core::Vec3> positions;
    core::Array<uint32_t> indices;
    positions.reserve(kReserved);
    indices.reserve(kReserved);

    Place place{fileName, 0};
    const char* line;
    const char* end;
    while (lines.next(line, end)) {
        ++place.line;
        if (end > line && end[-1] == '\r')
            --end;
        if (end == line)
            continue;
        if (line[0] == 'v' && end - line > 1 && isBlank(line[1])) {
            if (positions.size() == kMaxMeshCount)
                pastTheBound(place, kMaxMeshCount, "vertices");
            positions.push_back(readPosition(line + 1, end));
        } else if (line[0] == 'f') {
            if (indices.size() > kMaxMeshCount - 3)
                pastTheBound(place, kMaxMeshCount / 3, "triangles");
            readFace(line + 1, end, positions.size(), indices, place);
        }
    }

    core::ScopedPtr<Mesh> mesh(new Mesh(positions.size()));
    mesh->setVertexArray(Mesh::Position, Float, 3, positions.data());
    mesh->setIndices(indices.data(), indices.size());
    mesh->addSegment().primitiveCount = indices.size() / 3;
    mesh->computeVertexNormals();
    return mesh.release();
}

} // namespace engine
