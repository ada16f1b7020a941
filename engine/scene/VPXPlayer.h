// Plays an IVF file of VP8 frames into the renderer's back buffer.
#pragma once

namespace engine {

class VPXPlayer
{
public:
    // Closes the video and frees the decoder.
    virtual ~VPXPlayer() {}

    // Opens and starts the video, closing the previous one first; throws core::Exception ("Not a
    // valid IVF file: %s", decoder failures), and a failed open leaves the player closed.
    virtual void open(const char* fileName) = 0;
    virtual void close() = 0;
    // Decodes the frames due by the elapsed time and draws the current one.
    virtual void update() = 0;
    // True once no whole frame is left to read, and while no video is open.
    virtual bool isDone() = 0;
    // From the file header.
    virtual int getWidth() = 0;
    virtual int getHeight() = 0;
};

} // namespace engine
