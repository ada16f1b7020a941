// The registered classes against their published tables, entry by entry: the order of the
// registrar, bases, own functions, the functions copied from the root class, and properties.
#include "app/Composition.h"
#include "bindings/EngineClasses.h"
#include "host/Application.h"
#include "host/FrameBindings.h"
#include "host/PlatformClasses.h"
#include "host/SaveGameBindings.h"
#include "host/SysModule.h"
#include "support/engine/BindingTest.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

namespace {

using testing_support::BindingTest;

// One class: its base ("" for the root class), its number of own entries, its own entry names
// and its own property names, as the class tables publish them.
struct ExpectedClass
{
    const char* name;
    const char* base;
    int entries;
    const char* functions;
    const char* properties;
};

// The 51 engine classes in their registration order, then the terrain builder.
const ExpectedClass kExpected[] = {
    {"EngineSystems", "", 2,
     "create configureAssetPipeline",
     ""},
    {"Renderer", "", 49,
     "create active getRendererInfo getRenderStats enumerateResolutions setFlag getFlag "
     "setViewport resizeRenderBuffers isReadyToRender setRenderWindow setRefractionBuffer "
     "setRefractionClipPlane beginRender endRender renderScene renderSceneAndSimulatePhysics "
     "saveScreenShot getAvailableTextureMemory getSSAOFilter getFogFilter getTonemapper "
     "getGeometryBuffer setClearColor getClearColor setWireframe getWireframe "
     "setAmbientOcclusion getAmbientOcclusion setFog getFog setDiffuseMapping "
     "getDiffuseMapping setNormalMapping getNormalMapping setTextureFilter getTextureFilter "
     "setFXAA getFXAA setOcclusionCulling getOcclusionCulling setRenderMeshes getRenderMeshes "
     "setRenderShadows getRenderShadows setShadowQuality getShadowQuality "
     "setOcclusionCullingResolutionDivider getOcclusionCullingResolutionDivider",
     "ClearColor Wireframe AmbientOcclusion Fog DiffuseMapping NormalMapping TextureFilter FXAA RenderMeshes RenderShadows ShadowQuality DrawNormalBuffer DrawGlossinessBuffer DrawLightBuffer DrawAmbientOcclusionBuffer"},
    {"Scene", "", 10,
     "createSimpleScene createQuadTreeScene addNode removeNode findNode query createMesh "
     "createLight dispose __gc",
     ""},
    {"Node", "", 33,
     "addTo remove getParent getChildren findNode setScene setName getName setPosition "
     "getPosition setRotation getRotation setTransform getTransform getWorldPosition "
     "getWorldRotation getLocalToWorldMatrix getWorldToLocalMatrix fetchVector move rotate "
     "rotateAbout transform lookAt setRenderEntity setRigidBody setSoundSource getRenderEntity "
     "getMeshEntity getLightEntity getOccluderEntity getRigidBody getSoundSource",
     "Name Position Rotation Transform RenderEntity RigidBody SoundSource"},
    {"Camera", "Node", 20,
     "create setProjectionMatrix getProjectionMatrix getInverseProjectionMatrix "
     "getViewProjectionMatrix getInverseViewProjectionMatrix setUserClipPlane getUserClipPlane "
     "setUserClipPlaneMask getUserClipPlaneMask setInverseCulling getInverseCulling "
     "setLodFactor getLodFactor getPlane getNear getFar getViewRay getWorldRay "
     "projectWorldPoint",
     ""},
    {"CameraControls", "", 8,
     "create setCamera getCamera setScale getScale setEnableControls getEnableControls update",
     ""},
    {"Mesh", "", 46,
     "create createPlane createTetrahedron createBox createSphere createCone load saveFbx "
     "clone setNumVertices getNumVertices setIndices getIndices getNumIndices clearSegments "
     "addSegment getNumSegments getSegment setMaterial getBoundingSphere getBoundingBox "
     "transform translate rotate scale computeVertexNormals computeTangentVectors weldVertices "
     "unweldVertices optimizeSegments normalizeBoneWeights triangulate flipFaces raycast "
     "setVertexArray getVertexArray setNormalArray getNormalArray setTangentArray "
     "getTangentArray setBitangentArray getBitangentArray setColorArray getColorArray "
     "setTexcoordArray getTexcoordArray",
     ""},
    {"RenderableMesh", "", 7,
     "create load init getSourceData getBoundingBox getMaterials getFilename",
     ""},
    {"RenderableTexture", "", 6,
     "create load save getWidth getHeight getTextureByFilename",
     ""},
    {"RenderableShader", "", 4,
     "create initLightPrePassRendererShader initNotebookRendererShader createPostProcessShader",
     ""},
    {"RenderBuffer", "", 1,
     "create",
     ""},
    {"RenderWindow", "", 1,
     "create",
     ""},
    {"VPXPlayer", "", 7,
     "create open close update isDone getWidth getHeight",
     ""},
    {"SSAOFilter", "", 4,
     "setQuality getQuality setIntensity getIntensity",
     ""},
    {"FogFilter", "", 17,
     "setFogMode getFogMode setFogColor getFogColor setFogRange getFogRange setFogDensity "
     "getFogDensity setFogLightDirection getFogLightDirection setParticleTexture "
     "getParticleTexture setParticles setParticleSize getParticleSize setParticleColor "
     "getParticleColor",
     ""},
    {"Tonemapper", "", 2,
     "setSaturation getSaturation",
     ""},
    {"RenderEntity", "", 13,
     "setDrawBoundBox getDrawBoundBox setHidden getHidden setSortOffset getSortOffset "
     "setPassMask getPassMask setRenderHack getRenderHack getEntityType getNode getWorldBounds",
     "DrawBoundBox Hidden SortOffset PassMask"},
    {"MeshEntity", "RenderEntity", 32,
     "create setMesh getMesh setSkeleton getSkeleton setMaterial setMaterials getMaterials "
     "setEmissiveColor getEmissiveColor setCastShadow getCastShadow setStaticShadow "
     "getStaticShadow setDrawNormals getDrawNormals setDrawTangents getDrawTangents "
     "setManualBounds setManualBounds2 setDissolve getDissolve setDissolveStart "
     "getDissolveStart setDissolveEnd getDissolveEnd setShadowMinDistance getShadowMinDistance "
     "setShadowMaxDistance getShadowMaxDistance setSkinningDistance getSkinningDistance",
     "EmissiveColor CastShadow StaticShadow DrawNormals DrawTangents"},
    {"Skeleton", "", 0,
     "",
     ""},
    {"LightEntity", "RenderEntity", 32,
     "create setLightType getLightType setLightColor getLightColor setLightColor2 "
     "getLightColor2 setLightColor3 getLightColor3 setLightRange getLightRange setSpotAngle "
     "getSpotAngle setSpotSharpness getSpotSharpness setCastShadow getCastShadow "
     "setMaxShadowDistance getMaxShadowDistance setShadowMapSize getShadowMapSize "
     "setPrimaryLight getPrimaryLight setSpecular getSpecular setDebugDraw getDebugDraw "
     "setStaticShadowMap getStaticShadowMap setClipDistance getClipDistance "
     "renderStaticShadowMap",
     "LightType LightColor LightColor2 LightColor3 LightRange SpotAngle SpotSharpness CastShadow MaxShadowDistance ShadowMapSize PrimaryLight"},
    {"OccluderEntity", "RenderEntity", 3,
     "create setMesh getMesh",
     ""},
    {"ParticleEntity", "RenderEntity", 21,
     "create setParticleSystem setMesh getMesh setSkeleton getSkeleton setHeightmap "
     "getHeightmap setGroundPlaneY getGroundPlaneY setOpacity getOpacity setDistanceFadeStart "
     "getDistanceFadeStart setDistanceFadeEnd getDistanceFadeEnd isAlive reset start stop "
     "update",
     ""},
    {"ParticleSystem", "", 5,
     "create updateTimeStamp clear addParticleEmitter removeParticleEmitter",
     ""},
    {"ParticleEmitter", "", 57,
     "create setEmitterShape getEmitterShape setEmissionRate getEmissionRate setEmissionTime "
     "getEmissionTime setMaxParticles getMaxParticles setSpawnBurst getSpawnBurst "
     "setSprayAngle getSprayAngle setBoxMin getBoxMin setBoxMax getBoxMax setVelocity "
     "getVelocity setTexture getTexture setFrameRate getFrameRate setFrameSize getFrameSize "
     "setFrameCount getFrameCount setLifetime getLifetime setColor getColor setColorAnimation "
     "getColorAnimation setOpacity getOpacity setFadeIn getFadeIn setFadeOut getFadeOut "
     "setSize getSize setGravity getGravity setAirResistance getAirResistance setRotationSpeed "
     "getRotationSpeed setRandomInitialRotation getRandomInitialRotation setBlendMode "
     "getBlendMode setObjectSpace getObjectSpace setClampToGroundPlane getClampToGroundPlane "
     "setDepthBias getDepthBias",
     "EmitterShape EmissionRate EmissionTime MaxParticles SpawnBurst SprayAngle BoxMin BoxMax Mesh Skeleton Velocity Texture FrameRate FrameSize FrameCount Lifetime Color ColorAnimation Opacity FadeIn FadeOut Size Gravity AirResistance RotationSpeed RandomInitialRotation BlendMode ObjectSpace ClampToGroundPlane DepthBias"},
    {"MeshCDF", "", 1,
     "create",
     ""},
    {"Model", "", 7,
     "load __gc dispose instantiate getNodeCount getNode findNode",
     ""},
    {"Material", "", 40,
     "create clone findMaterialByName getMaterialByName setName getName setDiffuseMap "
     "getDiffuseMap setSpecularMap getSpecularMap setNormalMap getNormalMap setEmissiveMap "
     "getEmissiveMap setShader getShader setDoubleSided getDoubleSided setLighting getLighting "
     "setAmbientOcclusion getAmbientOcclusion setCastShadow getCastShadow setAlphaTest "
     "getAlphaTest setBlendMode getBlendMode setTextureAddressMode getTextureAddressMode "
     "setTexcoordScaleOffset getTexcoordScaleOffset setGlossiness getGlossiness setDepthBias "
     "getDepthBias setTexture setTextureFilter setTextureAddress setParam",
     "Name DiffuseMap SpecularMap NormalMap Shader DoubleSided Lighting CastShadow AlphaTest BlendMode TextureAddressMode Glossiness DepthBias"},
    {"Font", "", 7,
     "create load loadTrueType getLineHeight getMaxBearingY getTextWidth isPrintable",
     ""},
    {"Animation", "", 11,
     "load setName getName setFramesPerSecond getFramesPerSecond setFrameCount getFrameCount "
     "getLength getFilename addEvent removeEvents",
     "Name FramesPerSecond FrameCount Length"},
    {"AnimationController", "", 13,
     "create bind addClip play crossfade stop isPlaying getAnimationState "
     "getAnimationStateCount sample advance update getEvents",
     ""},
    {"AnimationState", "", 16,
     "setAnimation getAnimation getName setLayer getLayer setTime getTime setWeight getWeight "
     "setSpeed getSpeed setLoop getLoop setEnabled getEnabled advance",
     "Animation Name Layer Time Weight Speed Loop Enabled"},
    {"AssetProcessor", "", 5,
     "find processFile getFileExtension getNativeFileExtension getNativeFile",
     ""},
    {"DebugDraw", "", 10,
     "drawLine2 drawLine3 drawBox2 drawBox3 drawSphere drawCapsule drawFrustum drawBase "
     "drawText drawText3D",
     ""},
    {"ImmediateMode", "", 34,
     "setTransform setIdentityTransform translate rotate scale setLineWidth setBlendMode "
     "setTextureFilterMode setTextureAddressMode clipTo resetClip getClipRect pushState "
     "popState beginDraw endDraw drawPoint drawLine drawLine3D drawLineAntialiased drawRect "
     "drawImage drawImageV drawText drawParagraph fillRect fillRoundedRect "
     "fillRoundedRectAntialiased fillPolygon beginShape vertexPosition vertexColor "
     "vertexTexcoord endShape",
     ""},
    {"Graphics", "", 5,
     "setRenderTarget setViewport clear drawRect blit",
     ""},
    {"PhysicsEngine", "", 1,
     "active",
     ""},
    {"DynamicsWorld", "", 6,
     "create setGravity enableCollisions enableContactReporting raycastAnyShape "
     "getContactReport",
     ""},
    {"CollisionMesh", "", 2,
     "create load",
     ""},
    {"CollisionShape", "", 4,
     "createPlane createBox createSphere createMesh",
     ""},
    {"PlaneShape", "CollisionShape", 0,
     "",
     ""},
    {"BoxShape", "CollisionShape", 0,
     "",
     ""},
    {"SphereShape", "CollisionShape", 0,
     "",
     ""},
    {"MeshShape", "CollisionShape", 0,
     "",
     ""},
    {"RigidBody", "", 19,
     "create setMaterial setMass setCenterOfMassOffset setBodyFlag setPosition "
     "setLinearVelocity setAngularVelocity setLinearDamping setAngularDamping getMaterial "
     "getMass getPosition getLinearVelocity getAngularVelocity getLinearDamping "
     "getAngularDamping addForce addVelocity",
     "Material Mass Position LinearVelocity AngularVelocity LinearDamping AngularDamping"},
    {"PhysicsMaterial", "", 7,
     "create setRestitution setStaticFriction setDynamicFriction getRestitution "
     "getStaticFriction getDynamicFriction",
     "Restitution StaticFriction DynamicFriction"},
    {"CharacterController", "", 5,
     "create setPosition getPosition move draw",
     ""},
    {"AudioEngine", "", 4,
     "active beginFrame render endFrame",
     ""},
    {"AudioWorld", "", 3,
     "create setVolume getVolume",
     ""},
    {"AudioListener", "Node", 3,
     "create setVolume getVolume",
     ""},
    {"Sample", "", 2,
     "load getSampleByFilename",
     ""},
    {"SoundSource", "", 20,
     "create play playStream stop isPlaying setVolume getVolume setMute getMute setMinDistance "
     "getMinDistance setMaxDistance getMaxDistance setPitch getPitch setLoop getLoop "
     "getSamplePosition getState getNode",
     "Volume MinDistance MaxDistance Loop"},
    {"HeightmapBuilder", "", 4,
     "create tessellateTile createMesh getNumIndices",
     ""},
};

const char* kAccessorless[] = {
    "getDrawNormalBuffer", "setDrawNormalBuffer", "getDrawGlossinessBuffer", "setDrawGlossinessBuffer",
    "getDrawLightBuffer", "setDrawLightBuffer", "getDrawAmbientOcclusionBuffer", "setDrawAmbientOcclusionBuffer",
    "getMesh@ParticleEmitter", "setMesh@ParticleEmitter", "getSkeleton@ParticleEmitter", "setSkeleton@ParticleEmitter",
    "setLength", "setName@AnimationState",
};

std::set<std::string> words(const char* text)
{
    std::istringstream in(text);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

std::string joined(const std::set<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : " ") + name;
    return text;
}

class ClassTablesTest : public BindingTest
{
protected:
    // Pushes the class table of the name ("" is the root class), read raw from the registry.
    void pushClass(const std::string& name)
    {
        lua_getfield(L, LUA_REGISTRYINDEX, name.empty() ? "brisk.root_class" : name.c_str());
    }

