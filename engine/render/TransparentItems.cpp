/*
 * Builds the list of one transparent pass from the render queue. A mesh entity enters when the
 * caller's layer rule maps its hack bits to the wanted layer and at least one sub-mesh resolves to
 * a material that blends; particle entities enter without a material test on the pass that carries
 * them. Both kinds share one key, so the final sort interleaves them.
 */
#include "engine/render/TransparentItems.h"

#include "engine/render/MaterialChoice.h"
#include "engine/resources/RenderableMesh.h"
#include "engine/scene/Camera.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/RenderQueue.h"

#include <algorithm>

namespace engine {

namespace {

// A null material counts as not opaque, so a sub-mesh for which even the fallback is null still
// puts its mesh in the list.
bool isOpaque(const Material* material)
{
    return material && (material->m_flags & Material::BlendModeMask) == 0;
}

// z of the node's origin in view space.
float viewDepth(RenderEntity* entity, Camera* camera)
{
    Node* node = entity->getNode();
    const core::Vec3 position = node ? node->getLocalToWorldMatrix().translation() : core::Vec3();
    return (position * camera->getWorldToLocalMatrix()).z;
}

} // namespace

// The early bit is tested first: bits 2 and 4 together give layer 4, not 5.
int transparentLayerOf(int renderHack)
{
    return (renderHack & RenderEntity::HackEarlyLayer)    ? kTransparentLayerEarly
           : (renderHack & RenderEntity::HackMiddleLayer) ? kTransparentLayerMiddle
                                                          : kTransparentLayerLate;
}

int notebookLayerOf(int renderHack)
{
    return (renderHack & RenderEntity::HackEarlyLayer) ? kNotebookLayerFogged : kNotebookLayerUnfogged;
}

void gatherTransparentItems(Camera* camera, RenderQueue& queue, int layer, int (*layerOf)(int renderHack),
                            int particleLayer, Material* fallback, core::Array<TransparentItem>& items)
{
    // The old content goes first, so one array can serve pass after pass; the reserved room covers
    // the case that every entity qualifies.
    items.resize(0);
    items.reserve(queue.getMeshes().size() + queue.getParticleEntities().size());
    for (RenderEntity* entity : queue.getMeshes()) {
        MeshEntity* meshEntity = static_cast<MeshEntity*>(entity);
        RenderableMesh* mesh = meshEntity->getMesh();
        if (layerOf(entity->getRenderHack()) != layer || !mesh)
            continue;
        const int subMeshes = mesh->getSubMeshCount();
        bool translucent = false;
        for (int k = 0; k < subMeshes && !translucent; ++k)
            translucent = !isOpaque(materialOf(meshEntity, k, fallback));
        if (translucent)
            items.push_back(TransparentItem{entity, viewDepth(entity, camera) + entity->getSortOffset()});
    }
    if (layer == particleLayer)
        for (RenderEntity* entity : queue.getParticleEntities())
            items.push_back(TransparentItem{entity, viewDepth(entity, camera) + entity->getSortOffset()});
    // The larger key comes first: 12 is drawn before 5. Stability keeps entities of equal key from
    // swapping places between frames.
    std::stable_sort(items.begin(), items.end(),
                     [](const TransparentItem& a, const TransparentItem& b) { return a.key > b.key; });
}

} // namespace engine
