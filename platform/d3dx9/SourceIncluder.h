#pragma once

#include "platform/shaderhelper/SourceGuard.h"

#include <glslang/Public/ShaderLang.h>

namespace d3dx9 {

using shaderhelper::SourceGuard;

// TShader::Includer over the files the source guard opened: glslang reads the bytes the guard
// checked, and the guard closes them when the compile ends.
class SourceIncluder : public glslang::TShader::Includer
{
public:
    explicit SourceIncluder(SourceGuard& guard) : m_guard(guard) {}

    IncludeResult* includeLocal(const char* header, const char* includer, size_t) override
    {
        return serve(header, includer, false);
    }

    IncludeResult* includeSystem(const char* header, const char* includer, size_t) override
    {
        return serve(header, includer, true);
    }

    void releaseInclude(IncludeResult* result) override { delete result; }

private:
    IncludeResult* serve(const char* header, const char* includer, bool system)
    {
        const SourceGuard::File* file = m_guard.included(includer ? includer : "", header, system);
        return file ? new IncludeResult(header, file->data, file->size, nullptr) : nullptr;
    }

    SourceGuard& m_guard;
};

} // namespace d3dx9
