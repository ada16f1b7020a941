/*
 * Holds the helpers that resource code shares for pitches, GL errors, boxes and descriptions, and
 * the base class tying each object to its device. A child registers on construction and
 * unregisters on destruction, unless the device died first and orphaned it. From then on its
 * device pointer is null, and the methods here check for that.
 */
#include "platform/d3d9/Resources9.h"

#include "platform/d3d9/Device9Impl.h"
#include "platform/d3d9/Resources9Internal.h"
#include "platform/gl/GL.h"

namespace d3d9 {

uint32_t lockPitch(const FormatInfo& format, uint32_t width, bool strict)
{
    uint64_t row = rowBytes(format, width);
    return uint32_t(strict ? paddedPitch(row) : row);
}

// Run before an allocation, this keeps older errors from being blamed on it by allocationResult.
void clearGLErrors()
{
    while (glGetError() != GL_NO_ERROR) {
    }
}

// The first error decides the result, but the loop drains the rest so none leaks into a later
// check.
HResult allocationResult()
{
    HResult hr = D3D_OK;
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError())
        if (hr == D3D_OK)
            hr = error == GL_OUT_OF_MEMORY ? D3DERR_OUTOFVIDEOMEMORY : D3DERR_INVALIDCALL;
    return hr;
}

uint32_t blockSize(const FormatInfo& format) { return format.compressed ? 4 : 1; }

uint32_t elementBytes(const FormatInfo& format)
{
    return format.compressed ? format.bytesPerBlock : format.bytesPerTexel;
}

bool validBox(const FormatInfo& format, const Box9& box, uint32_t w, uint32_t h, uint32_t d)
{
    if (box.left >= box.right || box.top >= box.bottom || box.front >= box.back)
        return false;
    if (box.right > w || box.bottom > h || box.back > d)
        return false;
    // Compressed data is addressed in 4x4 blocks, so edges must fall on multiples of 4, except a
    // right or bottom edge at the level's own. In a level 10 wide, right = 8 or 10 passes and
    // right = 6 fails.
    if (format.compressed) {
        if (box.left % 4 || box.top % 4)
            return false;
        if ((box.right % 4 && box.right != w) || (box.bottom % 4 && box.bottom != h))
            return false;
    }
    return true;
}

// A null rect means the whole level. Only negative values are refused, as they would wrap when
// made unsigned; order and upper limits are left to validBox.
Box9 boxFromRect(const Rect9* rect, uint32_t w, uint32_t h, bool& ok)
{
    Box9 box{0, 0, w, h, 0, 1};
    ok = true;
    if (rect) {
        if (rect->left < 0 || rect->top < 0 || rect->right < 0 || rect->bottom < 0) {
            ok = false;
            return box;
        }
        box.left = uint32_t(rect->left);
        box.top = uint32_t(rect->top);
        box.right = uint32_t(rect->right);
        box.bottom = uint32_t(rect->bottom);
    }
    return box;
}

void fillDesc(SurfaceDesc9& desc, const FormatInfo& format, uint32_t usage, Pool::Type pool, uint32_t width,
              uint32_t height)
{
    desc.format = format.format;
    desc.type = ResourceType::Surface;
    desc.usage = usage;
    desc.pool = pool;
    desc.multiSampleType = MultiSample::None;
    desc.multiSampleQuality = 0;
    desc.width = width;
    desc.height = height;
}

HResult lockLevelRect(TextureObject& texture, uint32_t face, uint32_t level, LockedRect9* locked, const Rect9* rect,
                      uint32_t flags)
{
    if (!locked || level >= texture.levels())
        return D3DERR_INVALIDCALL;
    bool ok = false;
    Box9 box = boxFromRect(rect, texture.levelWidth(level), texture.levelHeight(level), ok);
    if (!ok)
        return D3DERR_INVALIDCALL;
    LockedBox9 out;
    HResult hr = texture.lock(face, level, &box, flags, out);
    // The caller's struct is written only on success.
    if (hr == D3D_OK) {
        locked->bits = out.bits;
        locked->pitch = out.rowPitch;
    }
    return hr;
}

// ---- DeviceChild

DeviceChild::DeviceChild(DeviceImpl* device)
    : m_device(device), m_control(device->controlRecord()), m_id(device->registerChild(this))
{
}

HResult DeviceChild::referenceDevice(Device9** device) const
{
    // An orphaned child stores null in the caller's pointer before failing; on success the caller
    // owns the added reference.
    if (!device)
        return D3DERR_INVALIDCALL;
    *device = m_device;
    if (!m_device)
        return D3DERR_INVALIDCALL;
    m_device->addRef();
    return D3D_OK;
}

DeviceChild::~DeviceChild()
{
    // Null after orphan, when there is no device left to unregister from.
    if (m_device)
        m_device->unregisterChild(this);
}

bool DeviceChild::bindContext()
{
    return m_device && m_device->makeCurrent();
}

} // namespace d3d9
