/*
 * Holds an emitter's defaults and fills particle records chosen by the caller, either inside a box
 * or on a mesh surface. Both spawn methods write the complete spawn state, so a reused record
 * keeps nothing of its former particle. The mesh path reads its source arrays once per batch,
 * skins the three corners of a picked triangle and blends them; when the source is unusable it
 * hands the whole batch to the box path. Unless the emitter is in object space, results are moved
 * to world space before being stored.
 */
#include "engine/scene/ParticleEmitter.h"

#include "engine/assets/Mesh.h"
#include "engine/resources/RenderableTexture.h"
#include "engine/scene/MeshCDF.h"
#include "engine/scene/ParticleEntity.h"
#include "engine/scene/ParticleRandom.h"

#include <cmath>

namespace engine {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// What mesh emission reads of a mesh, checked once per batch: the mesh may have changed since
// its distribution was built.
struct MeshSource
{
    const core::Vec3* positions = nullptr;
    const core::Vec3* normals = nullptr;
    const uint32_t* indices = nullptr;
    uint32_t vertexCount = 0;
    // First bone index of vertex i at boneIndices[i * boneStride]; null when not skinned.
    const uint32_t* boneIndices = nullptr;
    int boneStride = 0;

    // Picked triangle numbers index this mesh's index list, so the distribution must have one
    // cumulative area per triangle: 36 indices need 12 entries. On false the caller must not use
    // the pointers.
    bool read(const MeshCDF& cdf)
    {
        if (!cdf.isUsable())
            return false;
        const Mesh& mesh = *cdf.getMesh();
        if (mesh.getIndices().size() / 3 != cdf.getCumulativeAreas().size())
            return false;
        positions = static_cast<const core::Vec3*>(mesh.getVertexArray(Mesh::Position, Float, 3));
        normals = static_cast<const core::Vec3*>(mesh.getVertexArray(Mesh::Normal, Float, 3));
        indices = mesh.getIndices().data();
        vertexCount = static_cast<uint32_t>(mesh.getNumVertices());
        const VertexArray& bones = mesh.getRawVertexArray(Mesh::BoneIndices);
        if (mesh.getVertexArray(Mesh::BoneIndices, UInt32, 1)) {
            boneIndices = reinterpret_cast<const uint32_t*>(bones.data.get());
            // The stride is the component count, so with four bone indices per vertex, vertex 5
            // has its first at element 20.
            boneStride = bones.components;
        }
        return true;
    }

    // The vertex's position and normal, skinned by the bone of its first index when there are
    // bones; a bone outside the table stands at the identity.
    void vertex(uint32_t i, const core::Mat4x3* bones, int boneCount, core::Vec3& position, core::Vec3& normal) const
    {
        // An index past the vertex array yields zero vectors instead of a read outside it, which
        // draws the blended point towards the origin.
        if (i >= vertexCount) {
            position = core::Vec3();
            normal = core::Vec3();
            return;
        }
        position = positions[i];
        normal = normals[i];
        if (!bones || !boneIndices)
            return;
        const uint32_t bone = boneIndices[static_cast<size_t>(i) * boneStride];
        if (bone >= static_cast<uint32_t>(boneCount))
            return;
        position = position * bones[bone];
        normal = normal * bones[bone].axes();
    }
};

} // namespace

// A new emitter spawns nothing, because its pool size is 0. The ranges are not listed here and
// start at 0 to 0 from their own initialisers.
ParticleEmitter::ParticleEmitter()
    : m_emitterShape(BoxShape),
      m_emissionRate(0),
      m_emissionTime(0),
      m_maxParticles(0),
      m_spawnBurst(false),
      m_frameRate(0),
      m_frameSize(0),
      m_frameCount(0),
      m_colorAnimation(false),
      m_opacity(1.0f),
      m_fadeIn(0),
      m_fadeOut(0),
      m_airResistance(0),
      m_rotationSpeed(0),
      m_randomInitialRotation(true),
      m_blendMode(Translucent),
      m_objectSpace(false),
      m_clampToGroundPlane(false),
      m_depthBias(0)
{
}

ParticleEmitter::~ParticleEmitter() {}

