// What every back end sends for a particle emitter: the fade, texture-animation and ground-clamp
// values, the colour table, the emitter's opacity, and the stream quads of its live records.
#pragma once

#include "core/src/Mat"
#include "core/src/Vec"
#include "engine/scene/Camera.h"
#include "engine/scene/ParticleEmitterState.h"
#include "engine/scene/ParticleEntity.h"
#include "engine/scene/Renderer.h"

#include <algorithm>

namespace engine {

class ParticleEmitter;
class ParticleEntity;

// One stream vertex: a quad corner of one particle record.
struct ParticleVertex
{
    float position[3];
    float velocity[3];
    float corner[2];
    // Age, size, random value, lifetime.
    float parms[4];
};
const int kParticleVertexSize = 48;
static_assert(sizeof(ParticleVertex) == kParticleVertexSize, "a particle vertex is 48 bytes");
// Live particles per draw: as many quads as a 1 MB stream buffer holds.
const int kParticleBatch = 0x100000 / (4 * kParticleVertexSize);

// What the fade, texture animation and ground clamp uniforms of one emitter are.
struct ParticleUniforms
{
    float fadeParms[3];
    float textureAnimParms[4];
    float clampToGroundPlane;
};
// textureWidth is the emitter texture's width (0 without one); groundValue is what a clamping
// emitter sends as its ground plane (the lowest float when it does not clamp).
ParticleUniforms computeParticleUniforms(const ParticleEmitter& emitter, int textureWidth, float groundValue);
// The entity's distance-fade factor at camera distance d: 1 without a fade range, at most 1,
// a step at start when end equals start.
float particleDistanceFade(float start, float end, float d);
// The entity's opacity times the emitter's, faded by the camera's distance from the entity.
float particleEmitterOpacity(const ParticleEntity& entity, const ParticleEmitter& emitter,
                             const core::Vec3& cameraPosition, const core::Vec3& entityPosition);
// The entity's emitters that draw this frame, on every back end: a state with an emitter and live
// records whose opacity for the camera is above 0. draw(state, emitter, opacity, localToWorld)
// draws one, localToWorld the entity's.
template <class Draw>
void drawnEmitters(ParticleEntity& entity, Camera& camera, Draw draw)
{
    const core::Mat4x3 localToWorld = entity.getLocalToWorld();
    for (int s = 0; s < entity.getStateCount(); ++s) {
        ParticleEmitterState* state = entity.getState(s);
        ParticleEmitter* emitter = state ? state->getEmitter() : nullptr;
        if (!emitter || state->getLiveCount() <= 0)
            continue;
        const float opacity = particleEmitterOpacity(entity, *emitter, camera.getLocalToWorldMatrix().translation(),
                                                     localToWorld.translation());
        if (opacity > 0)
            draw(state, emitter, opacity, localToWorld);
    }
}

// The four colour keys as 12 floats; all four the first key without colour animation.
void particleColourTable(const ParticleEmitter& emitter, float colours[12]);

// Writes the quads of up to batch live records from record next on and moves next past the
// last record it looked at; returns the quads written. A free record (age below 0) is skipped,
// so a wrong live count never writes more than batch quads.
int fillParticleQuads(const ParticleEmitterState& state, int& next, int batch, ParticleVertex* out);

// The draws of one emitter's live records, in batches of at most kParticleBatch: alloc(quads)
// returns room for that many quads (null ends the walk), draw(quads) draws the quads just
// written. Every batch that wrote quads counts one segment and two triangles a quad, as every
// other draw does; an overlay that draws the same particles again (count false) counts nothing.
template <class Alloc, class Draw>
void drawParticleBatches(const ParticleEmitterState& state, bool count, Alloc alloc, Draw draw)
{
    // The walk counts the records it writes, so a wrong live count never writes past an allocation.
    const int records = state.getParticles().size();
    int next = 0;
    int remaining = state.getLiveCount();
    while (remaining > 0 && next < records) {
        const int batch = std::min(remaining, kParticleBatch);
        ParticleVertex* out = alloc(batch);
        if (!out)
            break;
        const int written = fillParticleQuads(state, next, batch, out);
        draw(written);
        if (count && written > 0) {
            ++g_renderStats.drawSegments;
            g_renderStats.renderTriangles += 2 * written;
        }
        remaining -= batch;
        if (written < batch)
            break;
    }
}

} // namespace engine
