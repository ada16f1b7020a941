/*
 * Turns an emitter's settings and particle records into what a draw sends: uniform values, a
 * colour table, an opacity and quad vertices. The functions hold no state of their own, and the
 * only progress kept between calls is the caller's next index in fillParticleQuads. drawnEmitters
 * takes its opacity from particleEmitterOpacity, and drawParticleBatches calls fillParticleQuads
 * once per batch.
 */
#include "engine/render/ParticleDraw.h"

#include "engine/scene/ParticleEmitter.h"
#include "engine/scene/ParticleEmitterState.h"
#include "engine/scene/ParticleEntity.h"

#include <algorithm>
#include <cstring>

namespace engine {

namespace {

const float kLowestFloat = -3.4028235e38f;
const float kCorners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

} // namespace

ParticleUniforms computeParticleUniforms(const ParticleEmitter& emitter, int textureWidth, float groundValue)
{
    ParticleUniforms u;
    // A fade time of 0 means no fade, which the shader reads from a 0.
    u.fadeParms[0] = emitter.m_fadeIn > 0 ? 1.0f / emitter.m_fadeIn : 0.0f;
    u.fadeParms[1] = emitter.m_fadeOut > 0 ? 1.0f / emitter.m_fadeOut : 0.0f;
    u.fadeParms[2] = emitter.m_fadeOut;
    // Without a frame size the whole texture width is one frame. A 256 wide texture with 64 wide
    // frames gives 4 frames a row and a frame fraction of 0.25.
    int frameSize = emitter.m_frameSize > 0 ? emitter.m_frameSize : textureWidth;
    int frameCount = emitter.m_frameCount;
    float frameRate = emitter.m_frameRate;
    if (frameCount <= 0) {
        frameCount = 1;
        frameRate = 0;
    }
    int framesPerRow = frameSize > 0 ? textureWidth / frameSize : 1;
    u.textureAnimParms[0] = frameRate;
    u.textureAnimParms[1] = float(frameCount);
    // A frame wider than the texture divides to 0, so the row count is raised to 1.
    u.textureAnimParms[2] = float(std::max(framesPerRow, 1));
    u.textureAnimParms[3] = textureWidth > 0 && frameSize > 0 ? float(frameSize) / float(textureWidth) : 1.0f;
    u.clampToGroundPlane = emitter.m_clampToGroundPlane ? groundValue : kLowestFloat;
    return u;
}

float particleDistanceFade(float start, float end, float d)
{
    if (start == 0 && end == 0)
        return 1.0f;
    if (!(end != start))
        return d <= start ? 1.0f : 0.0f;
    // Only the top is clamped. With start 10 and end 20, distance 15 gives 0.5, distance 5 gives
    // 1.5 cut to 1, and distance 30 gives -1, which drawnEmitters rejects through its test for
    // opacity above 0.
    return std::min(1.0f - (d - start) / (end - start), 1.0f);
}

float particleEmitterOpacity(const ParticleEntity& entity, const ParticleEmitter& emitter,
                             const core::Vec3& cameraPosition, const core::Vec3& entityPosition)
{
    float opacity = entity.m_opacity * emitter.m_opacity;
    if (entity.m_distanceFadeStart != 0 || entity.m_distanceFadeEnd != 0) {
        const core::Vec3 d = cameraPosition - entityPosition;
        opacity *= particleDistanceFade(entity.m_distanceFadeStart, entity.m_distanceFadeEnd, d.length());
    }
    return opacity;
}

void particleColourTable(const ParticleEmitter& emitter, float colours[12])
{
    for (int c = 0; c < 4; ++c) {
        const core::Vec3& colour = emitter.m_colorAnimation ? emitter.m_color[c] : emitter.m_color[0];
        colours[3 * c] = colour.x;
        colours[3 * c + 1] = colour.y;
        colours[3 * c + 2] = colour.z;
    }
}

int fillParticleQuads(const ParticleEmitterState& state, int& next, int batch, ParticleVertex* out)
{
    const core::Array<Particle>& particles = state.getParticles();
    int written = 0;
    for (; next < particles.size() && written < batch; ++next) {
        const Particle& p = particles[next];
        // The skip still advances next but not written, so the output quads stay contiguous.
        if (p.age < 0)
            continue;
        // The four vertices of a quad differ only in their corner.
        for (int v = 0; v < 4; ++v) {
            ParticleVertex& vertex = out[4 * written + v];
            std::memcpy(vertex.position, &p.position, sizeof vertex.position);
            std::memcpy(vertex.velocity, &p.velocity, sizeof vertex.velocity);
            vertex.corner[0] = kCorners[v][0];
            vertex.corner[1] = kCorners[v][1];
            vertex.parms[0] = p.age;
            vertex.parms[1] = p.size;
            vertex.parms[2] = p.random;
            vertex.parms[3] = p.lifetime;
        }
        ++written;
    }
    return written;
}

} // namespace engine
