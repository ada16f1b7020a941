// The Direct3D 9 fog filter. The notebook path reads its colour and range; the full-screen fog
// pass of the light pre-pass frame is not built on this back end yet.
#pragma once

#include "engine/scene/FogFilter.h"

namespace engine {

class RenderContextD3D9;

class FogFilterD3D9 : public FogFilter
{
public:
    explicit FogFilterD3D9(RenderContextD3D9* context);
    ~FogFilterD3D9() override;
    FogFilterD3D9(const FogFilterD3D9&) = delete;
    FogFilterD3D9& operator=(const FogFilterD3D9&) = delete;

    RenderContextD3D9* getContext() const { return m_context; }

private:
    RenderContextD3D9* m_context;
};

} // namespace engine