void ParticleEmitter::spawnInBox(ParticleEntity* entity, Particle* particles, const int* indices, int count) const
{
    const core::Mat4x3 world = entity->getLocalToWorld();
    const core::Mat3 axes = world.axes();
    for (int i = 0; i < count; ++i) {
        Particle& p = particles[indices[i]];
        core::Vec3 position;
        // Each draw is a statement of its own: as arguments of one constructor call they would run
        // in unspecified order, and the same random sequence could give different particles.
        position.x = m_boxMin.x + (m_boxMax.x - m_boxMin.x) * particleRandomUnit();
        position.y = m_boxMin.y + (m_boxMax.y - m_boxMin.y) * particleRandomUnit();
        position.z = m_boxMin.z + (m_boxMax.z - m_boxMin.z) * particleRandomUnit();
        const float azimuth = particleRandomUnit() * kTwoPi - kPi;
        const float spray = m_sprayAngle.pick(particleRandomUnit()) * kPi / 180;
        const float speed = m_velocity.pick(particleRandomUnit());
        // A unit vector around +Y, so speed is its length. A spray angle of 0 points straight up,
        // 90 lies in the XZ plane and 180 points down.
        core::Vec3 velocity = core::Vec3(std::cos(azimuth) * std::sin(spray), std::cos(spray),
                                         std::sin(azimuth) * std::sin(spray)) *
                              speed;
        if (!m_objectSpace) {
            position = position * world;
            // Only the axes apply to a velocity; the node's translation must not add to it.
            velocity = velocity * axes;
        }
        p.position = position;
        p.velocity = velocity;
        p.age = 0;
        p.lifetime = m_lifetime.pick(particleRandomUnit());
        p.size = m_size.pick(particleRandomUnit());
        p.random = particleRandomUnit();
    }
}

void ParticleEmitter::spawnOnMesh(ParticleEntity* entity, Particle* particles, const int* indices, int count) const
{
    const MeshCDF* cdf = entity->getMesh();
    MeshSource mesh;
    if (!cdf || !mesh.read(*cdf)) {
        spawnInBox(entity, particles, indices, count);
        return;
    }
    int boneCount = 0;
    // The bone matrices are fetched once for the batch, and only for a mesh with bone indices.
    const core::Mat4x3* bones = mesh.boneIndices ? entity->computeBoneMatrices(boneCount) : nullptr;
    const core::Mat4x3 world = entity->getLocalToWorld();
    const core::Mat3 axes = world.axes();
    for (int i = 0; i < count; ++i) {
        Particle& p = particles[indices[i]];
        const uint32_t* corner = mesh.indices + 3 * static_cast<size_t>(cdf->pickTriangle(particleRandomUnit()));
        // The square root spreads points evenly over the triangle; a plain draw would crowd them
        // at corner 0. Draws of 0.25 and 0.5 give s = 0.5 and weights 0.5, 0.25 and 0.25.
        const float s = std::sqrt(particleRandomUnit());
        const float t = particleRandomUnit();
        const float w0 = 1 - s;
        const float w1 = s * t;
        const float w2 = 1 - w0 - w1;
        core::Vec3 p0, p1, p2, n0, n1, n2;
        mesh.vertex(corner[0], bones, boneCount, p0, n0);
        mesh.vertex(corner[1], bones, boneCount, p1, n1);
        mesh.vertex(corner[2], bones, boneCount, p2, n2);
        core::Vec3 position = p0 * w0 + p1 * w1 + p2 * w2;
        core::Vec3 direction = n0 * w0 + n1 * w1 + n2 * w2;
        p.age = 0;
        p.lifetime = m_lifetime.pick(particleRandomUnit());
        p.size = m_size.pick(particleRandomUnit());
        p.random = particleRandomUnit();
        if (!m_objectSpace) {
            position = position * world;
            direction = direction * axes;
        }
        // Normals that cancel out give no direction rather than non-numbers.
        const float length = direction.length();
        if (length > 0)
            direction *= 1.0f / length;
        p.position = position;
        // The direction was normalised after blending, skinning and the world transform, so none
        // of them alters the picked speed. A zero direction leaves the particle starting at rest.
        p.velocity = direction * m_velocity.pick(particleRandomUnit());
    }
}

} // namespace engine
