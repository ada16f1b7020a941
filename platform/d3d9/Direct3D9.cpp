/*
 * Answers what the adapter can do and creates the single device a process may have.
 * Direct3DCreate9 runs a probe that opens a temporary GL context once and keeps the resulting
 * caps; each Direct3D object gets a copy. Format and caps queries consult the control record's
 * overrides before those results, and the control hooks forward to the current device, if there is
 * one. createDevice raises a process-wide count that deviceGone lowers again, so a device has to
 * report its end before another can be made.
 */
#include "platform/d3d9/Direct3D9Impl.h"

#include "platform/DisplayModes.h"
#include "platform/d3d9/Formats.h"
#include "platform/d3d9/ShaderBlob.h"
#include "platform/gl/GL.h"

#include <EGL/egl.h>

#include <algorithm>
#include <cstring>

namespace d3d9 {

namespace {

// Needs a current context with its entry points loaded. Core profiles list extensions one by one
// through glGetStringi instead of in one string.
bool hasExtension(const char* name)
{
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const char* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i)));
        if (e && std::strcmp(e, name) == 0)
            return true;
    }
    return false;
}

// The context a caller had current, put back after the probe.
struct CurrentContext {
    // These initialisers run at construction, so the object must be made before another context
    // becomes current. If none was current, the destructor changes nothing.
    EGLDisplay display = eglGetCurrentDisplay();
    EGLContext context = eglGetCurrentContext();
    EGLSurface draw = eglGetCurrentSurface(EGL_DRAW);
    EGLSurface read = eglGetCurrentSurface(EGL_READ);
    ~CurrentContext()
    {
        if (context != EGL_NO_CONTEXT)
            eglMakeCurrent(display, draw, read, context);
    }
};

// Once per process: a context of its own answers what the driver offers.
bool probe(AdapterInfo& adapter)
{
    // The outcome is kept for the process, failure included: a later call returns the stored
    // answer and does not try again.
    static bool probed = false, ok = false;
    static AdapterInfo info;
    if (!probed) {
        probed = true;
        // Declared before the probe context so that it is destroyed after it, and the caller's
        // context comes back last.
        CurrentContext previous;
        platform::EglContext context;
        platform::EglContextRequest request;
        request.width = request.height = 1;
        std::string error;
        if (context.create(request, error)) {
            // The glGet calls below go through these entry points, so loading comes first.
            platform::loadGLEntryPoints();
            Caps9& caps = info.caps;
            GLint value = 0;
            caps.deviceType = DevType::Hal;
            caps.devCaps = DevCaps::HwTransformAndLight | DevCaps::PureDevice;
            glGetIntegerv(GL_MAX_TEXTURE_SIZE, &value);
            caps.maxTextureWidth = caps.maxTextureHeight = uint32_t(value);
            glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &value);
            caps.maxVolumeExtent = uint32_t(value);
            // If the driver does not know this query, glGetIntegerv leaves value alone; presetting
            // 1 keeps the previous texture size from being taken for the anisotropy.
            value = 1;
            glGetIntegerv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &value);
            caps.maxAnisotropy = uint32_t(std::max(value, 1));
            glGetIntegerv(GL_MAX_DRAW_BUFFERS, &value);
            // Capped by the size of the device's target arrays: the caps may promise fewer slots
            // than that but not more.
            caps.numSimultaneousRTs = uint32_t(std::min<GLint>(int(MaxRenderTargets), value));
            caps.maxUserClipPlanes = MaxClipPlanes;
            caps.maxStreams = MaxStreams;
            caps.maxStreamStride = 2048;
            caps.maxPrimitiveCount = 0xFFFFFF;
            caps.maxVertexIndex = 0xFFFFFF;
            caps.maxPointSize = 64.0f;
            caps.maxSimultaneousTextures = 8;
            caps.vertexShaderVersion = vsVersion(3, 0);
            caps.maxVertexShaderConst = VertexShaderRegisterCount;
            caps.pixelShaderVersion = psVersion(3, 0);
            // The figures the shader compiler holds code to.
            caps.ps20Caps.numTemps = Shader20Temporaries;
            caps.ps20Caps.numInstructionSlots = PixelShader20ArithmeticSlots + PixelShader20TextureSlots;
            caps.maxVertexShader30InstructionSlots = VertexShader30InstructionSlots;
            caps.maxPixelShader30InstructionSlots = PixelShader30InstructionSlots;
            // Stops at the first missing extension and keeps its name. The probe still succeeds,
            // and the result travels in the adapter info.
            info.extensionsPresent = true;
            for (const char* name : {"GL_ARB_sampler_objects", "GL_ARB_texture_swizzle", "GL_EXT_texture_sRGB_decode",
                                     "GL_EXT_texture_compression_s3tc"}) {
                if (!hasExtension(name)) {
                    info.extensionsPresent = false;
                    info.missingExtension = name;
                    break;
                }
            }
            context.destroy();
            ok = true;
        }
    }
    adapter = info;
    return ok;
}

