// The bone list that skins a mesh: one node and one inverse bind matrix (mesh space to bone
// space) per bone. Shared through core::SharedPtr by mesh entities, particle entities and models.
#pragma once

#include "core/src/Array"
#include "core/src/Mat"
#include "engine/scene/Node.h"

namespace engine {

class RenderEntity;

class Skeleton
{
public:
    Skeleton();
    virtual ~Skeleton();

    Skeleton(const Skeleton&) = delete;
    Skeleton& operator=(const Skeleton&) = delete;

    // A null bone, or one whose node is gone, stands at the identity.
    void addBone(Node* bone, const core::Mat4x3& bindMatrix);

    int getBoneCount() const { return m_bones.size(); }
    Node* getBone(int i) const { return m_bones[i].get(); }
    const core::Mat4x3& getBindMatrix(int i) const { return m_bindMatrices[i]; }

    // 12 floats per bone for the shaders: the three columns of bind x bone's local-to-world x
    // the entity node's world-to-local, translation last. Computed once per frame stamp and
    // entity; a repeated request copies the cached matrices.
    void getSkinningMatrices(const RenderEntity* entity, float* out, int frameStamp);
    // out[i] = bind i x bone i's local-to-world x worldToLocal, without the cache.
    void computeBoneMatrices(const core::Mat4x3& worldToLocal, core::Mat4x3* out) const;

private:
    core::Array<NodeRef> m_bones;
    core::Array<core::Mat4x3> m_bindMatrices;
    core::Array<core::Mat4x3> m_cache;
    int m_cachedStamp;
    const RenderEntity* m_cachedEntity;
};

} // namespace engine
