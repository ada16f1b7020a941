#include "engine/gl/ShaderVerdictGL.h"

#include "core/src/ContentDigest"
#include "core/src/DerivedFile"
#include "core/src/DerivedRecord"
#include "core/src/Exception"
#include "core/src/FileSystem"

#include <sodium.h>

#include <cstring>
#include <string>
#include <vector>

namespace engine {

namespace {

const char kPassed[] = "passed";
// A verdict is its record, a digest and the text the driver compiles, which is no longer than
// the stage's expanded text.
constexpr int64_t kMaxVerdictBytes = int64_t(kMaxStageBytes) + (64 << 10);

int g_checks = 0;

core::DerivedInput input(const core::String& name, uint64_t digest)
{
    core::DerivedInput in;
    in.name = name;
    in.digest = digest;
    return in;
}

// The record a verdict on the text holds: the stage's type, the context's limits and language
// (its extensions by their digest), then the source (in its normal form: two spellings of one
// source are one verdict) by the text's digest, under the checker's identity.
core::DerivedRecord recordOf(const char* path, const core::String& text, GLenum type, const GlslStageLimits& limits)
{
    const core::String stage = core::String::format("%s\n%d\nGLSL %s %s",
                                                    type == GL_FRAGMENT_SHADER ? "fragment" : "vertex",
                                                    limits.uniformComponents, limits.glslVersion.c_str(),
                                                    limits.compatibility ? "compatibility" : "core");
    core::String language = stage;
    for (const core::String& extension : limits.extensions) {
        language.append("\n");
        language.append(extension);
    }
    core::DerivedRecord record;
    record.inputs.push_back(input(stage, core::digestContent(language.c_str(), size_t(language.length()))));
    record.inputs.push_back(
        input(core::derivedSourceName(path), core::digestContent(text.c_str(), size_t(text.length()))));
    record.key = core::derivedKey(core::String::format("glsl verdict, %s", glslCheckerIdentity()).c_str(), record.inputs);
    return record;
}

// "passed", then the SHA-256 of the text: the 64-bit digests of the record tell texts apart for
// a cache, but the driver compiles what the check made of the text, so a verdict names it beyond
// collision. The text the driver compiles follows in the verdict.
std::vector<uint8_t> bodyOf(const core::String& text)
{
    std::vector<uint8_t> body(kPassed, kPassed + sizeof(kPassed) - 1);
    static const int ready = sodium_init();
    (void)ready;
    uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.c_str()), size_t(text.length()));
    body.insert(body.end(), digest, digest + sizeof(digest));
    return body;
}

} // namespace

core::String glslVerdictName(const char* path, GLenum type, const char* const* defines)
{
    core::String suffix(type == GL_FRAGMENT_SHADER ? "_fragment" : "_vertex");
    for (const char* const* define = defines; define && *define; ++define) {
        core::String part(*define);
        part.toLower();
        suffix.append("_");
        suffix.append(part);
    }
    suffix.append(".glsl_verdict");
    return core::derivedFileName(path, suffix.c_str());
}

namespace {

// The verdict kept under name for the record and text, with the text it passed for the driver.
bool keptVerdict(const core::String& name, const core::DerivedRecord& current, const std::vector<uint8_t>& body,
                 core::String& driverText)
{
    core::ProvenFile kept;
    if (name.isEmpty() || !kept.read(name.c_str(), kMaxVerdictBytes) || !kept.holds(current) ||
        kept.bodyBytes() <= body.size() || memcmp(kept.body(), body.data(), body.size()) != 0)
        return false;
    driverText =
        core::String(reinterpret_cast<const char*>(kept.body() + body.size()), int(kept.bodyBytes() - body.size()));
    return true;
}

void keepVerdict(const core::String& name, const core::DerivedRecord& current, std::vector<uint8_t> body,
                 const core::String& driverText)
{
    if (name.isEmpty())
        return;
    body.insert(body.end(), driverText.c_str(), driverText.c_str() + driverText.length());
    core::writeProvenFile(name.c_str(), current, body.data(), body.size(), "shader verdict");
}

} // namespace

bool checkGlslStageOnce(const char* path, const char* const* defines, const core::String& text, GLenum type,
                        const core::Array<core::String>& files, const GlslStageLimits& limits, core::String& driverText,
                        core::String& message)
{
    const core::String name = glslVerdictName(path, type, defines);
    const core::DerivedRecord current = recordOf(path, text, type, limits);
    const std::vector<uint8_t> body = bodyOf(text);
    if (keptVerdict(name, current, body, driverText))
        return true;
    ++g_checks;
    if (!checkGlslStage(path, text, type, files, limits, driverText, message))
        return false;
    keepVerdict(name, current, body, driverText);
    return true;
}

GlslStageCheck::GlslStageCheck(const char* path, const char* const* defines, const core::String& text, GLenum type,
                               const core::Array<core::String>& files, const GlslStageLimits& limits)
    : m_name(glslVerdictName(path, type, defines)),
      m_record(recordOf(path, text, type, limits)),
      m_body(bodyOf(text))
{
    m_kept = keptVerdict(m_name, m_record, m_body, m_keptText);
    if (m_kept)
        return;
    ++g_checks;
    m_aside.reset(new GlslStageAside(path, text, type, files, limits));
}

GlslStageCheck::~GlslStageCheck() = default;

bool GlslStageCheck::finish(core::String& driverText, core::String& message)
{
    if (m_kept) {
        driverText = m_keptText;
        return true;
    }
    if (!m_aside->wait(driverText, message))
        return false;
    keepVerdict(m_name, m_record, m_body, driverText);
    return true;
}

bool keptGlslVerdict(const char* path, GLenum type, const char* const* defines)
{
    const core::String name = glslVerdictName(path, type, defines);
    core::ProvenFile kept;
    return !name.isEmpty() && kept.read(name.c_str(), kMaxVerdictBytes);
}

int glslStageCheckCount()
{
    return g_checks;
}

} // namespace engine
