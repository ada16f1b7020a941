/*
 * Turns each message into bytes and back for the two ends of the socket. An encode function writes
 * a header of kind and length and then the fields through Writer; the matching decode takes the
 * payload alone, after readHeader has given its kind and length, and reads the fields in the same
 * order through Reader. The order is the whole format, as fields carry no tags, so both functions
 * of a pair must change together. Decoding refuses short payloads, leftover bytes and flags other
 * than 0 or 1.
 */
#include "platform/shaderhelper/CompilerProtocol.h"

#include "platform/ByteCodec.h"

namespace shaderhelper {
namespace protocol {

namespace {

// A message: its kind and length, then its payload.
class Writer
{
public:
    explicit Writer(Kind kind)
    {
        m_out.u32(kind);
        // Holds the place of the length so that the payload can be written straight behind it;
        // finish fills it in.
        m_out.u32(0); // the length, once known
    }

    void number(uint32_t value) { m_out.u32(value); }
    void text(std::string_view value) { m_out.string(value.data(), value.size()); }

    std::string finish()
    {
        // The length sits at offset 4, behind the kind, and leaves the header itself out. Moving
        // the bytes out empties the writer, so finish is called once, last.
        m_out.patchU32(4, uint32_t(m_out.size() - kHeaderBytes));
        return std::move(m_out.bytes());
    }

private:
    platform::ByteWriter<std::string> m_out;
};

class Reader
{
public:
    explicit Reader(std::string_view payload) : m_in(payload.data(), payload.size()) {}

    bool number(uint32_t& value) { return m_in.u32(value); }
    bool text(std::string& value) { return m_in.string(value); }
    // A count of items of at least `least` bytes each, checked against what remains.
    bool count(uint32_t& value, size_t least) { return m_in.count(value, least); }
    bool done() const { return m_in.done(); }

private:
    platform::ByteReader m_in;
};

} // namespace

void readHeader(const char* header, uint32_t& kind, uint32_t& length)
{
    // The results of number are not looked at, because the view spans the whole header, which the
    // caller must have read in full. Neither value is judged here: receive bounds the length, and
    // its callers check the kind.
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
    // done refuses bytes left over after the last field, so a payload with a longer layout does
    // not pass as this one.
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
    // The count goes before the pairs, because decode sizes its list from it.
    out.number(uint32_t(message.macros.size()));
    for (const auto& macro : message.macros) {
        out.text(macro.first);
        out.text(macro.second);
    }
    out.number(message.driverTrial);
    return out.finish();
}

bool decode(std::string_view payload, CompileMessage& message)
{
    Reader in(payload);
    uint32_t macros = 0;
    // A macro is two texts of at least 4 bytes each, hence 8. A claimed count of 1000 with 100
    // bytes left is refused before the resize can allocate for it. On a false return the message
    // may be partly filled.
    if (!in.text(message.sourceName) || !in.text(message.source) || !in.text(message.entry) ||
        !in.text(message.profile) || !in.number(message.flags) || !in.count(macros, 8))
        return false;
    message.macros.resize(macros);
    for (auto& macro : message.macros)
        if (!in.text(macro.first) || !in.text(macro.second))
            return false;
    return in.number(message.driverTrial) && message.driverTrial <= 1 && in.done();
}

std::string encode(const IncludeRequestMessage& message)
{
    Writer out(IncludeRequest);
    out.number(message.type);
    // The parent travels as unsigned: -1, the source, is sent as 4294967295 and cast back to -1 in
    // decode.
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
    // Only the lower limit can be checked here, so 4294967294, which becomes -2, is refused.
    // Whether the parent has been served is for exchange to decide.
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
    // An empty file that was found is valid; bytes for one that was not found are a contradiction
    // and are refused.
    return (message.found || message.bytes.empty()) && in.done();
}

std::string encode(const CheckGlslMessage& message)
{
    Writer out(CheckGlsl);
    out.text(message.source);
    out.number(message.fragment);
    out.number(message.uniformComponents);
    out.text(message.glslVersion);
    out.number(message.compatibility);
    // Two lists with the same layout, files first; decode walks them in the same order, and
    // swapping them on one side would mix them up without an error.
    for (const std::vector<std::string>* names : {&message.files, &message.extensions}) {
        out.number(uint32_t(names->size()));
        for (const std::string& name : *names)
            out.text(name);
    }
    return out.finish();
}

bool decode(std::string_view payload, CheckGlslMessage& message)
{
    Reader in(payload);
    if (!in.text(message.source) || !in.number(message.fragment) || message.fragment > 1 ||
        !in.number(message.uniformComponents) || !in.text(message.glslVersion) || !in.number(message.compatibility) ||
        message.compatibility > 1)
        return false;
    for (std::vector<std::string>* names : {&message.files, &message.extensions}) {
        uint32_t count = 0;
        // A name takes at least 4 bytes even when empty, which bounds the count by what remains
        // before the list is resized.
        if (!in.count(count, 4))
            return false;
        names->resize(count);
        for (std::string& name : *names)
            if (!in.text(name))
                return false;
    }
    return in.done();
}

std::string encode(const DrawGlslMessage& message)
{
    Writer out(DrawGlsl);
    out.text(message.source);
    out.number(message.fragment);
    return out.finish();
}

bool decode(std::string_view payload, DrawGlslMessage& message)
{
    Reader in(payload);
    // The fields are read left to right and reading stops at the first that fails, so fragment is
    // compared only after it has been read.
    return in.text(message.source) && in.number(message.fragment) && message.fragment <= 1 && in.done();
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
    // Whether code fits compiled is not judged here, as it depends on the request: checkGlsl wants
    // a text exactly when the stage passed, drawGlsl wants none.
    return in.done();
}

} // namespace protocol
} // namespace shaderhelper
