/*
 * Holds text in a growable heap buffer with an explicit length, and builds searching, editing,
 * splitting and formatting on it. An empty String may have no buffer at all, and c_str then
 * returns a static empty text. Growth goes through reserve, which allocates one byte beyond
 * m_capacity for the terminating zero. The find functions rest on findBytes, and replace is made
 * of find, erase and insert. Positions are byte indexes, with -1 for not found.
 */
#include "core/src/String"

#include "platform/Format.h"

#include <cctype>
#include <cstdarg>
#include <cstring>
#include <new>

namespace core {

namespace {

const char kEmpty[1] = {0};

int measure(const char* text)
{
    return text ? static_cast<int>(strlen(text)) : 0;
}

} // namespace

String::String(const char* text) : String()
{
    append(text);
}

String::String(const char* bytes, int n) : String()
{
    append(bytes, n);
}

String::String(const String& other) : String()
{
    append(other.m_buffer, other.m_length);
}

String::~String()
{
    delete[] m_buffer;
}

String& String::operator=(const String& other)
{
    if (this == &other)
        return *this;
    // The other String is a different object with its own buffer, so freeing this one first does
    // not touch the source.
    delete[] m_buffer;
    m_buffer = nullptr;
    m_length = 0;
    m_capacity = 0;
    append(other.m_buffer, other.m_length);
    return *this;
}

String& String::operator=(const char* text)
{
    // The text may point into this String: free the old buffer only after copying.
    char* old = m_buffer;
    m_buffer = nullptr;
    m_length = 0;
    m_capacity = 0;
    append(text);
    delete[] old;
    return *this;
}

const char* String::c_str() const
{
    return m_buffer ? m_buffer : kEmpty;
}

void String::reserve(int n)
{
    if (m_capacity >= n)
        return;
    int capacity = grownCapacity(m_capacity, n);
    char* block = new char[static_cast<size_t>(capacity) + 1];
    if (m_length > 0)
        memcpy(block, m_buffer, static_cast<size_t>(m_length));
    // Sets the terminator even for an empty String, whose first buffer has no text to copy.
    block[m_length] = 0;
    delete[] m_buffer;
    m_buffer = block;
    m_capacity = capacity;
}

void String::append(const void* bytes, int n)
{
    if (n <= 0)
        return;
    // Growth frees the old buffer, so a source inside it is copied aside first; without growth
    // memmove copes with it. The nested append gets a pointer outside this buffer and so goes
    // straight on.
    if (m_length + n > m_capacity) {
        // The bytes may lie inside this String's own buffer.
        const char* src = static_cast<const char*>(bytes);
        if (m_buffer && src >= m_buffer && src < m_buffer + m_length) {
            String copy(src, n);
            append(copy.m_buffer, n);
            return;
        }
    }
    reserve(m_length + n);
    memmove(m_buffer + m_length, bytes, static_cast<size_t>(n));
    m_length += n;
    m_buffer[m_length] = 0;
}

void String::append(const char* text)
{
    append(text, measure(text));
}

void String::append(const String& other)
{
    append(other.m_buffer, other.m_length);
}

bool String::operator==(const char* text) const
{
    int n = measure(text);
    return n == m_length && (n == 0 || memcmp(m_buffer, text, static_cast<size_t>(n)) == 0);
}

bool String::operator==(const String& other) const
{
    return m_length == other.m_length &&
           (m_length == 0 || memcmp(m_buffer, other.m_buffer, static_cast<size_t>(m_length)) == 0);
}

bool String::startsWith(const char* prefix) const
{
    int n = measure(prefix);
    if (n > m_length)
        return false;
    return strncmp(c_str(), prefix ? prefix : kEmpty, static_cast<size_t>(n)) == 0;
}

bool String::startsWith(const String& prefix) const
{
    if (prefix.m_length > m_length)
        return false;
    return strncmp(c_str(), prefix.c_str(), static_cast<size_t>(prefix.m_length)) == 0;
}

void String::toLower()
{
    // The cast to unsigned char matters: tolower is undefined for negative values other than EOF,
    // which bytes above 127 can become.
    for (int i = 0; i < m_length; ++i)
        m_buffer[i] = static_cast<char>(tolower(static_cast<unsigned char>(m_buffer[i])));
}

void String::toUpper()
{
    for (int i = 0; i < m_length; ++i)
        m_buffer[i] = static_cast<char>(toupper(static_cast<unsigned char>(m_buffer[i])));
}

void String::insert(int pos, const char* text, int n)
{
    if (pos < 0 || pos > m_length)
        return;
    // A negative n means that the text ends at its zero byte.
    if (n < 0)
        n = measure(text);
    if (n == 0)
        return;
    // Copy first: the text may lie inside this String.
    String copy(text, n);
    reserve(m_length + n);
    // The extra byte moves the terminator too. Inserting two bytes at 1 in "abcd" moves the 4
    // bytes from 1 to 3, which opens the gap.
    memmove(m_buffer + pos + n, m_buffer + pos, static_cast<size_t>(m_length - pos) + 1);
    memcpy(m_buffer + pos, copy.m_buffer, static_cast<size_t>(n));
    m_length += n;
}

void String::insert(int pos, const String& text)
{
    insert(pos, text.c_str(), text.m_length);
}

void String::erase(int first, int last)
{
    if (first < 0 || first >= m_length || last < 0 || last >= m_length || first > last)
        return;
    // last is inclusive, and the count takes in the terminator: erase(1, 2) on "abcdef" moves 6 -
    // 2 = 4 bytes and leaves "adef".
    memmove(m_buffer + first, m_buffer + last + 1, static_cast<size_t>(m_length - last));
    m_length -= last - first + 1;
}

void String::erase(int pos)
{
    erase(pos, pos);
}

int String::find(const char* needle, int start, int n) const
{
    if (start < 0 || start >= m_length)
        return -1;
    if (n < 0)
        n = measure(needle);
    // An empty needle is never found, since findBytes returns null for it.
    const char* hit = findBytes(m_buffer + start, static_cast<unsigned>(m_length - start), needle,
                                static_cast<unsigned>(n));
    return hit ? static_cast<int>(hit - m_buffer) : -1;
}

int String::find(const String& needle, int start) const
{
    return find(needle.c_str(), start, needle.m_length);
}

int String::findLast(const char* needle, int start, int n) const
{
    if (n < 0)
        n = measure(needle);
    int last = -1;
    // Going on from hit + 1 lets matches overlap: in "aaa" the needle "aa" is found at 0 and at 1,
    // so the result is 1.
    for (int hit = find(needle, start, n); hit >= 0; hit = find(needle, hit + 1, n))
        last = hit;
    return last;
}

int String::findLast(const String& needle, int start) const
{
    return findLast(needle.c_str(), start, needle.m_length);
}

int String::count(const char* needle, int start, int n) const
{
    if (n < 0)
        n = measure(needle);
    int hits = 0;
    // Overlapping matches count too, so "aa" occurs twice in "aaa".
    for (int hit = find(needle, start, n); hit >= 0; hit = find(needle, hit + 1, n))
        ++hits;
    return hits;
}

int String::count(const String& needle, int start) const
{
    return count(needle.c_str(), start, needle.m_length);
}

void String::replace(const char* needle, const char* replacement, int needleLen, int replacementLen)
{
    if (needleLen < 0)
        needleLen = measure(needle);
    if (replacementLen < 0)
        replacementLen = measure(replacement);
    if (needleLen == 0 || m_length == 0)
        return;

    // One byte for one byte moves nothing, so the buffer is edited in place.
    if (needleLen == 1 && replacementLen == 1) {
        for (int i = 0; i < m_length; ++i) {
            if (m_buffer[i] == needle[0])
                m_buffer[i] = replacement[0];
        }
        return;
    }

    // Both arguments may point into this String, which erase and insert change below.
    String needleCopy(needle, needleLen);
    String replacementCopy(replacement, replacementLen);

    // Inserted text is final: no match may include a byte of it. Bytes before the last hit held
    // no match, so the next one starts after the inserted text, or, when nothing was inserted,
    // at most a needle's length before the join, where the two sides may form a new occurrence.
    int from = 0;
    while (m_length > 0) {
        int hit = find(needleCopy, from);
        if (hit < 0)
            return;
        erase(hit, hit + needleLen - 1);
        insert(hit, replacementCopy);
        // Removing "ab" from "aabb": the hit at 1 leaves "ab", 1 - 2 + 1 = 0 sets from to 0, and
        // the newly joined "ab" is found and removed too.
        from = replacementLen > 0 ? hit + replacementLen : (hit - needleLen + 1 > 0 ? hit - needleLen + 1 : 0);
    }
}

void String::replace(const String& needle, const String& replacement)
{
    replace(needle.c_str(), replacement.c_str(), needle.m_length, replacement.m_length);
}

String String::substring(int first, int last) const
{
    // An invalid first gives an empty result, while a negative or too large last means the end.
    // substring(1, 3) of "abcdef" is "bcd".
    if (first < 0 || first > m_length)
        first = m_length;
    if (last < 0 || last >= m_length)
        last = m_length - 1;
    if (last < first)
        return String();
    return String(m_buffer + first, last - first + 1);
}

String String::format(const char* format, ...)
{
    char small[1024];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first formatV call uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    int n = platform::formatV(small, sizeof(small), format, args);
    va_end(args);
    String result;
    if (n < 0) {
        va_end(again);
        return result;
    }
    // n is the full length without the terminator, so up to 1023 bytes fit in small; longer text
    // is formatted again straight into the result's buffer.
    if (n < static_cast<int>(sizeof(small))) {
        result.append(small, n);
    } else {
        result.reserve(n);
        platform::formatV(result.m_buffer, static_cast<size_t>(n) + 1, format, again);
        result.m_length = n;
    }
    va_end(again);
    return result;
}

String operator+(const String& a, const String& b)
{
    String result(a);
    result.append(b);
    return result;
}

String operator+(const String& a, const char* b)
{
    String result(a);
    result.append(b);
    return result;
}

String operator+(const char* a, const String& b)
{
    String result(a);
    result.append(b);
    return result;
}

const char* findBytes(const char* haystack, unsigned n, const char* needle, unsigned m)
{
    if (n == 0 || m == 0 || n < m)
        return nullptr;
    if (m == 1)
        return static_cast<const char*>(memchr(haystack, needle[0], n));
    // The bound i + m <= n keeps memcmp from reading past the haystack.
    for (unsigned i = 0; i + m <= n; ++i) {
        if (haystack[i] == needle[0] && memcmp(haystack + i, needle, m) == 0)
            return haystack + i;
    }
    return nullptr;
}

Array<String> split(const char* bytes, int n, const char* separator, int m)
{
    Array<String> pieces;
    if (n <= 0)
        return pieces;
    int start = 0;
    // A separator at the end adds no empty piece, though leading and doubled ones do: "a,,b,"
    // split at "," gives "a", "" and "b".
    while (start < n) {
        const char* hit = m > 0 ? findBytes(bytes + start, static_cast<unsigned>(n - start), separator,
                                            static_cast<unsigned>(m))
                                : nullptr;
        if (!hit) {
            pieces.push_back(String(bytes + start, n - start));
            break;
        }
        int at = static_cast<int>(hit - bytes);
        pieces.push_back(String(bytes + start, at - start));
        start = at + m;
    }
    return pieces;
}

} // namespace core
