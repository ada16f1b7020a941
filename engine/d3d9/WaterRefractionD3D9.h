// The refraction plane of water materials: the scene below a x + b y + c z + d <= 0 in world
// space. The renderer always holds one; its refraction pass is not built on this back end yet.
#pragma once

namespace engine {

class RenderContextD3D9;

class WaterRefractionD3D9
{
public:
    explicit WaterRefractionD3D9(RenderContextD3D9* context);
    ~WaterRefractionD3D9();
    WaterRefractionD3D9(const WaterRefractionD3D9&) = delete;
    WaterRefractionD3D9& operator=(const WaterRefractionD3D9&) = delete;

    void setClippingPlane(float a, float b, float c, float d);
    // (a, b, c, d); (0, 1, 0, 0) until set.
    const float* getClippingPlane() const { return m_clippingPlane; }
    RenderContextD3D9* getContext() const { return m_context; }

private:
    RenderContextD3D9* m_context;
    float m_clippingPlane[4];
};

} // namespace engine
