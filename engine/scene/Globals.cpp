// The process-wide lists of the engine, in one translation unit so that they are built in the
// order below and destroyed in the reverse one. core::Array's constructor is constexpr, so every
// list is constant-initialised: objects made during static initialisation anywhere can register.
// Their destructors are registered after core's registries, which therefore outlive them.
#include "engine/assets/Animation.h"
#include "engine/assets/AssetProcessor.h"
#include "engine/assets/Material.h"
#include "engine/assets/Mesh.h"
#include "engine/resources/RenderableTexture.h"
#include "engine/scene/CollisionMesh.h"
#include "engine/scene/DebugDraw.h"
#include "engine/scene/Model.h"
#include "engine/scene/Renderer.h"

namespace engine {

// The renderer's keep-alive lists hold references; everything after them lists objects it
// does not own.
core::Array<core::SharedPtr<RenderableTexture>> g_pendingResources;
core::Array<core::SharedPtr<RenderableTexture>> g_retainedResources;
core::Array<CollisionMesh*> g_collisionMeshes;

namespace DebugDraw {

core::Array<DebugDrawPoint> g_points;
core::Array<DebugDrawLine> g_lines;
core::Array<DebugDrawLine2D> g_lines2D;
core::Array<DebugDrawText> g_texts;
core::Array<DebugDrawText> g_texts3D;

} // namespace DebugDraw

core::Array<Material*> g_materials;
core::Array<core::SharedPtr<AssetProcessor>> g_assetProcessors[AssetProcessor::kAssetTypes];
core::Array<Mesh*> g_meshes;
core::Array<Animation*> g_animations;
core::Array<core::String> g_animationNodeNames;
core::Array<Model*> g_models;

} // namespace engine
