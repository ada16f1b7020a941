// Small fakes of the Direct3D 9 layer's interfaces for the wrapper's cases that need no GPU:
// they record what the wrapper asks, answer with scripted results and count live objects.
#pragma once

#include "d3d/Direct3D.h"
#include "platform/d3d9/D3D9.h"

#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// What every fake shares: the call log, the live-object count and the scripted answers.
struct FakeWorld
{
    std::vector<std::string> log;
    int live = 0;

    // Direct3D object.
    std::vector<d3d9::DisplayMode9> modes;
    std::set<uint32_t> failingModes;
    std::set<uint32_t> refusedFormats; // CheckDeviceFormat answers NOTAVAILABLE
    d3d9::Caps9 caps;
    d3d9::HResult getDeviceCapsResult = d3d9::D3D_OK;
    d3d9::HResult createDeviceResult = d3d9::D3D_OK;
    uint32_t behaviourFlags = 0;
    d3d9::PresentParameters9 parameters;

    // Device.
    std::deque<d3d9::HResult> cooperativeLevels; // D3D_OK once empty
    std::deque<d3d9::HResult> resets;            // D3D_OK once empty
    std::deque<d3d9::HResult> presents;          // D3D_OK once empty
    std::set<uint32_t> failingFormats;           // resource creation answers INVALIDCALL
    d3d9::HResult setRenderTargetResult = d3d9::D3D_OK;
    bool failVertexBuffers = false;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> samplerStates;
    std::vector<d3d9::VertexElement9> declaration;
    struct LockCall
    {
        uint32_t offset, size, flags;
    };
    std::vector<LockCall> bufferLocks;
    struct ConstantUpload
    {
        bool pixel;
        uint32_t start;
        std::vector<float> values;
    };
    std::vector<ConstantUpload> constantUploads;
    d3d9::HResult createShaderResult = d3d9::D3D_OK;
    std::string refusedBody; // code whose body holds this text is refused, as the layer refuses bad GLSL
    std::vector<std::string> shaderBodies; // the body of every well-formed code handed to CreateShader

    void add(const std::string& entry) { log.push_back(entry); }
    int countOf(const std::string& prefix) const;
};

// A Direct3D object over the world; its device and resources share the world.
d3d9::Direct3D9* makeFakeDirect3D(FakeWorld& world);

// Loader options whose module is the fake over that world (one world at a time).
d3d::Direct3D::Options fakeLoaderOptions(FakeWorld& world);

} // namespace testing_support