// Devices alive in the process, whichever Direct3D object made them (main thread only).
uint32_t g_liveDevices = 0;

} // namespace

// Like the other hooks here, this does nothing useful without a device: the void ones return
// silently, the reads answer D3DERR_INVALIDCALL and the object count is 0.
void ControlImpl::loseDevice()
{
    if (m_device)
        m_device->loseByHook();
}

void ControlImpl::allowReset()
{
    if (m_device)
        m_device->allowResetByHook();
}

// Shares readDepthStencil with readStencil; the boolean picks the stencil part.
HResult ControlImpl::readDepth(Surface9* surface, float* out, size_t count)
{
    if (!m_device)
        return D3DERR_INVALIDCALL;
    return m_device->readDepthStencil(static_cast<SurfaceImpl*>(surface), false, out, count);
}

HResult ControlImpl::readStencil(Surface9* surface, uint8_t* out, size_t count)
{
    if (!m_device)
        return D3DERR_INVALIDCALL;
    return m_device->readDepthStencil(static_cast<SurfaceImpl*>(surface), true, out, count);
}

uint32_t ControlImpl::liveObjectCount()
{
    return m_device ? m_device->liveObjects() : 0;
}

Direct3DImpl::Direct3DImpl(const AdapterInfo& adapter) : m_adapter(adapter) {}

// Fills the list on first use. The flag is set before the loop, so an empty list is not queried
// again. Only 24 and 32 bit modes are kept, since they are reported as X8R8G8B8.
void Direct3DImpl::readModes()
{
    if (m_modesRead)
        return;
    m_modesRead = true;
    for (const platform::DisplayMode& mode : platform::displayModes())
        if (mode.bitsPerPixel == 24 || mode.bitsPerPixel == 32)
            m_modes.push_back({uint32_t(mode.width), uint32_t(mode.height)});
}

uint32_t Direct3DImpl::getAdapterModeCount(uint32_t adapter, Format::Type format)
{
    if (adapter != 0 || format != Format::X8R8G8B8)
        return 0;
    readModes();
    return uint32_t(m_modes.size());
}

HResult Direct3DImpl::enumAdapterModes(uint32_t adapter, Format::Type format, uint32_t mode, DisplayMode9* displayMode)
{
    if (adapter != 0 || format != Format::X8R8G8B8 || !displayMode)
        return D3DERR_INVALIDCALL;
    readModes();
    // The index runs over the same list that getAdapterModeCount counted, so valid values are 0 to
    // count - 1.
    if (mode >= m_modes.size())
        return D3DERR_INVALIDCALL;
    displayMode->width = m_modes[mode].width;
    displayMode->height = m_modes[mode].height;
    displayMode->refreshRate = 60;
    displayMode->format = Format::X8R8G8B8;
    return D3D_OK;
}

