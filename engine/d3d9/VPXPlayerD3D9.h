// The Direct3D 9 video player: the shared video stream decodes as the player's clock demands;
// each new picture is written into three A8 system-memory textures and copied by UpdateTexture
// into three default-pool textures, which a YUV to RGB pass draws over the current renderer's
// viewport.
#pragma once

#include "core/src/ScopedPtr"
#include "d3d/DeviceLostHandler.h"
#include "d3d/Shaders.h"
#include "engine/d3d9/DeviceObjects.h"
#include "engine/scene/VPXPlayer.h"

#include <cstdint>

namespace d3d {
class Texture2D;
} // namespace d3d

namespace engine {

class RenderContextD3D9;
class RendererD3D9;
class VideoClock;
class VideoStream;

class VPXPlayerD3D9 : public VPXPlayer
{
public:
    // Y, U and V of one pool.
    struct Planes
    {
        DeviceObject<d3d::Texture2D> y;
        DeviceObject<d3d::Texture2D> u;
        DeviceObject<d3d::Texture2D> v;
    };

    // Takes the clock; without one the player plays by the real timer.
    explicit VPXPlayerD3D9(RenderContextD3D9* context, VideoClock* clock = nullptr);
    ~VPXPlayerD3D9() override;
    VPXPlayerD3D9(const VPXPlayerD3D9&) = delete;
    VPXPlayerD3D9& operator=(const VPXPlayerD3D9&) = delete;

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
    const Planes& getStagingPlanes() const { return m_staging; }
    const Planes& getDisplayPlanes() const { return m_display; }
    d3d::VertexShader* getVertexShader() const { return m_vertexShader.get(); }
    d3d::PixelShader* getPixelShader() const { return m_pixelShader.get(); }

private:
    // Notes a device reset: the display textures come back undefined.
    class ResetWatch : public d3d::DeviceLostHandler
    {
    public:
        void recreateDeviceObjects() override { stale = true; }
        void destroyDeviceObjects() override {}
        bool stale = false;
    };

    // The current renderer when it is this player's, with its device alive.
    RendererD3D9& renderer();
    void createTextures(int width, int height);
    // The six textures at the picture's size, made anew only when it changes.
    void fitTextures(int width, int height);
    // The staged planes of the new picture into the staging textures, row by row at their
    // locked pitch.
    void stage();
    // Staging to display; skipped while the device is lost.
    void present();
    void draw(RendererD3D9& owner);

    RenderContextD3D9* m_context;
    int m_generation;
    DeviceObject<d3d::VertexShader> m_vertexShader;
    DeviceObject<d3d::PixelShader> m_pixelShader;
    core::ScopedPtr<VideoStream> m_stream;
    Planes m_staging;
    Planes m_display;
    ResetWatch m_resetWatch;
    // A picture sits in staging (since the last open).
    bool m_staged = false;
};

} // namespace engine
