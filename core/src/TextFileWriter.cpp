/*
 * Writes values as plain text to a file created through FileSystem. The typed methods turn a value
 * into a String for writeText and add no separator, so 1 followed by 2 comes out as "12" unless
 * the caller writes whitespace between them.
 */
#include "core/src/TextFileWriter"

namespace core {

TextFileWriter::TextFileWriter(const char* path) : m_file(FileSystem::createFile(path)) {}

int TextFileWriter::getPosition()
{
    return m_file->getPosition();
}

void TextFileWriter::seek(int position)
{
    m_file->seek(position);
}

const char* TextFileWriter::getFilename()
{
    return m_file->getName();
}

void TextFileWriter::write(const void* src, int n)
{
    m_file->write(src, n);
}

void TextFileWriter::writeText(const String& text)
{
    m_file->write(text.c_str(), text.length());
}

void TextFileWriter::writeUInt16(uint16_t value)
{
    writeUInt32(value);
}

void TextFileWriter::writeUInt32(uint32_t value)
{
    writeText(String::format("%d", static_cast<int>(value)));
}

void TextFileWriter::writeFloat(float value)
{
    // The format keeps six decimals, so 1.5 is written as "1.500000".
    writeText(String::format("%f", static_cast<double>(value)));
}

void TextFileWriter::writeDouble(double value)
{
    writeText(String::format("%f", value));
}

void TextFileWriter::writeBool(bool value)
{
    writeText(value ? "true" : "false");
}

void TextFileWriter::writeString(const String& value)
{
    writeText(value);
}

void TextFileWriter::close()
{
    m_file->close();
}

} // namespace core
