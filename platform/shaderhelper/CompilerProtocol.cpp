#include "platform/shaderhelper/CompilerProtocol.h"

namespace shaderhelper {
namespace protocol {

namespace {

class Writer
{
public:
    explicit Writer(Kind kind)
    {
        number(kind);
        number(0); // the length, once known
    }

    void number(uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            m_bytes.push_back(char((value >> (8 * i)) & 0xFF));
    }

    void text(std::string_view value)
    {
        number(uint32_t(value.size()));
        m_bytes.append(value.data(), value.size());
    }

    std::string finish()
    {
        const uint32_t length = uint32_t(m_bytes.size() - kHeaderBytes);
        for (int i = 0; i < 4; ++i)
            m_bytes[4 + i] = char((length >> (8 * i)) & 0xFF);
        return std::move(m_bytes);
    }

private:
    std::string m_bytes;
};

class Reader
{
public:
    explicit Reader(std::string_view payload) : m_rest(payload) {}

    bool number(uint32_t& value)
    {
        if (m_rest.size() < 4)
            return false;
        value = 0;
        for (int i = 0; i < 4; ++i)
            value |= uint32_t(static_cast<unsigned char>(m_rest[size_t(i)])) << (8 * i);
        m_rest.remove_prefix(4);
        return true;
    }

    bool text(std::string& value)
    {
        uint32_t length = 0;
        if (!number(length) || length > m_rest.size())
            return false;
        value.assign(m_rest.data(), length);
        m_rest.remove_prefix(length);
        return true;
    }

    // A count of items of at least `least` bytes each, checked against what remains.
    bool count(uint32_t& value, size_t least)
    {
        return number(value) && value <= m_rest.size() / least;
    }

    bool done() const { return m_rest.empty(); }

private:
    std::string_view m_rest;
};

} // namespace

void readHeader(const char* header, uint32_t& kind, uint32_t& length)
{
    Reader reader(std::string_view(header, kHeaderBytes));
    reader.number(kind);
    reader.number(length);
}

std::string encode(const ReadyMessage& message)
{
    Writer out(Ready);
    out.number(message.version);
    out.text(message.identity);
    return out.finish();
}

bool decode(std::string_view payload, ReadyMessage& message)
{
    Reader in(payload);
    return in.number(message.version) && in.text(message.identity) && in.done();
}

std::string encode(const CompileMessage& message)
{
    Writer out(Compile);
    out.text(message.sourceName);
    out.text(message.source);
    out.text(message.entry);
    out.text(message.profile);
    out.number(message.flags);
    out.number(uint32_t(message.macros.size()));
    for (const auto& macro : message.macros) {
        out.text(macro.first);
        out.text(macro.second);
    }
    return out.finish();
}

bool decode(std::string_view payload, CompileMessage& message)
{
    Reader in(payload);
    uint32_t macros = 0;
    if (!in.text(message.sourceName) || !in.text(message.source) || !in.text(message.entry) ||
        !in.text(message.profile) || !in.number(message.flags) || !in.count(macros, 8))
        return false;
    message.macros.resize(macros);
    for (auto& macro : message.macros)
        if (!in.text(macro.first) || !in.text(macro.second))
            return false;
    return in.done();
}

std::string encode(const IncludeRequestMessage& message)
{
    Writer out(IncludeRequest);
    out.number(message.type);
    out.number(uint32_t(message.parent));
    out.text(message.name);
    return out.finish();
}

bool decode(std::string_view payload, IncludeRequestMessage& message)
{
    Reader in(payload);
    uint32_t parent = 0;
    if (!in.number(message.type) || message.type > 1 || !in.number(parent) || !in.text(message.name))
        return false;
    message.parent = int32_t(parent);
    return message.parent >= -1 && in.done();
}

std::string encode(const IncludeAnswerMessage& message)
{
    Writer out(IncludeAnswer);
    out.number(message.found ? 1 : 0);
    out.text(message.bytes);
    return out.finish();
}

bool decode(std::string_view payload, IncludeAnswerMessage& message)
{
    Reader in(payload);
    uint32_t found = 0;
    if (!in.number(found) || found > 1 || !in.text(message.bytes))
        return false;
    message.found = found == 1;
    return (message.found || message.bytes.empty()) && in.done();
}

std::string encode(const CheckGlslMessage& message)
{
    Writer out(CheckGlsl);
    out.text(message.source);
    out.number(message.fragment);
    out.number(message.uniformComponents);
    out.number(uint32_t(message.files.size()));
    for (const std::string& file : message.files)
        out.text(file);
    return out.finish();
}

bool decode(std::string_view payload, CheckGlslMessage& message)
{
    Reader in(payload);
    uint32_t files = 0;
    if (!in.text(message.source) || !in.number(message.fragment) || message.fragment > 1 ||
        !in.number(message.uniformComponents) || !in.count(files, 4))
        return false;
    message.files.resize(files);
    for (std::string& file : message.files)
        if (!in.text(file))
            return false;
    return in.done();
}

std::string encode(const ResultMessage& message)
{
    Writer out(Result);
    out.number(message.compiled ? 1 : 0);
    out.text(message.messages);
    out.text(message.code);
    return out.finish();
}

bool decode(std::string_view payload, ResultMessage& message)
{
    Reader in(payload);
    uint32_t compiled = 0;
    if (!in.number(compiled) || compiled > 1 || !in.text(message.messages) || !in.text(message.code))
        return false;
    message.compiled = compiled == 1;
    return in.done();
}

} // namespace protocol
} // namespace shaderhelper
