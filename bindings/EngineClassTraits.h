// The Lua name and proxy kind of every engine class the scripts see. Every binding file includes
// this one header, so a class's name and base are written once. Node's entry and pushNode live
// in the host's glue. The renderer's traits are counted (Renderer.active); the one proxy that
// owns a renderer outright is made by hand where Renderer.create makes it.
#pragma once

#include "engine/assets/Animation.h"
#include "engine/assets/AnimationState.h"
#include "engine/assets/AssetProcessor.h"
#include "engine/assets/Font.h"
#include "engine/assets/HeightmapBuilder.h"
#include "engine/assets/Material.h"
#include "engine/assets/Mesh.h"
#include "engine/resources/RenderableMesh.h"
#include "engine/resources/RenderableShader.h"
#include "engine/resources/RenderableTexture.h"
#include "engine/scene/AnimationController.h"
#include "engine/scene/AudioEngine.h"
#include "engine/scene/AudioListener.h"
#include "engine/scene/AudioWorld.h"
#include "engine/scene/Camera.h"
#include "engine/scene/CameraControls.h"
#include "engine/scene/CharacterController.h"
#include "engine/scene/CollisionMesh.h"
#include "engine/scene/CollisionShape.h"
#include "engine/scene/DynamicsWorld.h"
#include "engine/scene/EngineSystems.h"
#include "engine/scene/FogFilter.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/MeshCDF.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/Model.h"
#include "engine/scene/OccluderEntity.h"
#include "engine/scene/ParticleEmitter.h"
#include "engine/scene/ParticleEntity.h"
#include "engine/scene/ParticleSystem.h"
#include "engine/scene/PhysicsEngine.h"
#include "engine/scene/PhysicsMaterial.h"
#include "engine/scene/RenderEntity.h"
#include "engine/scene/RenderWindow.h"
#include "engine/scene/Renderer.h"
#include "engine/scene/RigidBody.h"
#include "engine/scene/SSAOFilter.h"
#include "engine/scene/Sample.h"
#include "engine/scene/Scene.h"
#include "engine/scene/Skeleton.h"
#include "engine/scene/SoundSource.h"
#include "engine/scene/Tonemapper.h"
#include "engine/scene/VPXPlayer.h"
#include "host/ObjectGlue.h"

// Writes one full specialization of ClassTraits. The variable part goes to ClassKind whole: first
// the ownership, then the base class if there is one. The Camera line becomes a struct derived
// from ClassKind<Ownership::Counted, engine::Node> whose name is "Camera". A specialization has to
// be seen before the first use that would instantiate the traits for that type, which is why all
// of them stand in one shared header.
#define DELVHOLD_ENGINE_CLASS(Type, LuaName, ...)                     \
    template <>                                                       \
    struct ClassTraits<Type> : ClassKind<__VA_ARGS__>                 \
    {                                                                 \
        static constexpr const char* name = LuaName;                  \
    }

