/*
 * Renders blocks on the caller's thread into one reused vector, zeroed first and sized by the
 * channels given to open.
 */
#include "platform/audio/NullSink.h"

#include <algorithm>

namespace platform::audio {

bool NullSink::open(int, int channels)
{
    m_channels = channels;
    return true;
}

const std::vector<float>& NullSink::render(int frames)
{
    frames = std::max(frames, 0);
    m_block.assign(std::size_t(frames) * m_channels, 0.0f);
    renderBlock(m_block.data(), frames);
    return m_block;
}

} // namespace platform::audio
