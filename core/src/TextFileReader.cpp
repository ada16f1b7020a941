/*
 * Reads whitespace-separated values and whole lines from a file opened through FileSystem. The
 * numeric, bool and string readers take one token each from readToken, which pulls single bytes
 * through readByte; the array readers repeat them through readEach. They share the file's
 * position, so calls must follow the order of the text.
 */
#include "core/src/TextFileReader"

#include "core/src/NumberParsing"

#include <cstring>

namespace core {

namespace {

bool isSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

TextFileReader::TextFileReader(const char* path) : m_file(FileSystem::openFile(path)) {}

int TextFileReader::availableBytes()
{
    return m_file->getRemaining();
}

void TextFileReader::read(void* dst, int n)
{
    m_file->read(dst, n);
}

void TextFileReader::skip(int n)
{
    m_file->skip(n);
}

int TextFileReader::getPosition()
{
    return m_file->getPosition();
}

void TextFileReader::seek(int position)
{
    m_file->seek(position);
}

const char* TextFileReader::getFilename()
{
    return m_file->getName();
}

bool TextFileReader::readByte(char& c)
{
    // Checked first, so that the end of the file comes back as false instead of a failing read.
    if (availableBytes() <= 0)
        return false;
    m_file->read(&c, 1);
    return true;
}

String TextFileReader::readToken()
{
    char c = 0;
    bool more = readByte(c);
    while (more && isSpace(c))
        more = readByte(c);
    String token;
    // The whitespace byte that ends a token is consumed with it. For "10\nabc\n", readToken gives
    // "10" and a following readLine gives "abc".
    while (more && !isSpace(c)) {
        token.append(&c, 1);
        more = readByte(c);
    }
    return token;
}

void TextFileReader::readUInt16(uint16_t& value)
{
    String token = readToken();
    value = static_cast<uint16_t>(parseInteger(token.c_str(), token.length()));
}

void TextFileReader::readUInt32(uint32_t& value)
{
    String token = readToken();
    value = static_cast<uint32_t>(parseInteger(token.c_str(), token.length()));
}

void TextFileReader::readFloat(float& value)
{
    double d;
    readDouble(d);
    value = static_cast<float>(d);
}

void TextFileReader::readDouble(double& value)
{
    String token = readToken();
    value = parseDouble(token.c_str(), token.length());
}

void TextFileReader::readBool(bool& value)
{
    String token = readToken();
    // Other tokens, including the empty one at the end of the file, read as false.
    value = token == "true" || token == "1";
}

void TextFileReader::readString(String& value)
{
    value = readToken();
}

template <typename T>
void TextFileReader::readEach(void (TextFileReader::*readOne)(T&), T* values, int n)
{
    checkCount(n);
    for (int i = 0; i < n; ++i)
        (this->*readOne)(values[i]);
}

void TextFileReader::readUInt16s(uint16_t* values, int n)
{
    readEach(&TextFileReader::readUInt16, values, n);
}

void TextFileReader::readUInt32s(uint32_t* values, int n)
{
    readEach(&TextFileReader::readUInt32, values, n);
}

void TextFileReader::readFloats(float* values, int n)
{
    readEach(&TextFileReader::readFloat, values, n);
}

void TextFileReader::readDoubles(double* values, int n)
{
    readEach(&TextFileReader::readDouble, values, n);
}

void TextFileReader::readBools(bool* values, int n)
{
    readEach(&TextFileReader::readBool, values, n);
}

void TextFileReader::readLine(String& value)
{
    String line;
    char c;
    // The newline or zero byte that ends the line is consumed but not stored; a carriage return
    // stays in the line. A blank line and the end of the file both give an empty value.
    while (readByte(c) && c != '\n' && c != 0)
        line.append(&c, 1);
    value = line;
}

} // namespace core
