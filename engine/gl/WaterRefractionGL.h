// The refraction buffer of water materials: the frame buffer where the scene lies below the
// clipping plane (a x + b y + c z + d <= 0 in world space), nothing elsewhere.
#pragma once

#include "core/src/ScopedPtr"
#include "engine/render/RefractionParams.h"

namespace engine {

class Camera;
class ProgramGL;
class RenderContextGL;
class TextureGL;

class WaterRefractionGL : public RefractionPlane
{
public:
    explicit WaterRefractionGL(RenderContextGL* context);
    ~WaterRefractionGL();
    WaterRefractionGL(const WaterRefractionGL&) = delete;
    WaterRefractionGL& operator=(const WaterRefractionGL&) = delete;

    // Nothing without a camera.
    void apply(Camera* camera, TextureGL* geometryBuffer, TextureGL* frameBuffer, TextureGL* refractionTarget);

    ProgramGL* getProgram() const { return m_program.get(); }

private:
    RenderContextGL* m_context;
    core::ScopedPtr<ProgramGL> m_program;
};

} // namespace engine