    // Names of the function fields of the class table on top, with the functions.
    std::map<std::string, const void*> functionsOf(const std::string& name)
    {
        std::map<std::string, const void*> functions;
        pushClass(name);
        lua_pushnil(L);
        while (lua_next(L, -2)) {
            if (lua_type(L, -2) == LUA_TSTRING && lua_isfunction(L, -1))
                functions[lua_tostring(L, -2)] = lua_topointer(L, -1);
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        return functions;
    }

    // The native function behind a field of a class table.
    lua_CFunction nativeOf(const std::string& name, const char* field)
    {
        pushClass(name);
        lua_getfield(L, -1, field);
        lua_CFunction f = lua_tocfunction(L, -1);
        lua_pop(L, 2);
        return f;
    }

    std::set<std::string> propertiesOf(const std::string& name)
    {
        std::set<std::string> names;
        pushClass(name);
        lua_pushliteral(L, "properties");
        lua_rawget(L, -2);
        if (lua_istable(L, -1)) {
            lua_pushnil(L);
            while (lua_next(L, -2)) {
                lua_pop(L, 1);
                names.insert(lua_tostring(L, -1));
            }
        }
        lua_pop(L, 2);
        return names;
    }

    std::set<std::string> expectedProperties(const ExpectedClass& c)
    {
        std::set<std::string> names = words(c.properties);
        for (const ExpectedClass& base : kExpected) {
            if (*c.base && base.name == std::string(c.base)) {
                std::set<std::string> inherited = expectedProperties(base);
                names.insert(inherited.begin(), inherited.end());
            }
        }
        return names;
    }
};

TEST_F(ClassTablesTest, EveryClassHasItsBaseItsEntriesAndItsProperties)
{
    const std::map<std::string, const void*> root = functionsOf("");
    const std::set<std::string> rootNames = {"dispose", "__gc", "__tostring", "isDisposed"};
    int entries = 0;
    std::set<lua_CFunction> natives;
    for (const ExpectedClass& c : kExpected) {
        SCOPED_TRACE(c.name);
        const std::set<std::string> expected = words(c.functions);
        ASSERT_EQ(static_cast<int>(expected.size()), c.entries) << "the table of this test";

        // The global is the registry's class table; type and baseclass are its own fields.
        lua_getglobal(L, c.name);
        pushClass(c.name);
        ASSERT_TRUE(lua_istable(L, -1));
        EXPECT_TRUE(lua_rawequal(L, -1, -2));
        lua_pushliteral(L, "type");
        lua_rawget(L, -2);
        EXPECT_STREQ(lua_tostring(L, -1), c.name);
        lua_pushliteral(L, "baseclass");
        lua_rawget(L, -3);
        pushClass(c.base);
        EXPECT_TRUE(lua_rawequal(L, -1, -2)) << "base " << (*c.base ? c.base : "root class");
        lua_pop(L, 5);

        // Own entries: the functions the base does not have, or has as another function.
        const std::map<std::string, const void*> base = functionsOf(c.base);
        std::set<std::string> own;
        for (const auto& [name, function] : functionsOf(c.name)) {
            if (name == "__index" || name == "__newindex")
                continue;
            auto inBase = base.find(name);
            if (inBase == base.end() || inBase->second != function) {
                own.insert(name);
                natives.insert(nativeOf(c.name, name.c_str()));
            }
        }
        EXPECT_EQ(joined(own), joined(expected));
        entries += static_cast<int>(own.size());

        // The root class's four functions, but where a class lists its own.
        const std::map<std::string, const void*> mine = functionsOf(c.name);
        for (const std::string& name : rootNames) {
            if (!expected.count(name)) {
                EXPECT_EQ(mine.at(name), root.at(name)) << name;
            }
        }

        // The property set: the base's and the own names; an accessor pair behind each, but
        // for the properties that have none.
        const std::set<std::string> properties = expectedProperties(c);
        EXPECT_EQ(joined(propertiesOf(c.name)), joined(properties));
        for (const std::string& property : properties) {
            for (const char* prefix : {"get", "set"}) {
                std::string accessor = prefix + property;
                bool without = std::find_if(std::begin(kAccessorless), std::end(kAccessorless), [&](const char* a) {
                                   return accessor == a || accessor + "@" + c.name == a;
                               }) != std::end(kAccessorless);
                EXPECT_EQ(mine.count(accessor), without ? 0u : 1u) << accessor;
            }
        }
    }
    // The engine classes' tables, without the terrain builder's four.
    EXPECT_EQ(entries, 605 + 4);
    EXPECT_EQ(natives.size(), 603u + 4u);
}

TEST_F(ClassTablesTest, SceneAndModelListOneFunctionTwiceUnlikeTheRoot)
{
    lua_CFunction rootDispose = nativeOf("", "dispose");
    for (const char* name : {"Scene", "Model"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(nativeOf(name, "dispose"), nativeOf(name, "__gc"));
        EXPECT_NE(nativeOf(name, "dispose"), rootDispose);
        EXPECT_NE(nativeOf(name, "__gc"), nativeOf("", "__gc"));
    }
}

// The properties without accessors raise the framework's text, reading and writing; the
// read-only ones read.
TEST_F(ClassTablesTest, PropertiesWithoutAccessorsRaise)
{
    createEngineSystems(0);
    expectCases({
        {"renderer get", "return Renderer.active().DrawNormalBuffer", "error: internal error: property accessor not found"},
        {"renderer set", "Renderer.active().DrawLightBuffer = true", "error: internal error: property accessor not found"},
        {"renderer set 2", "Renderer.active().DrawGlossinessBuffer = true", "error: internal error: property accessor not found"},
        {"renderer get 2", "return Renderer.active().DrawAmbientOcclusionBuffer", "error: internal error: property accessor not found"},
        {"emitter mesh", "return ParticleEmitter.create().Mesh", "error: internal error: property accessor not found"},
        {"emitter skeleton", "ParticleEmitter.create().Skeleton = nil", "error: internal error: property accessor not found"},
        {"a switch", "local r = Renderer.active() r.Fog = true return r.Fog, r:getFog()", "true, true"},
        {"not a property", "return Renderer.active().Nothing", "nil"},
        {"a method on the class table", "return Mesh.getNumVertices()", "error: Mesh expected, got no value"},
        {"camera reads Position", "local c = Camera.create(1, 1, 1, 10) c:setPosition(1, 2, 3) return c.Position[3], Camera.getPosition == Node.getPosition", "3, true"},
    });
}

// The registrations of the composition, in order: the framework, the host's classes, the
// terrain builder on the root class, then the engine classes in the published order.
TEST(ClassOrderTest, TheCompositionRegistersTheBuilderThenTheEngineClassesInOrder)
{
    testing_support::StateGuard state;
    testing_support::RegistryGuard registries;
    Application application;
    composeApplication(application);
    const auto& list = application.m_registrations;
    auto at = [&](ScriptRegistration r) { return std::find(list.begin(), list.end(), r) - list.begin(); };
    const long builder = at(registerHeightmapBuilder);
    const long engine = at(registerEngineClasses);
    ASSERT_LT(engine, static_cast<long>(list.size()));
    EXPECT_EQ(engine, builder + 1);
    EXPECT_EQ(engine + 1, static_cast<long>(list.size()));
    for (ScriptRegistration host : {initScriptBindings, registerSysModule, registerPlatformClasses, registerFrameClasses,
                                     registerSaveGameClasses})
        EXPECT_LT(at(host), builder);

    // The globals as they are first set, through a recording metatable on the globals table.
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    ASSERT_EQ(luaL_dostring(L, R"(
        order = {}
        setmetatable(_G, {__newindex = function(t, k, v) order[#order + 1] = k rawset(t, k, v) end}))"),
              0);
    for (ScriptRegistration registration : list)
        registration(L);
    ASSERT_EQ(luaL_dostring(L, "setmetatable(_G, nil) return table.concat(order, ' ')"), 0);
    std::string order = lua_tostring(L, -1);
    lua_close(L);
    for (ShutdownStep step : application.m_shutdownSteps)
        step();

    std::string expected;
    for (const ExpectedClass& c : kExpected) {
        if (std::string(c.name) != "HeightmapBuilder")
            expected += (expected.empty() ? "" : " ") + std::string(c.name);
    }
    size_t builderAt = order.find("HeightmapBuilder ");
    ASSERT_NE(builderAt, std::string::npos) << order;
    EXPECT_EQ(order.substr(builderAt), "HeightmapBuilder " + expected);
}

} // namespace
