/*
 * Turns the compile, result and ready messages into flat bytes and back. Writer appends fields to
 * one growing string and patches in the payload length at the end; Reader consumes a view from the
 * front and reports failure once a field does not fit. Fields carry no tags, so each decode must
 * read in exactly the order its encode writes, and a change to one side needs the same change to
 * the other. The decoders take the payload alone, the header having been split off and read by
 * readHeader.
 */
#include "platform/d3dx9/CompilerProtocol.h"

namespace d3dx9 {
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
        // Least significant byte first whatever the machine's own order: 258 goes out as 02 01 00
        // 00.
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
        // The length leaves out the header itself: encodeReady's message is 12 bytes and says 4.
        // The string is then moved out, so a Writer is spent after this call.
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
        // The cast to unsigned char stops a byte of 0x80 or more from being sign-extended over the
        // higher bits.
        for (int i = 0; i < 4; ++i)
            value |= uint32_t(static_cast<unsigned char>(m_rest[size_t(i)])) << (8 * i);
        m_rest.remove_prefix(4);
        return true;
    }

    bool text(std::string& value)
    {
        uint32_t length = 0;
        // The length is compared with what is left before any byte is copied, so a false length
        // can't read past the payload.
        if (!number(length) || length > m_rest.size())
            return false;
        value.assign(m_rest.data(), length);
        m_rest.remove_prefix(length);
        return true;
    }

    // A count of items of at least `least` bytes each, checked against what remains.
    bool count(uint32_t& value, size_t least)
    {
        // Divides the remainder instead of multiplying the count, which could overflow. With 80
        // bytes left and least 8, at most 10 items pass, which bounds the caller's resize by the
        // payload's size.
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

std::string encode(const CompileMessage& message)
{
    Writer out(Compile);
    out.text(message.sourceName);
    out.text(message.source);
    out.text(message.entry);
    out.text(message.profile);
    out.number(message.flags);
    out.number(uint32_t(message.fault));
    out.number(uint32_t(message.macros.size()));
    for (const auto& macro : message.macros) {
        out.text(macro.first);
        out.text(macro.second);
    }
    out.number(uint32_t(message.includes.size()));
    for (const Included& file : message.includes) {
        out.number(file.type);
        out.number(uint32_t(file.parent));
        out.text(file.name);
        out.text(file.bytes);
    }
    return out.finish();
}

bool decode(std::string_view payload, CompileMessage& message)
{
    Reader in(payload);
    uint32_t fault = 0, macros = 0, includes = 0;
    // A macro takes at least 8 bytes, its two length prefixes. On false the message may be left
    // partly filled.
    if (!in.text(message.sourceName) || !in.text(message.source) || !in.text(message.entry) ||
        !in.text(message.profile) || !in.number(message.flags) || !in.number(fault) || fault > uint32_t(Fault::Work) ||
        !in.count(macros, 8))
        return false;
    message.fault = Fault(fault);
    message.macros.resize(macros);
    for (auto& macro : message.macros)
        if (!in.text(macro.first) || !in.text(macro.second))
            return false;
    // 16 is the smallest include: type, parent and two empty strings' lengths.
    if (!in.count(includes, 16))
        return false;
    message.includes.resize(includes);
    for (size_t i = 0; i < message.includes.size(); ++i) {
        Included& file = message.includes[i];
        uint32_t parent = 0;
        if (!in.number(file.type) || !in.number(parent) || !in.text(file.name) || !in.text(file.bytes))
            return false;
        file.parent = int32_t(parent);
        // -1 travels as 0xFFFFFFFF and returns by the cast. A parent must come earlier in the
        // list, so the first include can only have -1 and the chain of parents can't loop.
        if (file.parent < -1 || file.parent >= int32_t(i))
            return false;
    }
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

std::string encodeReady()
{
    Writer out(Ready);
    out.number(kVersion);
    return out.finish();
}

bool decodeReady(std::string_view payload, uint32_t& version)
{
    Reader in(payload);
    return in.number(version) && in.done();
}

} // namespace protocol
} // namespace d3dx9
