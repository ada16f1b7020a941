// The one Direct3D 9 device, its presentation parameters and the device-lost protocol.
#pragma once

#include "core/src/Array"
#include "d3d/DeviceLostHandler.h"
#include "platform/d3d9/D3D9.h"

#include <cstdint>
#include <cstddef>

namespace d3d {

class ShaderConstantTable;
class SwapChain;
class DepthBuffer;
class Texture2D;
class TextureCube;

class Device
{
public:
    // Creation flags.
    enum : int
    {
        Windowed = 0x01,
        VerticalSync = 0x02,
        FpuPreserve = 0x04,
        TwoBackBuffers = 0x08,
        AutoDepthStencil = 0x10,
    };

    Device(const d3d9::WindowHandle* window, int width, int height, uint32_t multiSampleType,
           int flags);
    virtual ~Device();

    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    d3d9::Device9* getDevice() const { return m_device; }
    const d3d9::Caps9& getCaps() const { return m_caps; }
    const d3d9::PresentParameters9& getPresentParameters() const { return m_presentParameters; }
    bool isLost() const { return m_lost; }

    // Colour bytes red, green, blue, alpha; flags 1 target, 2 depth, 4 stencil.
    void clear(const uint8_t colour[4], int flags);
    void setViewport(int x, int y, int width, int height);
    int32_t beginScene();

    void setRenderTarget(int index, d3d9::Surface9* surface);
    void setRenderTarget(int index, std::nullptr_t)
    {
        setRenderTarget(index, static_cast<d3d9::Surface9*>(nullptr));
    }
    // The device's own back buffer.
    void setRenderTarget(int index);
    void setRenderTarget(int index, SwapChain* swapChain);
    void setRenderTarget(int index, Texture2D* texture, int level);
    void setRenderTarget(int index, TextureCube* texture, int face, int level);

    // The size of render target 0 as last set through this object, the back buffer's after
    // creation and reset: the bounds a viewport must keep.
    int getTargetWidth() const { return m_targetWidth; }
    int getTargetHeight() const { return m_targetHeight; }

    // Null restores the device's own depth-stencil surface.
    void setDepthBuffer(DepthBuffer* buffer);
    void setScissorRect(int left, int top, int right, int bottom);
    int32_t setClipPlane(int index, const float plane[4]);

    void present(const d3d9::Rect9* source, const d3d9::Rect9* destination,
                 const d3d9::WindowHandle* window);
    void present(SwapChain* swapChain, const d3d9::Rect9* source, const d3d9::Rect9* destination,
                 const d3d9::WindowHandle* window);

    // True when the renderer may draw this frame; runs the loss and recovery steps.
    bool testCooperativeLevel();

    // The constant table whose last commit the vertex or pixel shader registers still hold; null
    // after anything else may have written them (a writer that bypasses the tables sets null).
    const ShaderConstantTable* getConstantOwner(bool pixelShader) const { return m_constantOwner[pixelShader]; }
    void setConstantOwner(bool pixelShader, const ShaderConstantTable* table) { m_constantOwner[pixelShader] = table; }

    void addDeviceLostHandler(DeviceLostHandler* handler);
    void removeDeviceLostHandler(DeviceLostHandler* handler);
    int getDeviceLostHandlerCount() const { return m_handlers.size(); }

private:
    void enterLostState();
    void leaveLostState();
    void bindTarget(int index, d3d9::Surface9* surface, const char* message);
    void recordTargetSize(d3d9::Surface9* surface);
    void recordBackBufferSize();
    void unbindResources();
    void releaseObjects();

    d3d9::Device9* m_device = nullptr;
    d3d9::Surface9* m_depthSurface = nullptr;
    d3d9::Caps9 m_caps = {};
    d3d9::PresentParameters9 m_presentParameters = {};
    core::Array<DeviceLostHandler*> m_handlers;
    bool m_lost = false;
    int m_targetWidth = 0;
    int m_targetHeight = 0;
    const ShaderConstantTable* m_constantOwner[2] = {};
    // The client window this device made full screen, restored when it goes; 0 for none.
    unsigned long m_fullscreenWindow = 0;
};

// The current device; null when there is none.
extern Device* g_device;
// Bumped when a device is destroyed: objects made under an older generation died with their
// device (and the module may be closed), so their owners drop them without calling the layer.
extern int g_deviceGeneration;

} // namespace d3d
