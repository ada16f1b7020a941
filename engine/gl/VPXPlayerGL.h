// The OpenGL video player: the shared video stream decodes as the player's clock demands; the
// latest picture is kept in three single-channel textures and drawn over the current renderer's
// viewport by a program that converts YUV to RGB.
#pragma once

#include "core/src/ScopedPtr"
#include "engine/gl/GL.h"
#include "engine/scene/Renderer.h"
#include "engine/scene/VPXPlayer.h"

#include <cstdint>

namespace engine {

class ProgramGL;
class RenderContextGL;
class RendererGL;
class Texture2DGL;
class VideoClock;
class VideoStream;

struct VPXPlaneTextures
{
    core::ScopedPtr<Texture2DGL> y;
    core::ScopedPtr<Texture2DGL> u;
    core::ScopedPtr<Texture2DGL> v;
};

// Where the video goes: the viewport (origin top-left) in a target of the given height as a GL
// viewport (origin bottom-left), and the half-texel offset of the Direct3D 9 rule.
struct VideoViewportGL
{
    int x, y, width, height;
    float texcoordOffset[2];
};
VideoViewportGL videoViewportGL(const Renderer::Viewport& viewport, int targetHeight);

class VPXPlayerGL : public VPXPlayer
{
public:
    // Takes the clock; without one the player plays by the real timer.
    explicit VPXPlayerGL(RenderContextGL* context, VideoClock* clock = nullptr);
    ~VPXPlayerGL() override;

    // Closes what was open first; a failure leaves the player closed. Throws the file's and the
    // header's errors and "VPXPlayer's renderer no longer exists".
    void open(const char* fileName) override;
    void close() override;
    // Without a file it does nothing. Throws "VPXPlayer's renderer no longer exists" when the
    // current renderer is not this player's living one.
    void update() override;
    // Also true without a file.
    bool isDone() override;
    int getWidth() override;
    int getHeight() override;

    float getFramesPerSecond() const;
    int64_t getFramesDecoded() const;
    const VPXPlaneTextures& getPlaneTextures() const { return m_planes; }

private:
    // The current renderer when it is this player's, with its context alive.
    RendererGL& renderer();
    // The staged planes of the new picture into the textures, made at the picture's size when
    // it changes.
    void upload();
    void fitTextures(int width, int height);
    void draw(RendererGL& renderer);

    RenderContextGL* m_context;
    int m_generation;
    core::ScopedPtr<ProgramGL> m_program;
    core::ScopedPtr<VideoStream> m_stream;
    VPXPlaneTextures m_planes;
};

} // namespace engine
