// The translucent entities of a transparent pass, back to front, gathered alike by every
// renderer; each passes its own layer rule and the layer that also draws the particles.
#pragma once

#include "core/src/Array"

namespace engine {

class Camera;
class Material;
class RenderEntity;
class RenderQueue;

// The light pre-pass's transparent layers in drawing order; the particle systems go in the last.
const int kTransparentLayerEarly = 4;
const int kTransparentLayerMiddle = 5;
const int kTransparentLayerLate = 6;
const int kTransparentParticleLayer = kTransparentLayerLate;
// The notebook path's two layers in drawing order: the fogged one, then the one without fog,
// which also draws the particles.
const int kNotebookLayerFogged = 2;
const int kNotebookLayerUnfogged = 1;
const int kNotebookParticleLayer = kNotebookLayerUnfogged;

// The light pre-pass layer of a mesh entity's render-hack bits: 2 gives the early layer, else 4
// the middle one, else the late one.
int transparentLayerOf(int renderHack);
// The notebook layer: hack bit 2 draws an entity in the fogged layer.
int notebookLayerOf(int renderHack);

// A translucent entity of a transparent pass and its sort key (view depth plus sort offset).
struct TransparentItem
{
    RenderEntity* entity;
    float key;
};

// The queue's meshes whose layer (layerOf their render hack) is layer and that have a
// translucent sub-mesh (fallback standing in for a missing material), then the particle
// entities when layer is particleLayer, sorted back to front with ties in queue order.
void gatherTransparentItems(Camera* camera, RenderQueue& queue, int layer, int (*layerOf)(int renderHack),
                            int particleLayer, Material* fallback, core::Array<TransparentItem>& items);

} // namespace engine
