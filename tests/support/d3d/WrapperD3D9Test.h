// D3D9Test's checks over a d3d::Device: a module loaded through the wrapper, whose Direct3D
// object keeps its own control record (the device reaches it), in strict mode.
#pragma once

#include "d3d/Device.h"
#include "d3d/Direct3D.h"
#include "support/d3d9/D3D9Test.h"

#include <memory>

namespace testing_support {

class WrapperD3D9Test : public D3D9Test
{
protected:
    // After D3D9Test::SetUp: the module through the wrapper and a windowed kWidth x kHeight
    // device with a depth buffer in place of the layer's own.
    void openWrapper(const d3d::Direct3D::Options& options)
    {
        releaseDevice();
        d3d = std::make_unique<d3d::Direct3D>(options);
        adoptDirect3D(d3d->getD3D());
        control()->setStrict(true);
        device = std::make_unique<d3d::Device>(nullptr, int(kWidth), int(kHeight), 0,
                                               d3d::Device::Windowed | d3d::Device::AutoDepthStencil);
        m_device = device->getDevice();
        m_device->addRef();
    }
    // The device, then the module; the layer reports objects that outlive the device.
    void closeWrapper()
    {
        releaseDevice();
        device.reset();
        d3d.reset();
    }

    std::unique_ptr<d3d::Direct3D> d3d;
    std::unique_ptr<d3d::Device> device;
};

} // namespace testing_support
