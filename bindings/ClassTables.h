// The method tables and property lists of the engine classes, one pair per binding file, for
// the registrar's order table.
#pragma once

#include <lua.hpp>

// A const array at namespace scope is private to its source file unless an extern declaration came
// first. The binding files therefore have to include this header before they define their tables,
// or the registrar would not link. The sizes are left open, so a reader finds the end by the null
// entry.
extern const luaL_Reg kEngineSystemsFunctions[];
extern const luaL_Reg kRendererFunctions[];
// Property lists exist for some classes only; a class without one is registered with a null list.
extern const char* kRendererProperties[];

extern const luaL_Reg kSceneFunctions[];
extern const luaL_Reg kNodeFunctions[];
extern const char* kNodeProperties[];
// Camera and CameraControls come from the same binding file and have no property list.
extern const luaL_Reg kCameraFunctions[];
extern const luaL_Reg kCameraControlsFunctions[];

extern const luaL_Reg kMeshFunctions[];

extern const luaL_Reg kRenderableMeshFunctions[];
extern const luaL_Reg kRenderableTextureFunctions[];
extern const luaL_Reg kRenderableShaderFunctions[];
extern const luaL_Reg kRenderBufferFunctions[];
// RenderBuffer has no objects and so no traits: it registers by name, on the root class.
void registerRenderBufferClass(lua_State* L, const luaL_Reg* functions, const char** properties);
extern const luaL_Reg kRenderWindowFunctions[];

extern const luaL_Reg kVPXPlayerFunctions[];
extern const luaL_Reg kSSAOFilterFunctions[];
extern const luaL_Reg kFogFilterFunctions[];
extern const luaL_Reg kTonemapperFunctions[];

extern const luaL_Reg kRenderEntityFunctions[];
extern const char* kRenderEntityProperties[];
extern const luaL_Reg kMeshEntityFunctions[];
extern const char* kMeshEntityProperties[];
extern const luaL_Reg kSkeletonFunctions[];
extern const luaL_Reg kLightEntityFunctions[];
extern const char* kLightEntityProperties[];
extern const luaL_Reg kOccluderEntityFunctions[];

extern const luaL_Reg kParticleEntityFunctions[];
extern const luaL_Reg kParticleSystemFunctions[];
extern const luaL_Reg kParticleEmitterFunctions[];
extern const char* kParticleEmitterProperties[];

extern const luaL_Reg kMeshCDFFunctions[];
extern const luaL_Reg kModelFunctions[];
extern const luaL_Reg kFontFunctions[];
extern const luaL_Reg kAssetProcessorFunctions[];

extern const luaL_Reg kMaterialFunctions[];
extern const char* kMaterialProperties[];

extern const luaL_Reg kAnimationFunctions[];
extern const char* kAnimationProperties[];
extern const luaL_Reg kAnimationControllerFunctions[];
extern const luaL_Reg kAnimationStateFunctions[];
extern const char* kAnimationStateProperties[];

extern const luaL_Reg kHeightmapBuilderFunctions[];

// DebugDraw, ImmediateMode and Graphics have no objects and so no traits: they register by name,
// on the root class. ImmediateMode's registration also clears its drawing flag.
extern const luaL_Reg kDebugDrawFunctions[];
// The parameters match the function pointer in the registrar's rows, so this function can stand in
// the same table as the templated registrations. A change to one signature has to be made in all
// of them.
void registerDebugDrawClass(lua_State* L, const luaL_Reg* functions, const char** properties);
extern const luaL_Reg kImmediateModeFunctions[];
void registerImmediateModeClass(lua_State* L, const luaL_Reg* functions, const char** properties);
extern const luaL_Reg kGraphicsFunctions[];
void registerGraphicsClass(lua_State* L, const luaL_Reg* functions, const char** properties);

extern const luaL_Reg kPhysicsEngineFunctions[];
extern const luaL_Reg kDynamicsWorldFunctions[];
extern const luaL_Reg kCollisionMeshFunctions[];
// The plane, box, sphere and mesh shapes have no tables of their own: they are registered with
// null functions and name CollisionShape as their base.
extern const luaL_Reg kCollisionShapeFunctions[];
extern const luaL_Reg kRigidBodyFunctions[];
extern const char* kRigidBodyProperties[];
extern const luaL_Reg kPhysicsMaterialFunctions[];
extern const char* kPhysicsMaterialProperties[];
extern const luaL_Reg kCharacterControllerFunctions[];

// The five audio tables are defined together in one binding file, which checks each table's length
// at compile time.
extern const luaL_Reg kAudioEngineFunctions[];
extern const luaL_Reg kAudioWorldFunctions[];
extern const luaL_Reg kAudioListenerFunctions[];
extern const luaL_Reg kSampleFunctions[];
extern const luaL_Reg kSoundSourceFunctions[];
extern const char* kSoundSourceProperties[];
