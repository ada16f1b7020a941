/*
 * Turns bone nodes and their bind matrices into skinning matrices relative to an entity's node.
 * The result of the last request is cached, then written out as floats.
 */
#include "engine/scene/Skeleton.h"

#include "engine/scene/RenderEntity.h"

namespace engine {

namespace {

core::Mat4x3 boneToWorld(const NodeRef& bone)
{
    Node* node = bone.get();
    return node ? node->getLocalToWorldMatrix() : core::Mat4x3();
}

} // namespace

// The cache starts empty, so the size check forces the first computation for any skeleton with
// bones, whatever the stamp.
Skeleton::Skeleton() : m_cachedStamp(-1), m_cachedEntity(nullptr) {}

Skeleton::~Skeleton() {}

void Skeleton::addBone(Node* bone, const core::Mat4x3& bindMatrix)
{
    m_bones.push_back(NodeRef(bone));
    m_bindMatrices.push_back(bindMatrix);
}

void Skeleton::getSkinningMatrices(const RenderEntity* entity, float* out, int frameStamp)
{
    // Keyed on the entity too: entities sharing a skeleton each get their own node's matrices.
    if (frameStamp != m_cachedStamp || entity != m_cachedEntity || m_cache.size() != m_bones.size()) {
        Node* node = entity ? entity->getNode() : nullptr;
        // Without an entity or node this is the identity, which leaves the results in world space.
        const core::Mat4x3 worldToLocal = node ? node->getWorldToLocalMatrix() : core::Mat4x3();
        m_cache.resize(m_bones.size());
        computeBoneMatrices(worldToLocal, m_cache.data());
        m_cachedStamp = frameStamp;
        m_cachedEntity = entity;
    }
    // Writes column by column, so the translation parts land at floats 3, 7 and 11 of each bone;
    // out needs room for 12 floats per bone.
    for (const core::Mat4x3& m : m_cache) {
        for (int column = 0; column < 3; ++column)
            for (int row = 0; row < 4; ++row)
                *out++ = m(row, column);
    }
}

void Skeleton::computeBoneMatrices(const core::Mat4x3& worldToLocal, core::Mat4x3* out) const
{
    // Vectors multiply from the left, so the product reads in order: mesh to bone, bone to world,
    // world to entity.
    for (int i = 0; i < m_bones.size(); ++i)
        out[i] = m_bindMatrices[i] * boneToWorld(m_bones[i]) * worldToLocal;
}

} // namespace engine
