// Point and spot lights whose scissor rectangles are small enough that the light pass draws them
// without their stencil volumes, for a camera at the origin looking along +z at a wall at
// z = 10 (half-size 20) and the quads below: lights touching the wall, one lighting a quad that
// hangs in the air, one behind a quad that lies in front of its volume, a wide spot cone and a
// bright specular light, on which the thin shell that the volume's mesh leaves out of the sphere
// weighs the most. Both back ends draw them with and without the volumes and compare.
#pragma once

#include "core/src/Vec"
#include "engine/scene/LightEntity.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace testing_support {

struct SmallLightQuad
{
    core::Vec3 position;
    float halfSize;
};

struct SmallLight
{
    int type;
    core::Vec3 position;
    float range;
    core::Vec3 colour;
    float spotAngle;
    bool specular;
};

const float kSmallLightWallZ = 10;

inline const SmallLightQuad kSmallLightQuads[] = {
    {{-2, -1, 6.5f}, 0.4f},
    {{1.5f, -1, 5}, 0.3f},
};

inline const SmallLight kSmallLights[] = {
    {engine::LightEntity::Point, {0, 0, 9.2f}, 1.5f, {1, 0.8f, 0.6f}, 1, false},
    {engine::LightEntity::Point, {2, 1, 8.8f}, 2, {3, 3, 3}, 1, true},
    {engine::LightEntity::Point, {-2, -1, 6}, 1.2f, {0.6f, 1, 0.4f}, 1, false},
    {engine::LightEntity::Point, {1.5f, -1, 9.3f}, 1.5f, {0.5f, 0.5f, 1}, 1, false},
    {engine::LightEntity::Spot, {0, 0, 8}, 2.5f, {0.5f, 0.7f, 0.9f}, 2, false},
    {engine::LightEntity::Spot, {-3, 1.5f, 8.5f}, 2, {1, 1, 1}, 1, true},
};

// Adds the wall, the quads and the lights above through a fixture's own calls:
// addQuad(position, halfSize) and addLight(type, position, colour), which returns the light.
template <class AddQuad, class AddLight>
void addSmallLightScene(AddQuad addQuad, AddLight addLight)
{
    addQuad(core::Vec3(0, 0, kSmallLightWallZ), 20.0f);
    for (const SmallLightQuad& q : kSmallLightQuads)
        addQuad(q.position, q.halfSize);
    for (const SmallLight& l : kSmallLights) {
        engine::LightEntity* light = addLight(l.type, l.position, l.colour);
        light->setLightRange(l.range);
        light->setSpotAngle(l.spotAngle);
        light->m_specular = l.specular;
    }
}

// The channels of two float buffers of the same size that differ by more than tolerance.
inline int channelsApart(const std::vector<float>& a, const std::vector<float>& b, float tolerance)
{
    if (a.size() != b.size())
        return int(std::max(a.size(), b.size()));
    int apart = 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(std::fabs(a[i] - b[i]) <= tolerance))
            ++apart;
    return apart;
}

// The texels of a four-float buffer with a colour channel above level.
inline int texelsAbove(const std::vector<float>& texels, float level)
{
    int count = 0;
    for (size_t i = 0; i + 3 < texels.size(); i += 4)
        if (std::max(std::max(texels[i], texels[i + 1]), texels[i + 2]) > level)
            ++count;
    return count;
}

} // namespace testing_support
