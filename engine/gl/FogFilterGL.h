// The GL fog filter. The notebook path reads its colour and range; the full-screen fog pass of
// the light pre-pass frame comes with that renderer.
#pragma once

#include "engine/scene/FogFilter.h"

namespace engine {

class RenderContextGL;

class FogFilterGL : public FogFilter
{
public:
    explicit FogFilterGL(RenderContextGL* context) : m_context(context) {}
    ~FogFilterGL() override = default;

    RenderContextGL* getContext() const { return m_context; }

private:
    RenderContextGL* m_context;
};

} // namespace engine
