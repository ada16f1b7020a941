/*
 * Registers the engine's classes with Lua by walking one constant table from top to bottom. A row
 * pairs a registering function with the method table and property list to hand it; for most
 * classes that function is a template instance which takes name and base from the class's traits,
 * and for the few without objects it is a function that registers by name. In the table a base
 * class stands before the classes derived from it, as Node does before Camera. HeightmapBuilder is
 * kept apart and has its own entry point.
 */
#include "bindings/EngineClasses.h"

#include "bindings/ClassTables.h"
#include "bindings/EngineClassTraits.h"
#include "bindings/NodeProxies.h"

namespace {

// One class: its traits give the name and the base; functions and properties may be null.
struct EngineClassRow
{
    // One plain function pointer type serves both the registerClass instances and the handwritten
    // functions, so the loop need not tell them apart.
    void (*registerRow)(lua_State* L, const luaL_Reg* functions, const char** properties);
    // Null for the four concrete collision shapes, which add no methods to their base.
    const luaL_Reg* functions;
    const char** properties;
};

// Builds a row from the type alone, so a class cannot be paired with another's name. Default
// arguments do not carry over to a function pointer, so the missing property list is filled in
// here as null.
template <typename T>
constexpr EngineClassRow row(const luaL_Reg* functions, const char** properties = nullptr)
{
    return {&registerClass<T>, functions, properties};
}

// The registration order. Rows join at their place as their classes are bound.
const EngineClassRow kEngineClasses[] = {
    row<engine::EngineSystems>(kEngineSystemsFunctions),
    row<engine::Renderer>(kRendererFunctions, kRendererProperties),
    row<engine::Scene>(kSceneFunctions),
    row<engine::Node>(kNodeFunctions, kNodeProperties),
    row<engine::Camera>(kCameraFunctions),
    row<engine::CameraControls>(kCameraControlsFunctions),
    row<engine::Mesh>(kMeshFunctions),
    row<engine::RenderableMesh>(kRenderableMeshFunctions),
    row<engine::RenderableTexture>(kRenderableTextureFunctions),
    row<engine::RenderableShader>(kRenderableShaderFunctions),
    {&registerRenderBufferClass, kRenderBufferFunctions, nullptr},
    row<engine::RenderWindow>(kRenderWindowFunctions),
    row<engine::VPXPlayer>(kVPXPlayerFunctions),
    row<engine::SSAOFilter>(kSSAOFilterFunctions),
    row<engine::FogFilter>(kFogFilterFunctions),
    row<engine::Tonemapper>(kTonemapperFunctions),
    row<engine::RenderEntity>(kRenderEntityFunctions, kRenderEntityProperties),
    row<engine::MeshEntity>(kMeshEntityFunctions, kMeshEntityProperties),
    row<engine::Skeleton>(kSkeletonFunctions),
    row<engine::LightEntity>(kLightEntityFunctions, kLightEntityProperties),
    row<engine::OccluderEntity>(kOccluderEntityFunctions),
    row<engine::ParticleEntity>(kParticleEntityFunctions),
    row<engine::ParticleSystem>(kParticleSystemFunctions),
    row<engine::ParticleEmitter>(kParticleEmitterFunctions, kParticleEmitterProperties),
    row<engine::MeshCDF>(kMeshCDFFunctions),
    row<engine::Model>(kModelFunctions),
    row<engine::Material>(kMaterialFunctions, kMaterialProperties),
    row<engine::Font>(kFontFunctions),
    row<engine::Animation>(kAnimationFunctions, kAnimationProperties),
    row<engine::AnimationController>(kAnimationControllerFunctions),
    row<engine::AnimationState>(kAnimationStateFunctions, kAnimationStateProperties),
    row<engine::AssetProcessor>(kAssetProcessorFunctions),
    {&registerDebugDrawClass, kDebugDrawFunctions, nullptr},
    {&registerImmediateModeClass, kImmediateModeFunctions, nullptr},
    {&registerGraphicsClass, kGraphicsFunctions, nullptr},
    row<engine::PhysicsEngine>(kPhysicsEngineFunctions),
    row<engine::DynamicsWorld>(kDynamicsWorldFunctions),
    row<engine::CollisionMesh>(kCollisionMeshFunctions),
    row<engine::CollisionShape>(kCollisionShapeFunctions),
    row<engine::PlaneShape>(nullptr),
    row<engine::BoxShape>(nullptr),
    row<engine::SphereShape>(nullptr),
    row<engine::MeshShape>(nullptr),
    row<engine::RigidBody>(kRigidBodyFunctions, kRigidBodyProperties),
    row<engine::PhysicsMaterial>(kPhysicsMaterialFunctions, kPhysicsMaterialProperties),
    row<engine::CharacterController>(kCharacterControllerFunctions),
    row<engine::AudioEngine>(kAudioEngineFunctions),
    row<engine::AudioWorld>(kAudioWorldFunctions),
    row<engine::AudioListener>(kAudioListenerFunctions),
    row<engine::Sample>(kSampleFunctions),
    row<engine::SoundSource>(kSoundSourceFunctions, kSoundSourceProperties),
};

} // namespace

void registerEngineClasses(lua_State* L)
{
    for (const EngineClassRow& entry : kEngineClasses)
        entry.registerRow(L, entry.functions, entry.properties);
    // Comes after the loop, when Node and the classes based on it have been registered.
    followNodeDestruction(L);
}

void registerHeightmapBuilder(lua_State* L)
{
    // Not reached from registerEngineClasses, so whoever sets up the Lua state has to call this as
    // well if scripts are to have the builder. It passes no property list.
    registerClass<::HeightmapBuilder>(L, kHeightmapBuilderFunctions);
}
