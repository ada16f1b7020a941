// Camera and CameraControls: projections, user clip planes, frustum planes, view and world rays
// and projected points; the free-fly controller fed by the Frames' input listeners.
#include "bindings/CameraControlsEx.h"
#include "bindings/ClassTables.h"
#include "bindings/EngineGlue.h"
#include "host/Application.h"

namespace {

using engine::Camera;
using engine::CameraControls;

Camera* camera(lua_State* L)
{
    return checkObject<Camera>(L, 1);
}

CameraControls* controls(lua_State* L)
{
    return checkObject<CameraControls>(L, 1);
}

// Planes are numbered 1..6 in Lua.
int checkPlaneIndex(lua_State* L)
{
    // The index is argument 2, after the camera. 1 becomes 0 and 6 becomes 5 for the engine, while
    // 0 and 7 are refused; luaL_argerror does not return, so no index outside 0..5 gets out.
    int32_t index = checkInt32(L, 2);
    if (index < 1 || index > 6)
        luaL_argerror(L, 2, "invalid plane index");
    return index - 1;
}

// Leaves one new table on the stack, with the normal under "n" and the distance under "d".
void pushPlane(lua_State* L, const core::Plane& plane)
{
    // Room for two named fields and no array part. After each pushed vector the table lies at -2,
    // and lua_setfield pops the vector, so the table is on top again.
    lua_createtable(L, 0, 2);
    pushVec3(plane.normal, L);
    lua_setfield(L, -2, "n");
    setNumberField(L, "d", plane.d);
}

// Builds its table the same way as pushPlane, with the origin under "pos" and the direction under
// "dir".
void pushRay(lua_State* L, const core::Ray& ray)
{
    lua_createtable(L, 0, 2);
    pushVec3(ray.origin, L);
    lua_setfield(L, -2, "pos");
    pushVec3(ray.direction, L);
    lua_setfield(L, -2, "dir");
}

// ---- Camera ----

int create(lua_State* L)
{
    // All four numbers are read before the camera is allocated. A bad argument raises its error
    // here, when there is no new object yet that could be lost.
    float fov = checkFloat(L, 1);
    float aspect = checkFloat(L, 2);
    float nearPlane = checkFloat(L, 3);
    float farPlane = checkFloat(L, 4);
    pushNewObject<Camera>(L, new Camera(fov, aspect, nearPlane, farPlane));
    return 1;
}

int setProjectionMatrix(lua_State* L)
{
    Camera* c = camera(L);
    // Keeps a hold on the camera while the matrix is read from Lua, between fetching the pointer
    // and using it. It lasts to the end of the function and so covers the setter too.
    KeepAlive<Camera> hold(c);
    core::Mat4 projection;
    checkMat4(L, projection, 2);
    c->setProjectionMatrix(projection);
    return 0;
}

// For getters that are not const, such as getViewProjectionMatrix. A pointer to a const member
// function has another type and would not match this parameter, hence the second template below.
template <const core::Mat4& (Camera::*getter)()>
int getMatrix(lua_State* L)
{
    // Copies the matrix out of the camera first, so that pushing it, which works on the Lua state,
    // does not read through a reference into the camera.
    core::Mat4 matrix = (camera(L)->*getter)();
    pushMat4(L, matrix);
    return 1;
}

template <const core::Mat4& (Camera::*getter)() const>
int getStoredMatrix(lua_State* L)
{
    core::Mat4 matrix = (camera(L)->*getter)();
    pushMat4(L, matrix);
    return 1;
}

// Takes the camera, the plane number from 1 to 6, and then the plane, starting at argument 3.
int setUserClipPlane(lua_State* L)
{
    Camera* c = camera(L);
    int index = checkPlaneIndex(L);
    core::Plane plane;
    // The plane may come as one value or as separate numbers, so it has to be the last parameter.
    checkPlaneOrNumbers(3, plane, L);
    c->setUserClipPlane(index, plane);
    return 0;
}

int getUserClipPlane(lua_State* L)
{
    Camera* c = camera(L);
    // The plane is held by value before the result table is built.
    core::Plane plane = c->getUserClipPlane(checkPlaneIndex(L));
    pushPlane(L, plane);
    return 1;
}

int getPlane(lua_State* L)
{
    Camera* c = camera(L);
    core::Plane plane = c->getPlane(checkPlaneIndex(L));
    pushPlane(L, plane);
    return 1;
}

int getNear(lua_State* L)
{
    lua_pushnumber(L, camera(L)->getNear());
    return 1;
}

int getFar(lua_State* L)
{
    lua_pushnumber(L, camera(L)->getFar());
    return 1;
}

int getViewRay(lua_State* L)
{
    Camera* c = camera(L);
    // The point is a 2D vector at argument 2; the ray is taken by value and handed to Lua as a
    // table with "pos" and "dir".
    core::Ray ray = c->getViewRay(vec2At(L, 2));
    pushRay(L, ray);
    return 1;
}

int getWorldRay(lua_State* L)
{
    Camera* c = camera(L);
    core::Ray ray = c->getWorldRay(vec2At(L, 2));
    pushRay(L, ray);
    return 1;
}

// nil for a point behind the camera (the engine answers depth -1 then).
int projectWorldPoint(lua_State* L)
{
    Camera* c = camera(L);
    core::Vec3 point;
    checkVec3(L, point, 2);
    core::Vec3 projected = c->projectWorldPoint(point);
    // A depth of exactly 0 still counts as a result: z = 0 pushes the vector, z = -1 pushes nil.
    // Either branch leaves one value, matching the return of 1.
    if (projected.z < 0)
        lua_pushnil(L);
    else
        pushVec3(projected, L);
    return 1;
}

// ---- CameraControls ----

// Without a main Frame the controller has no window, and so no mouse look; it still listens, so
// a Frame made later feeds it keys.
int createControls(lua_State* L)
{
    // Argument 1 is the camera to steer and argument 2 an optional scale, 1 when left out. Both
    // are read before the controller is allocated.
    Camera* c = camera(L);
    float scale = optFloat(2, L, 1);
    pushNewObject<CameraControls>(L, new CameraControlsEx(g_mainFrame, c, scale));
    return 1;
}

int setCamera(lua_State* L)
{
    CameraControls* cc = controls(L);
    cc->setCamera(checkObject<Camera>(L, 2));
    return 0;
}

// Only the camera's existing proxy: none is made.
int getCamera(lua_State* L)
{
    // The controller hands back a Node pointer, so the Camera class is named for the lookup. When
    // there is no camera or the lookup reports false, nil is pushed, and the caller gets one value
    // in each case.
    engine::Node* c = controls(L)->getCamera();
    if (!c || !pushMappedProxy(L, c, classOf<Camera>()))
        lua_pushnil(L);
    return 1;
}

int setEnableControls(lua_State* L)
{
    CameraControls* cc = controls(L);
    cc->setEnableControls(BoolValue::check(L, 2));
    return 0;
}

int getEnableControls(lua_State* L)
{
    lua_pushboolean(L, controls(L)->getEnableControls());
    return 1;
}

int update(lua_State* L)
{
    // The controller is checked before the number, so errors come in argument order.
    CameraControls* cc = controls(L);
    cc->update(checkFloat(L, 2));
    return 0;
}

} // namespace

