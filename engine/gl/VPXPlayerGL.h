// The OpenGL video player: IVF files of VP8 frames decoded as the player's clock demands, the
// latest picture kept in three single-channel textures and drawn over the current renderer's
// viewport by a program that converts YUV to RGB.
#pragma once

#include "core/src/Array"
#include "core/src/ScopedPtr"
#include "engine/gl/GL.h"
#include "engine/scene/Renderer.h"
#include "engine/scene/VPXPlayer.h"

#include <cstdint>

namespace engine {

class IvfFile;
class ProgramGL;
class RenderContextGL;
class RendererGL;
class Texture2DGL;
class VideoClock;
class Vp8Decoder;
struct VideoPlane;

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
    int getWidth() override { return m_width; }
    int getHeight() override { return m_height; }

    float getFramesPerSecond() const { return m_framesPerSecond; }
    int64_t getFramesDecoded() const { return m_framesDecoded; }
    const VPXPlaneTextures& getPlaneTextures() const { return m_planes; }

private:
    // The current renderer when it is this player's, with its context alive.
    RendererGL& renderer();
    void decodeFrames(int64_t n);
    void uploadPlane(const VideoPlane& plane, Texture2DGL* texture, int width, int height, uint8_t* staging);
    void draw(RendererGL& renderer);

    RenderContextGL* m_context;
    int m_generation;
    core::ScopedPtr<ProgramGL> m_program;
    core::ScopedPtr<IvfFile> m_file;
    core::ScopedPtr<Vp8Decoder> m_decoder;
    core::Array<uint8_t> m_frameBuffer;
    VPXPlaneTextures m_planes;
    int32_t m_width;
    int32_t m_height;
    float m_framesPerSecond;
    int64_t m_framesDecoded;
    core::ScopedPtr<VideoClock> m_clock;
    core::Array<uint8_t> m_lumaStaging;
    core::Array<uint8_t> m_chromaStaging;
};

} // namespace engine
