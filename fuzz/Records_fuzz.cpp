// The binary records read through the field codec (platform/ByteCodec.h): the compiled-shader
// format, each message of the shader helper's protocol, the derived record and the proven record
// (its proof repaired under a fixed secret, so that mutations reach the fields). The first byte
// picks the reader, the rest is its input. Whatever a reader accepts writes back to the very
// bytes it read: nothing is read past them, and nothing of them is left unread.
#include "core/src/DerivedRecord"
#include "platform/d3d9/ShaderBlob.h"
#include "platform/shaderhelper/CompilerProtocol.h"

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace protocol = shaderhelper::protocol;

void expectSame(const void* written, size_t writtenBytes, const void* read, size_t readBytes)
{
    if (writtenBytes != readBytes || (readBytes > 0 && memcmp(written, read, readBytes) != 0))
        std::abort();
}

template <class Message>
void message(protocol::Kind kind, const uint8_t* data, size_t size)
{
    Message decoded;
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    if (!protocol::decode(payload, decoded))
        return;
    const std::string whole = protocol::encode(decoded);
    uint32_t writtenKind = 0;
    uint32_t length = 0;
    protocol::readHeader(whole.data(), writtenKind, length);
    if (writtenKind != kind || length != size)
        std::abort();
    expectSame(whole.data() + protocol::kHeaderBytes, whole.size() - protocol::kHeaderBytes, data, size);
}

void blob(const uint8_t* data, size_t size)
{
    d3d9::ShaderBlob read;
    if (d3d9::failed(d3d9::readShaderBlob(data, size, read)))
        return;
    const std::vector<uint8_t> written = d3d9::writeShaderBlob(read);
    expectSame(written.data(), written.size(), data, size);
}

void derived(const uint8_t* data, size_t size)
{
    core::DerivedRecord record;
    const uint8_t* body = nullptr;
    size_t bodyBytes = 0;
    if (!core::readDerivedRecord(data, size, record, &body, &bodyBytes))
        return;
    if (bodyBytes > 0 && (body < data || body + bodyBytes > data + size))
        std::abort();
    const core::Array<uint8_t> written = core::writeDerivedRecord(record, body, bodyBytes);
    expectSame(written.data(), size_t(written.size()), data, size);
}

const core::Secret& fixedSecret()
{
    static const core::Secret secret = [] {
        core::Secret s;
        for (size_t i = 0; i < sizeof(s.bytes); ++i)
            s.bytes[i] = uint8_t(3 * i + 1);
        s.usable = true;
        return s;
    }();
    return secret;
}

void proven(const uint8_t* data, size_t size)
{
    static const int ready = sodium_init();
    (void)ready;
    const core::Secret& secret = fixedSecret();
    std::vector<uint8_t> sealed(data, data + size);
    sealed.resize(size + crypto_auth_hmacsha256_BYTES);
    crypto_auth_hmacsha256(sealed.data() + size, data, size, secret.bytes);
    core::DerivedRecord record;
    const uint8_t* body = nullptr;
    size_t bodyBytes = 0;
    if (!core::readProvenRecord(sealed.data(), sealed.size(), record, &body, &bodyBytes, secret))
        return;
    const core::Array<uint8_t> written = core::writeProvenRecord(record, body, bodyBytes, secret);
    expectSame(written.data(), size_t(written.size()), sealed.data(), sealed.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The rest in a block of its own size, so that a read past it is one past a heap block.
    const std::vector<uint8_t> rest(data + 1, data + size);
    const uint8_t* in = rest.empty() ? nullptr : rest.data();
    const size_t n = rest.size();
    switch (data[0] % 10) {
    case 0: blob(in, n); break;
    case 1: message<protocol::ReadyMessage>(protocol::Ready, in, n); break;
    case 2: message<protocol::CompileMessage>(protocol::Compile, in, n); break;
    case 3: message<protocol::ResultMessage>(protocol::Result, in, n); break;
    case 4: message<protocol::IncludeRequestMessage>(protocol::IncludeRequest, in, n); break;
    case 5: message<protocol::IncludeAnswerMessage>(protocol::IncludeAnswer, in, n); break;
    case 6: message<protocol::CheckGlslMessage>(protocol::CheckGlsl, in, n); break;
    case 7: derived(in, n); break;
    case 8: proven(in, n); break;
    case 9: message<protocol::DrawGlslMessage>(protocol::DrawGlsl, in, n); break;
    }
    return 0;
}
