#include "engine/gl/ShaderVerdictGL.h"

#include "core/src/ContentDigest"
#include "core/src/DerivedFile"
#include "core/src/DerivedRecord"
#include "core/src/Exception"
#include "core/src/FileSystem"

#include <sodium.h>

#include <string>
#include <vector>

namespace engine {

namespace {

const char kPassed[] = "passed";
// A verdict is its record and a digest: far less than this.
constexpr int64_t kMaxVerdictBytes = 64 << 10;

int g_checks = 0;

core::DerivedInput input(const core::String& name, uint64_t digest)
{
    core::DerivedInput in;
    in.name = name;
    in.digest = digest;
    return in;
}

// The record a verdict on the text holds: the stage's type and limits, then the source (in its
// normal form: two spellings of one source are one verdict) by the text's digest, under the
// checker's identity.
core::DerivedRecord recordOf(const char* path, const core::String& text, GLenum type, const GlslStageLimits& limits)
{
    const core::String stage = core::String::format("%s\n%d", type == GL_FRAGMENT_SHADER ? "fragment" : "vertex",
                                                    limits.uniformComponents);
    core::DerivedRecord record;
    record.inputs.push_back(input(stage, core::digestContent(stage.c_str(), size_t(stage.length()))));
    record.inputs.push_back(
        input(core::derivedSourceName(path), core::digestContent(text.c_str(), size_t(text.length()))));
    record.key = core::derivedKey(core::String::format("glsl verdict, %s", glslCheckerIdentity()).c_str(), record.inputs);
    return record;
}

// "passed", then the SHA-256 of the text: the 64-bit digests of the record tell texts apart for
// a cache, but the driver compiles the text itself, so a verdict names it beyond collision.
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

bool checkGlslStageOnce(const char* path, const char* const* defines, const core::String& text, GLenum type,
                        const core::Array<core::String>& files, const GlslStageLimits& limits, core::String& message)
{
    const core::String name = glslVerdictName(path, type, defines);
    const core::DerivedRecord current = recordOf(path, text, type, limits);
    const std::vector<uint8_t> body = bodyOf(text);
    core::ProvenFile kept;
    if (!name.isEmpty() && kept.read(name.c_str(), kMaxVerdictBytes) && kept.holds(current, body.data(), body.size()))
        return true;
    ++g_checks;
    if (!checkGlslStage(path, text, type, files, limits, message))
        return false;
    if (!name.isEmpty())
        core::writeProvenFile(name.c_str(), current, body.data(), body.size(), "shader verdict");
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