HResult Direct3DImpl::checkDeviceFormat(uint32_t adapter, DevType::Type deviceType, Format::Type adapterFormat,
                                        uint32_t usage, ResourceType::Type resourceType, Format::Type checkFormat)
{
    if (adapter != 0 || deviceType != DevType::Hal)
        return D3DERR_INVALIDCALL;
    HResult answer = D3D_OK;
    // A format override beats all the checks below, even for a format missing from the table, but
    // not the adapter and device type check above.
    if (m_control->formatOverride(checkFormat, answer))
        return answer;
    if (adapterFormat != Format::X8R8G8B8)
        return D3DERR_NOTAVAILABLE;
    const FormatInfo* info = findFormat(checkFormat);
    if (!info)
        return D3DERR_NOTAVAILABLE;
    bool texture = resourceType == ResourceType::Texture || resourceType == ResourceType::CubeTexture ||
                   resourceType == ResourceType::VolumeTexture;
    if (texture && !info->texture)
        return D3DERR_NOTAVAILABLE;
    // Volumes can be neither depth surfaces nor render targets, even where the format allows a 2D
    // target.
    if (resourceType == ResourceType::VolumeTexture && (info->depth || (usage & Usage::RenderTarget)))
        return D3DERR_NOTAVAILABLE;
    if ((usage & Usage::RenderTarget) && !info->renderTarget)
        return D3DERR_NOTAVAILABLE;
    // Depth works only as a plain surface: D24S8 with DepthStencil usage passes for Surface and
    // fails for Texture, while A8R8G8B8 with that usage fails for any type.
    if ((usage & Usage::DepthStencil) && (!info->depth || resourceType != ResourceType::Surface))
        return D3DERR_NOTAVAILABLE;
    // A depth format must also be asked for as one; without the usage flag it is refused.
    if (info->depth && !(usage & Usage::DepthStencil))
        return D3DERR_NOTAVAILABLE;
    return D3D_OK;
}

HResult Direct3DImpl::getDeviceCaps(uint32_t adapter, DevType::Type deviceType, Caps9* caps)
{
    if (adapter != 0 || deviceType != DevType::Hal || !caps)
        return D3DERR_INVALIDCALL;
    // An override replaces the whole structure, not single fields.
    const Caps9* override = m_control->capsOverride();
    *caps = override ? *override : m_adapter.caps;
    return D3D_OK;
}

HResult Direct3DImpl::createDevice(uint32_t adapter, DevType::Type deviceType, WindowHandle focusWindow,
                                   uint32_t behaviorFlags, PresentParameters9* parameters, Device9** device)
{
    // A call refused here leaves *device untouched; later failures leave it null.
    if (!device || !parameters || adapter != 0 || deviceType != DevType::Hal)
        return D3DERR_INVALIDCALL;
    *device = nullptr;
    // FpuPreserve may accompany any mode, so it is masked out first. What remains must be exactly
    // software, hardware, or hardware with PureDevice; PureDevice alone or with software
    // processing is refused.
    uint32_t processing = behaviorFlags & ~uint32_t(Create::FpuPreserve);
    if (processing != Create::SoftwareVertexProcessing && processing != Create::HardwareVertexProcessing &&
        processing != (Create::HardwareVertexProcessing | Create::PureDevice))
        return D3DERR_INVALIDCALL;
    // One device per process at a time.
    if (g_liveDevices > 0)
        return D3DERR_NOTAVAILABLE;
    WindowHandle window = parameters->deviceWindow.window ? parameters->deviceWindow : focusWindow;
    // Taken before the device makes its own context, so that a failed creation gives the caller's
    // context back on return.
    CurrentContext previous;
    DeviceImpl* created = new DeviceImpl(this, m_adapter, window, behaviorFlags);
    // Raised before create runs, because deviceGone is the one place that lowers it; a device that
    // fails to start must pass through there too.
    ++g_liveDevices;
    std::string error;
    HResult hr = created->create(*parameters, error);
    if (hr != D3D_OK) {
        if (!error.empty())
            m_control->report("CreateDevice: " + error);
        // Drops the only reference, which deletes the half-made device.
        created->release();
        return hr;
    }
    previous.context = EGL_NO_CONTEXT; // the device's context stays current
    *device = created;
    return D3D_OK;
}

// The control record is cleared only if it still points at this device; the live count drops in
// either case.
void Direct3DImpl::deviceGone(DeviceImpl* device)
{
    if (m_control->device() == device)
        m_control->setDevice(nullptr);
    --g_liveDevices;
}

} // namespace d3d9

// C linkage and default visibility let callers find the function by its plain name. Returns null
// for another SDK version or when the probe found no usable context; otherwise the caller owns the
// one reference and must release it.
extern "C" __attribute__((visibility("default"))) d3d9::Direct3D9* Direct3DCreate9(uint32_t sdkVersion)
{
    if (sdkVersion != d3d9::SdkVersion)
        return nullptr;
    d3d9::AdapterInfo adapter;
    if (!d3d9::probe(adapter))
        return nullptr;
    return new d3d9::Direct3DImpl(adapter);
}