// The two projection matrices go through the template for const getters, the two view-projection
// ones through the other. Choosing the wrong template for a getter fails to compile.
const luaL_Reg kCameraFunctions[] = {
    {"create", guarded<create>},
    {"setProjectionMatrix", guarded<setProjectionMatrix>},
    {"getProjectionMatrix", guarded<getStoredMatrix<&Camera::getProjectionMatrix>>},
    {"getInverseProjectionMatrix", guarded<getStoredMatrix<&Camera::getInverseProjectionMatrix>>},
    {"getViewProjectionMatrix", guarded<getMatrix<&Camera::getViewProjectionMatrix>>},
    {"getInverseViewProjectionMatrix", guarded<getMatrix<&Camera::getInverseViewProjectionMatrix>>},
    {"setUserClipPlane", guarded<setUserClipPlane>},
    {"getUserClipPlane", guarded<getUserClipPlane>},
    {"setUserClipPlaneMask", guarded<callSetter<Int32Value, &Camera::setUserClipPlaneMask>>},
    {"getUserClipPlaneMask", guarded<callGetter<Int32Value, &Camera::getUserClipPlaneMask>>},
    {"setInverseCulling", guarded<callSetter<BoolValue, &Camera::setInverseCulling>>},
    {"getInverseCulling", guarded<callGetter<BoolValue, &Camera::getInverseCulling>>},
    {"setLodFactor", guarded<callSetter<FloatValue, &Camera::setLodFactor>>},
    {"getLodFactor", guarded<callGetter<FloatValue, &Camera::getLodFactor>>},
    {"getPlane", guarded<getPlane>},
    {"getNear", guarded<getNear>},
    {"getFar", guarded<getFar>},
    {"getViewRay", guarded<getViewRay>},
    {"getWorldRay", guarded<getWorldRay>},
    {"projectWorldPoint", guarded<projectWorldPoint>},
    {nullptr, nullptr},
};

// The create entry makes a CameraControlsEx, while the accessors are bound to members of the
// engine's CameraControls, the type its proxy is registered under.
const luaL_Reg kCameraControlsFunctions[] = {
    {"create", guarded<createControls>},
    {"setCamera", guarded<setCamera>},
    {"getCamera", guarded<getCamera>},
    {"setScale", guarded<callSetter<FloatValue, &CameraControls::setScale>>},
    {"getScale", guarded<callGetter<FloatValue, &CameraControls::getScale>>},
    {"setEnableControls", guarded<setEnableControls>},
    {"getEnableControls", guarded<getEnableControls>},
    {"update", guarded<update>},
    {nullptr, nullptr},
};
