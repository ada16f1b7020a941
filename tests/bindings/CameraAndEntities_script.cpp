// Cameras and render entities in the real executable, on the engine made for "gles2": no
// renderer, so what needs one says so.
#include "ScriptCases.h"
#include "support/LuaCaseHelpers.h"

namespace {

// Checks which camera, light and mesh calls work in the executable without a renderer, and which
// raise. The setup puts the rounding helpers first, because the cases call them, then makes the
// engine, a camera and a scene as globals. The first case moves the camera to 1 2 3, and later
// ones rely on that position.
const std::string kSetup = std::string(testing_support::kRoundLua) + R"(
EngineSystems.create({renderEngine = "gles2"})
cam = Camera.create(1.2, 0.75, 0.5, 500)
s = Scene.createSimpleScene()
)";

TEST(CameraAndEntitiesScript, WithoutARenderer)
{
    // The camera at z 3 looks along +Z, so the point at z -10 lies behind it and projects to nil.
    // The two bakes show the order of the checks: size 256 is accepted and then lacks a renderer,
    // while 100 is refused before the renderer is asked for.
    expectScriptCases(kSetup, {
        {"a camera node", "cam.Position = vec(1, 2, 3) return r(cam:getWorldPosition()), r(cam:getFar())", "1 2 3, 500"},
        {"user clip planes", "local p = cam:getUserClipPlane(6) return r(p.n), p.d", "0 0 1, 0"},
        {"plane index", "cam:getPlane(0)", "error: invalid plane index"},
        {"behind", "return cam:projectWorldPoint(vec(1, 2, -10))", "nil"},
        {"controls without a Frame", "local c = CameraControls.create(cam) c:update(0.1) "
                                     "return c:getCamera() == cam, r(cam:getPosition())",
         "true, 1 2 3"},
        {"a light node", "local n = s:createLight('spot', vec(1, 1, 1), vec(0, 0, 1), 4, 0.5) "
                         "return n:getRenderEntity():getEntityType(), n:getLightEntity().LightRange",
         "LightEntity, 4"},
        {"an occluder", "return OccluderEntity.create():getEntityType()", "???"},
        {"a mesh entity without a mesh", "return MeshEntity.create():getMesh(), s:createMesh():getMeshEntity() ~= nil",
         "nil, true"},
        {"a mesh needs the renderer", "MeshEntity.create(Mesh.createBox())", "error: renderer not initialized"},
        {"so does a bake", "LightEntity.create('point'):renderStaticShadowMap(256, 0, 0, false)",
         "error: renderer not initialized"},
        {"bad shadow map size first", "LightEntity.create('point'):renderStaticShadowMap(100, 0, 0, false)",
         "error: invalid shadow map size"},
        {"unbounded", "LightEntity.create('directional'):getWorldBounds()", "error: unbounded entity"},
        {"a wrong argument", "MeshEntity.create('box')", "error: Mesh or RenderableMesh expected, got string"},
    });
}

} // namespace