// The one class here whose proxies borrow; the rows below are all counted.
DELVHOLD_ENGINE_CLASS(engine::EngineSystems, "EngineSystems", Ownership::Borrowing);
DELVHOLD_ENGINE_CLASS(engine::Renderer, "Renderer", Ownership::Counted);
DELVHOLD_ENGINE_CLASS(engine::Scene, "Scene", Ownership::Counted);
// Node is given as base, so a camera's proxy belongs to the Node family too. Node's own traits
// have to be known by this point, and they come in through the host's glue.
DELVHOLD_ENGINE_CLASS(engine::Camera, "Camera", Ownership::Counted, engine::Node);
// Scripts get CameraControlsEx objects under this entry: that class has no traits of its own, and
// its proxies are pushed as the engine's base type.
DELVHOLD_ENGINE_CLASS(engine::CameraControls, "CameraControls", Ownership::Counted);
DELVHOLD_ENGINE_CLASS(engine::Mesh, "Mesh", Ownership::Counted);
DELVHOLD_ENGINE_CLASS(engine::RenderableMesh, "RenderableMesh", Ownership::Counted);
DELVHOLD_ENGINE_CLASS(engine::RenderableTexture, "RenderableTexture", Ownership::Counted);
DELVHOLD_ENGINE_CLASS(engine::RenderableShader, "RenderableShader", Ownership::Counted);
DELVHOLD_ENGINE_CLASS(engine::RenderWindow, "RenderWindow", Ownership::Counted);
DELVHOLD_ENGINE_CLASS(engine::VPXPlayer, "VPXPlayer", Ownership::Counted);
DELVHOLD_ENGINE_CLASS(engine::SSAOFilter, "SSAOFilter", Ownership::Counted);
DELVHOLD_ENGINE_CLASS(engine::FogFilter, "FogFilter", Ownership::Counted);
DELVHOLD_ENGINE_CLASS(engine::Tonemapper, "Tonemapper", Ownership::Counted);
// Base of the mesh, light, occluder and particle entities below. It names no base itself, so as
// far as these traits go that family starts here.
DELVHOLD_ENGINE_CLASS(engine::RenderEntity, "RenderEntity", Ownership::Counted);
DELVHOLD_ENGINE_CLASS(engine::MeshEntity, "MeshEntity", Ownership::Counted, engine::RenderEntity);
// Not part of the entity family, though it stands among its members: no base is given.
DELVHOLD_ENGINE_CLASS(engine::Skeleton, "Skeleton", Ownership::Counted);
DELVHOLD_ENGINE_CLASS(engine::LightEntity, "LightEntity", Ownership::Counted, engine::RenderEntity);
DELVHOLD_ENGINE_CLASS(engine::OccluderEntity, "OccluderEntity", Ownership::Counted, engine::RenderEntity);
DELVHOLD_ENGINE_CLASS(engine::ParticleEntity, "ParticleEntity", Ownership::Counted, engine::RenderEntity);
// The system and its emitters are separate classes without a base; of the three particle classes
// only ParticleEntity is a RenderEntity.
DELVHOLD_ENGINE_CLASS(engine::ParticleSystem, "ParticleSystem", Ownership::Counted);
DELVHOLD_ENGINE_CLASS(engine::ParticleEmitter, "ParticleEmitter", Ownership::Counted);
DELVHOLD_ENGINE_CLASS(engine::MeshCDF, "MeshCDF", Ownership::Counted);
DELVHOLD_ENGINE_CLASS(engine::Model, "Model", Ownership::Counted);
DELVHOLD_ENGINE_CLASS(engine::Material, "Material", Ownership::Counted);
DELVHOLD_ENGINE_CLASS(engine::Font, "Font", Ownership::Counted);
DELVHOLD_ENGINE_CLASS(engine::Animation, "Animation", Ownership::Counted);
DELVHOLD_ENGINE_CLASS(engine::AnimationController, "AnimationController", Ownership::Counted);
DELVHOLD_ENGINE_CLASS(engine::AnimationState, "AnimationState", Ownership::Counted);
DELVHOLD_ENGINE_CLASS(engine::AssetProcessor, "AssetProcessor", Ownership::Counted);
DELVHOLD_ENGINE_CLASS(engine::PhysicsEngine, "PhysicsEngine", Ownership::Counted);
DELVHOLD_ENGINE_CLASS(engine::DynamicsWorld, "DynamicsWorld", Ownership::Counted);
DELVHOLD_ENGINE_CLASS(engine::CollisionMesh, "CollisionMesh", Ownership::Counted);
// Base of the four concrete shapes that follow. Its function table is the one they rely on, since
// their own rows in the registrar carry none.
DELVHOLD_ENGINE_CLASS(engine::CollisionShape, "CollisionShape", Ownership::Counted);
// The concrete shapes need traits even without methods of their own, because registerClass and the
// proxies take the Lua name and the base from here.
DELVHOLD_ENGINE_CLASS(engine::PlaneShape, "PlaneShape", Ownership::Counted, engine::CollisionShape);
DELVHOLD_ENGINE_CLASS(engine::BoxShape, "BoxShape", Ownership::Counted, engine::CollisionShape);
DELVHOLD_ENGINE_CLASS(engine::SphereShape, "SphereShape", Ownership::Counted, engine::CollisionShape);
DELVHOLD_ENGINE_CLASS(engine::MeshShape, "MeshShape", Ownership::Counted, engine::CollisionShape);
DELVHOLD_ENGINE_CLASS(engine::RigidBody, "RigidBody", Ownership::Counted);
DELVHOLD_ENGINE_CLASS(engine::PhysicsMaterial, "PhysicsMaterial", Ownership::Counted);
DELVHOLD_ENGINE_CLASS(engine::CharacterController, "CharacterController", Ownership::Counted);
// Counted like the other audio classes, although scripts can also reach the current engine through
// the "active" function, which reads a global.
DELVHOLD_ENGINE_CLASS(engine::AudioEngine, "AudioEngine", Ownership::Counted);
DELVHOLD_ENGINE_CLASS(engine::AudioWorld, "AudioWorld", Ownership::Counted);
// With Camera the second class here that has Node as its base. The bindings for sound sources, by
// contrast, reach a node through getNode.
DELVHOLD_ENGINE_CLASS(engine::AudioListener, "AudioListener", Ownership::Counted, engine::Node);
DELVHOLD_ENGINE_CLASS(engine::Sample, "Sample", Ownership::Counted);
// No base: a source is attached to a node but is not one itself.
DELVHOLD_ENGINE_CLASS(engine::SoundSource, "SoundSource", Ownership::Counted);
// This type lives in the global namespace, and the leading colons say so. It has traits like the
// rest but no row in the registrar's table; a function of its own registers it.
DELVHOLD_ENGINE_CLASS(::HeightmapBuilder, "HeightmapBuilder", Ownership::Counted);

#undef DELVHOLD_ENGINE_CLASS
