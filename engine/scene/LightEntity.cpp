/*
 * Gives a light its extent in the world and its cube face visibility, both worked out on demand
 * from its node's matrix, its range, its spot angle and six clip distances. The setters for type,
 * range, angle and clip distance store the value and then call updateSpatialDS, so that a change
 * of extent is passed on. Baking a static shadow map can replace the clip distances, which in turn
 * changes the bounds and the face mask. The spot angle is kept as given and only bounded where a
 * figure is computed from it.
 */
#include "engine/scene/LightEntity.h"

#include "core/src/Geometry"
#include "engine/resources/RenderableTexture.h"
#include "engine/scene/Camera.h"
#include "engine/scene/DebugDraw.h"
#include "engine/scene/Node.h"
#include "engine/scene/Renderer.h"

#include <algorithm>
#include <cmath>

namespace engine {

// In each basis, row 0 cross row 1 gives row 2, so no face is mirrored: for +X, (0, 0, -1) x (0,
// 1, 0) = (1, 0, 0). The index is the face number that m_clipDistances and the visibility mask
// also use, so the order cannot change here alone.
const core::Mat3 g_cubeFaceBases[6] = {
    core::Mat3(core::Vec3(0, 0, -1), core::Vec3(0, 1, 0), core::Vec3(1, 0, 0)),
    core::Mat3(core::Vec3(0, 0, 1), core::Vec3(0, 1, 0), core::Vec3(-1, 0, 0)),
    core::Mat3(core::Vec3(1, 0, 0), core::Vec3(0, 0, -1), core::Vec3(0, 1, 0)),
    core::Mat3(core::Vec3(1, 0, 0), core::Vec3(0, 0, 1), core::Vec3(0, -1, 0)),
    core::Mat3(core::Vec3(1, 0, 0), core::Vec3(0, 1, 0), core::Vec3(0, 0, 1)),
    core::Mat3(core::Vec3(-1, 0, 0), core::Vec3(0, 1, 0), core::Vec3(0, 0, -1)),
};

namespace {

const float kHalfPi = 1.5707964f;
// The largest angle whose half still has a finite tangent.
const float kMaxSpotAngle = 3.1415925f;
const float kDefaultDistance = 100000;
const core::Color kYellow(255, 255, 0, 255);

// Faces in cube order: the world axis each one runs along, and its sign.
int faceAxis(int face)
{
    // Faces come in pairs, plus before minus: 0 and 1 give axis 0, 2 and 3 give 1, 4 and 5 give 2.
    return face / 2;
}

float axisValue(const core::Vec3& v, int axis)
{
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

void setAxisValue(core::Vec3& v, int axis, float value)
{
    (axis == 0 ? v.x : axis == 1 ? v.y : v.z) = value;
}

} // namespace

LightEntity::LightEntity(int type)
    : RenderEntity(TypeLight),
      m_lightColor(1, 1, 1),
      m_lightColor2(0, 0, 0),
      m_lightColor3(0, 0, 0),
      m_spotSharpness(0),
      m_castShadow(false),
      m_maxShadowDistance(kDefaultDistance),
      m_shadowMapSize(256),
      m_primaryLight(false),
      m_specular(true),
      m_debugDraw(false),
      m_visibleCubeFaces(0x3F),
      m_lightType(type),
      m_lightRange(1),
      m_spotAngle(kHalfPi)
{
    // The distances are filled before setLightType, which ends in updateSpatialDS and so needs
    // every field to hold its value.
    std::fill(m_clipDistances, m_clipDistances + kFaceCount, kDefaultDistance);
    setLightType(type);
}

LightEntity::~LightEntity() {}

core::SharedPtr<LightEntity> LightEntity::copy() const
{
    return core::SharedPtr<LightEntity>(new LightEntity(*this));
}

void LightEntity::setLightType(int type)
{
    m_lightType = type;
    // getWorldBounds has no real extent for these two types and returns a default box, so the
    // unbounded mark is set before the spatial update, not after it.
    setUnbounded(type == Ambient || type == Directional);
    updateSpatialDS();
}

void LightEntity::setLightRange(float range)
{
    m_lightRange = range;
    updateSpatialDS();
}

void LightEntity::setSpotAngle(float angle)
{
    m_spotAngle = angle;
    updateSpatialDS();
}

void LightEntity::setClipDistance(int face, float distance)
{
    if (face < 0 || face >= kFaceCount)
        return;
    m_clipDistances[face] = distance;
    updateSpatialDS();
}

void LightEntity::setStaticShadowMap(RenderableTexture* texture)
{
    m_staticShadowMap = texture;
}

RenderableTexture* LightEntity::renderStaticShadowMap(int size, float blurAngle, int passThrough,
                                                      bool replaceClipDistances)
{
    Renderer* renderer = currentRenderer();
    // Prefilled, so that faces the bake does not report keep their distances.
    float reported[kFaceCount];
    std::copy(m_clipDistances, m_clipDistances + kFaceCount, reported);
    RenderableTexture* texture = renderer->renderStaticShadowMap(this, size, blurAngle, passThrough, reported);
    // A bake that made nothing (a lost device, a back end that cannot bake) leaves the light
    // with what it had.
    if (!texture)
        return nullptr;
    m_staticShadowMap = texture;
    if (replaceClipDistances) {
        const int faces = m_lightType == Point ? kFaceCount : 1;
        for (int i = 0; i < faces; ++i) {
            // A distance of 0 switches a face off in getVisibleCubeFaces, and a bake must not
            // switch it on again. With distances 50 and 0 and reports of 12 and 30, the first
            // becomes 12 and the second stays 0.
            if (m_clipDistances[i] > 0)
                m_clipDistances[i] = reported[i];
        }
        // The loop writes the array directly instead of calling setClipDistance, so there is one
        // spatial update and not one for each face.
        updateSpatialDS();
    }
    return texture;
}

float LightEntity::boundedSpotAngle() const
{
    // A NaN would pass through both the max and the min below, since comparisons with it are
    // false, so it is caught first. Infinite angles also end up as 0, a cone without width.
    if (!std::isfinite(m_spotAngle))
        return 0;
    return std::min(std::max(m_spotAngle, 0.0f), kMaxSpotAngle);
}

core::Mat4x3 LightEntity::getNodeToWorld() const
{
    Node* node = getNode();
    return node ? node->getLocalToWorldMatrix() : core::Mat4x3();
}

core::Vec3 LightEntity::getWorldPosition() const
{
    return getNodeToWorld().translation();
}

core::Box LightEntity::getWorldBounds() const
{
    // The half width gained per unit of depth. At the default angle of half pi it is 1, so a
    // pyramid 10 deep reaches 10 to each side of its axis.
    const float t = std::tan(boundedSpotAngle() / 2);
    const core::Vec3 p = getWorldPosition();
    if (m_lightType == Point) {
        float reach[kFaceCount], halfWidth[kFaceCount];
        for (int f = 0; f < kFaceCount; ++f) {
            reach[f] = std::min(m_clipDistances[f], m_lightRange);
            halfWidth[f] = reach[f] * t;
        }
        core::Box box(p, p);
        for (int f = 0; f < kFaceCount; ++f) {
            // The face's own reach, and the spread of the four faces across its axis.
            float extent = std::max(0.0f, reach[f]);
            // A deep face can widen the box sideways. With t = 1, a +X reach of 10 and 2 for the
            // others, the +Y side extends by max(2, 10) = 10. Faces on the same axis are skipped
            // because their spread runs across it. As extent starts at 0 or more, a negative clip
            // distance cannot turn the box inside out.
            for (int g = 0; g < kFaceCount; ++g) {
                if (faceAxis(g) != faceAxis(f))
                    extent = std::max(extent, halfWidth[g]);
            }
            const int axis = faceAxis(f);
            if (f % 2 == 0)
                setAxisValue(box.max, axis, axisValue(p, axis) + extent);
            else
                setAxisValue(box.min, axis, axisValue(p, axis) - extent);
        }
        return box;
    }
    if (m_lightType == Spot) {
        const float d = std::min(m_clipDistances[0], m_lightRange);
        const float w = d * t;
        const core::Mat4x3 toWorld = getNodeToWorld();
        const core::Vec3 points[4] = {core::Vec3(-w, w, d), core::Vec3(w, w, d), core::Vec3(w, -w, d),
                                      core::Vec3(-w, -w, d)};
        // Starting at the apex keeps the light itself inside. The base corners are transformed one
        // by one and then enclosed, so the box stays tight around a rotated cone.
        core::Box box(p, p);
        for (const core::Vec3& local : points) {
            const core::Vec3 q = local * toWorld;
            box.min = core::Vec3(std::min(box.min.x, q.x), std::min(box.min.y, q.y), std::min(box.min.z, q.z));
            box.max = core::Vec3(std::max(box.max.x, q.x), std::max(box.max.y, q.y), std::max(box.max.z, q.z));
        }
        return box;
    }
    return core::Box();
}

void LightEntity::debugDraw()
{
    // The figures use the full light range and ignore the clip distances, so they can reach beyond
    // getWorldBounds.
    if (m_lightType != Point && m_lightType != Spot)
        return;
    const core::Vec3 p = getWorldPosition();
    DebugDraw::drawStar(p, 1, kYellow);
    if (m_lightType == Point)
        DebugDraw::drawSphere(p, m_lightRange, kYellow, 6);
    else
        DebugDraw::drawFrustum(getNodeToWorld(), boundedSpotAngle(), 1, 0.1f, m_lightRange, kYellow);
}

// Starts with all six bits set and clears those of faces shown to be out of view. The test errs
// towards keeping: a pyramid outside the frustum that is not wholly behind any single plane keeps
// its bit.
int LightEntity::getVisibleCubeFaces(Camera* camera) const
{
    int mask = 0x3F;
    const core::Vec3 p = getWorldPosition();
    for (int f = 0; f < kFaceCount; ++f) {
        if (m_clipDistances[f] == 0) {
            // For face 2 this clears bit 4, turning 0x3F into 0x3B.
            mask &= ~(1 << f);
            continue;
        }
        if (!camera)
            continue;
        core::Vec3 corners[8];
        // The angle is fixed at half pi, not the spot angle, because six such square pyramids
        // together fill the space around the light.
        core::computeFrustumCorners(corners, kHalfPi, 0, std::min(m_clipDistances[f], m_lightRange),
                                    core::Mat4x3(g_cubeFaceBases[f], p));
        // The apex (corner 3, as near is 0) and the four far corners.
        const core::Vec3* points[5] = {&corners[3], &corners[4], &corners[5], &corners[6], &corners[7]};
        for (int i = 0; i < 6; ++i) {
            const core::Plane& plane = camera->getPlane(i);
            bool allBehind = true;
            for (const core::Vec3* q : points)
                allBehind = allBehind && core::dot(plane.normal, *q) - plane.d < 0;
            // The five points span a convex pyramid, so if all are behind one plane, everything
            // between them is too, and the remaining planes need no test.
            if (allBehind) {
                mask &= ~(1 << f);
                break;
            }
        }
    }
    return mask;
}

} // namespace engine
