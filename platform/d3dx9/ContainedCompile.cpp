/*
 * Runs HLSL compiles through the shader helper, with both ends of the exchange here. On the
 * calling side compileShaderContained prepares a request, and compileContained copies it into a
 * message, hands it to the process and turns the reply into buffers and a constant table. On the
 * other side compileJob rebuilds a request from such a message, compiles it, optionally has the
 * resulting GLSL drawn, and packs the code as a blob. Failures travel as text and come out as
 * E_FAIL.
 */
#include "platform/d3dx9/ContainedCompile.h"

#include "platform/d3d9/StageSource.h"
#include "platform/shaderhelper/DriverTrial.h"

#include <vector>

namespace d3dx9 {

namespace {

namespace protocol = shaderhelper::protocol;

HResult failure(const std::string& text, Buffer** errorMessages)
{
    if (errorMessages)
        textBuffer(text, errorMessages);
    return d3d9::E_FAIL;
}

// Handed to process.compile along with the message. It makes the same parse that compileContained
// later makes of the returned code to build its outputs.
bool wellFormedBlob(const std::string& code)
{
    d3d9::ShaderBlob blob;
    return !d3d9::failed(d3d9::readShaderBlob(code.data(), code.size(), blob));
}

} // namespace

HResult compileContained(shaderhelper::CompilerProcess& process, const CompileRequest& request, Buffer** shader,
                         Buffer** errorMessages, ConstantTable** constantTable,
                         shaderhelper::CompilerProcess::Progress progress)
{
    // Outputs are cleared before the arguments are checked, so no early return leaves a stale
    // pointer with the caller.
    if (shader)
        *shader = nullptr;
    if (errorMessages)
        *errorMessages = nullptr;
    if (constantTable)
        *constantTable = nullptr;
    if (!request.source || !request.profile || !shader)
        return d3d9::D3DERR_INVALIDCALL;

    protocol::CompileMessage message;
    message.sourceName = request.sourceName ? request.sourceName : "memory";
    message.source.assign(request.source, request.length);
    message.entry = request.entry ? request.entry : "main";
    message.profile = request.profile->name;
    message.flags = request.flags;
    message.driverTrial = request.driverTrial ? 1 : 0;
    // The macro list ends at a null name; a null definition is sent as an empty string.
    for (const Macro* macro = request.macros; macro && macro->name; ++macro)
        message.macros.emplace_back(macro->name, macro->definition ? macro->definition : "");

    protocol::ResultMessage result;
    std::string failed;
    // False means there is no result to look at, only the text in failed. A source that doesn't
    // compile is a true return with result.compiled false.
    if (!process.compile(message, request.include, progress, wellFormedBlob, result, failed))
        return failure(failed, errorMessages);
    // Comes before the test of compiled, so the warnings of a successful compile reach the caller
    // too.
    if (errorMessages && !result.messages.empty())
        textBuffer(result.messages, errorMessages);
    if (!result.compiled)
        return d3d9::E_FAIL;
    d3d9::ShaderBlob blob;
    d3d9::readShaderBlob(result.code.data(), result.code.size(), blob);
    return compiledOutputs(blob, result.code.data(), result.code.size(), shader, constantTable);
}

HResult compileShaderContained(const char* source, uint32_t sourceLength, const Macro* defines, Include* include,
                               const char* functionName, const char* profile, uint32_t flags, Buffer** shader,
                               Buffer** errorMessages, ConstantTable** constantTable, const char* sourceName,
                               shaderhelper::CompilerProcess::Progress progress, bool driverTrial)
{
    CompileRequest request;
    // A request refused here returns its own code, and the helper is not involved.
    HResult hr = prepareCompile(source, sourceLength, defines, include, functionName, profile, flags, sourceName,
                                shader, errorMessages, constantTable, request);
    if (d3d9::failed(hr))
        return hr;
    request.driverTrial = driverTrial;
    return compileContained(shaderhelper::CompilerProcess::shared(), request, shader, errorMessages, constantTable,
                            progress);
}

protocol::ResultMessage compileJob(const protocol::CompileMessage& message, Include& include)
{
    // The macros and the request only borrow pointers into message and this vector, so both must
    // stay alive and unchanged until compileHlsl returns.
    std::vector<Macro> macros;
    for (const auto& macro : message.macros)
        macros.push_back({macro.first.c_str(), macro.second.c_str()});
    // The null name ends the list, as in the loop that filled the message.
    macros.push_back({nullptr, nullptr});
    CompileRequest request;
    request.source = message.source.data();
    request.length = message.source.size();
    request.macros = macros.data();
    request.include = &include;
    request.entry = message.entry.c_str();
    request.profile = findShaderProfile(message.profile.c_str());
    request.flags = message.flags;
    request.sourceName = message.sourceName.c_str();
    d3d9::ShaderBlob blob;
    protocol::ResultMessage result;
    result.compiled = compileHlsl(request, blob, result.messages);
    // The layer's GLSL of the code is built by the driver here before the game's driver sees it.
    std::string built;
    // The draw is tried only for code that compiled and only when asked for. A failure becomes a
    // compile error after any warnings, such as "a.hlsl: the GLSL of this ps_3_0 shader: " and the
    // text from drawGlsl.
    if (result.compiled && message.driverTrial &&
        !shaderhelper::drawGlsl(d3d9::shaderStageSource(blob), blob.stage == d3d9::ShaderStage::Pixel, built)) {
        result.compiled = false;
        result.messages += message.sourceName + ": the GLSL of this " + message.profile + " shader: " + built;
    }
    // Tested again because the draw may have cleared it; a failed result carries messages and
    // empty code.
    if (result.compiled) {
        const std::vector<uint8_t> code = d3d9::writeShaderBlob(blob);
        result.code.assign(code.begin(), code.end());
    }
    return result;
}

} // namespace d3dx9
