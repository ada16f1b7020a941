// The render entity of a light: ambient, directional, point or spot, with the colours, range,
// cone and shadow options that the light passes read, per-face clip distances and an optional
// baked shadow map.
#pragma once

#include "core/src/Mat"
#include "core/src/SharedPtr"
#include "core/src/Vec"
#include "engine/scene/RenderEntity.h"

#include <cstdint>

namespace engine {

class Camera;
class RenderableTexture;

// One basis per cube face, in the order +X, -X, +Y, -Y, +Z, -Z; row 2 is the face's direction.
extern const core::Mat3 g_cubeFaceBases[6];

class LightEntity : public RenderEntity
{
public:
    enum LightType
    {
        Ambient = 0,
        Directional = 1,
        Point = 2,
        Spot = 3,
    };

    static const int kFaceCount = 6;

    explicit LightEntity(int type);
    ~LightEntity() override;

    // A new entity with every field of this one, attached to no node; the baked shadow map is
    // shared.
    core::SharedPtr<LightEntity> copy() const;

    // Ambient and directional lights are unbounded.
    void setLightType(int type);
    int getLightType() const { return m_lightType; }
    void setLightRange(float range);
    float getLightRange() const { return m_lightRange; }
    // The full cone angle in radians, stored as given.
    void setSpotAngle(float angle);
    float getSpotAngle() const { return m_spotAngle; }
    // Faces +X, -X, +Y, -Y, +Z, -Z; a face outside 0..5 changes nothing.
    void setClipDistance(int face, float distance);
    // 0 for a face outside 0..5.
    float getClipDistance(int face) const { return face >= 0 && face < kFaceCount ? m_clipDistances[face] : 0; }

    // Null clears it.
    void setStaticShadowMap(RenderableTexture* texture);
    RenderableTexture* getStaticShadowMap() const { return m_staticShadowMap.get(); }
    // Bakes through the current renderer ("renderer not initialized" without one) and keeps
    // the result, null included. With replaceClipDistances each positive clip distance of the
    // baked faces (all six for a point light, else the first) takes the distance the bake
    // reports; a bake that reports none leaves them as they were.
    RenderableTexture* renderStaticShadowMap(int size, float blurAngle, int passThrough, bool replaceClipDistances);

    // Point lights: the reach of each face along the world axes; spot lights: the cone along
    // the node's +Z; other types the zero box.
    core::Box getWorldBounds() const override;
    // A yellow star with a sphere (point) or a frustum (spot).
    void debugDraw() override;
    // Bit f for each shadow cube face that may touch the camera's frustum; without a camera
    // only the faces with clip distance 0 are dropped.
    int getVisibleCubeFaces(Camera* camera) const;

    core::Vec3 m_lightColor;
    core::Vec3 m_lightColor2;
    core::Vec3 m_lightColor3;
    float m_spotSharpness;
    bool m_castShadow;
    float m_maxShadowDistance;
    int m_shadowMapSize;
    bool m_primaryLight;
    bool m_specular;
    bool m_debugDraw;
    // Written each frame by the back ends for point lights: bit i = face i.
    int32_t m_visibleCubeFaces;

private:
    // Field by field, so that copy takes every field there is.
    LightEntity(const LightEntity&) = default;

    // The cone angle that bounds and figures use: finite and within [0, just below pi].
    float boundedSpotAngle() const;
    core::Vec3 getWorldPosition() const;
    core::Mat4x3 getNodeToWorld() const;

    int m_lightType;
    float m_lightRange;
    float m_spotAngle;
    float m_clipDistances[kFaceCount];
    core::SharedPtr<RenderableTexture> m_staticShadowMap;
};

} // namespace engine
