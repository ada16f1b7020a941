// A wrapper device (d3d::Device over the real module, strict mode with padded pitches) for the
// back end's resource tests, with the current directory moved into a temporary folder that holds
// a copy of data/shaders/d3d9 under "shaders/d3d9", so compile caches land there and every
// compile is counted. Needs DELVHOLD_D3D9_MODULE and DELVHOLD_DATA_DIR.
#pragma once

#include "core/src/FileSystem"
#include "d3d/Device.h"
#include "d3d/Direct3D.h"
#include "d3d/ShaderCompiler.h"
#include "support/TempDir.h"
#include "support/d3d/WrapperD3D9Test.h"
#include "support/d3d9/D3D9Test.h"

#include <filesystem>
#include <memory>
#include <string>

namespace testing_support {

// The shader layer's compiles since this count was made or last reset.
class CompileCount
{
public:
    int operator()() const { return d3d::shaderCompileCount() - m_base; }
    void reset() { m_base = d3d::shaderCompileCount(); }

private:
    int m_base = d3d::shaderCompileCount();
};

class WrapperDeviceTest : public WrapperD3D9Test
{
protected:
    void SetUp() override
    {
        D3D9Test::SetUp();
        if (HasFatalFailure())
            return;
        d3d::Direct3D::Options options;
        options.library = DELVHOLD_D3D9_MODULE;
        openWrapper(options);

        namespace fs = std::filesystem;
        fs::create_directories(folder.file("shaders/d3d9"));
        for (const auto& entry : fs::directory_iterator(std::string(DELVHOLD_DATA_DIR) + "/shaders/d3d9"))
            if (entry.path().extension() == ".hlsl")
                fs::copy_file(entry.path(), fs::path(folder.file("shaders/d3d9")) / entry.path().filename());
        previousDirectory = fs::current_path().string();
        fs::current_path(folder.path());
        compiles.reset();
    }
    void TearDown() override
    {
        if (!previousDirectory.empty())
            std::filesystem::current_path(previousDirectory);
        closeWrapper();
        D3D9Test::TearDown();
    }

    // Ends the device and the module as a renderer's end does; resources made before outlive it
    // (the layer reports them).
    void endDevice()
    {
        ExpectD3D9Violation outlived("live objects");
        closeWrapper();
        checkD3D9Reports(control());
    }

    TempDir folder;
    CompileCount compiles;
    std::string previousDirectory;
};

} // namespace testing_support
