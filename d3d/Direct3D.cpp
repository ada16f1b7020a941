#include "d3d/Direct3D.h"

#include "core/src/Exception"
#include "platform/d3d9/D3D9.h"
#include "platform/shaderhelper/CompilerPool.h"
#include "platform/shaderhelper/CompilerProcess.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace d3d {

Direct3D* Direct3D::s_instance = nullptr;

namespace {

// A bare module name goes through the loader's search first; the sanitizer's dlopen skips the
// executable's run path, so the same folders, walked here (platform::moduleFolders), follow. The
// shader compiler's helper is found by the same walk.
void* openModule(const Direct3D::Options& options)
{
    void* library = options.open(options.library);
    if (library || std::strchr(options.library, '/'))
        return library;
    for (const std::string& folder : platform::moduleFolders()) {
        library = options.open((folder + options.library).c_str());
        if (library)
            return library;
    }
    return nullptr;
}

} // namespace

Direct3D::Direct3D(const Options& options) : m_options(options)
{
    // A new start of the renderer tries the shader compiler again after a start it failed.
    shaderhelper::CompilerProcess::shared().startOver();
    shaderhelper::CompilerPool::shared().startOver();
    s_instance = this;
    m_library = openModule(m_options);
    if (!m_library) {
        s_instance = nullptr;
        throw Exception_Direct3DNotFound();
    }
    auto create = reinterpret_cast<d3d9::Direct3DCreate9Function>(
        m_options.symbol(m_library, "Direct3DCreate9"));
    if (!create) {
        unload();
        throw Exception_Direct3DInvalid();
    }
    m_d3d = create(d3d9::SdkVersion);
    if (!m_d3d) {
        unload();
        throw Exception_Direct3DCreateFailed();
    }
}

Direct3D::~Direct3D()
{
    if (m_d3d)
        m_d3d->release();
    m_d3d = nullptr;
    unload();
}

// The module is closed on every path, the failing ones included, so a missing symbol or a
// refused creation leaves nothing loaded.
void Direct3D::unload()
{
    if (m_library)
        m_options.close(m_library);
    m_library = nullptr;
    if (s_instance == this)
        s_instance = nullptr;
}

void Direct3D::enumerateResolutions(core::Array<DisplaySize>& list)
{
    const uint32_t count = m_d3d->getAdapterModeCount(0, d3d9::Format::X8R8G8B8);
    for (uint32_t i = 0; i < count; ++i) {
        d3d9::DisplayMode9 mode = {};
        if (m_d3d->enumAdapterModes(0, d3d9::Format::X8R8G8B8, i, &mode) != d3d9::D3D_OK)
            continue;
        const int width = static_cast<int>(mode.width);
        const int height = static_cast<int>(mode.height);
        bool listed = std::any_of(list.begin(), list.end(), [&](const DisplaySize& r) {
            return r.width == width && r.height == height;
        });
        if (!listed)
            list.push_back(DisplaySize{width, height});
    }
    std::sort(list.begin(), list.end(), [](const DisplaySize& a, const DisplaySize& b) {
        return a.width != b.width ? a.width < b.width : a.height < b.height;
    });
}

} // namespace d3d
