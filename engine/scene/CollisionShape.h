// The shape records the script bindings make for rigid bodies. Each back end reads them through
// the type tag; they are owned by whoever made them and freed through the base.
#pragma once

#include "core/src/SharedPtr"
#include "core/src/Vec"
#include "engine/scene/CollisionMesh.h"

namespace engine {

struct CollisionShape
{
    enum Type
    {
        Plane = 0,
        Box = 1,
        Sphere = 2,
        Mesh = 3,
    };

    explicit CollisionShape(int type_) : type(type_) {}
    virtual ~CollisionShape() {}

    const int type;
};

struct PlaneShape : CollisionShape
{
    PlaneShape(const core::Vec3& normal_, float distance_)
        : CollisionShape(Plane), normal(normal_), distance(distance_)
    {
    }

    core::Vec3 normal;
    float distance;
};

// The script's vector unchanged; what it means is the back end's.
struct BoxShape : CollisionShape
{
    explicit BoxShape(const core::Vec3& size_) : CollisionShape(Box), size(size_) {}

    core::Vec3 size;
};

struct SphereShape : CollisionShape
{
    explicit SphereShape(float radius_) : CollisionShape(Sphere), radius(radius_) {}

    float radius;
};

// Holds its mesh, so a back end reading the shape never meets a freed one.
struct MeshShape : CollisionShape
{
    explicit MeshShape(CollisionMesh* mesh_) : CollisionShape(Mesh), mesh(mesh_) {}

    core::SharedPtr<CollisionMesh> mesh;
};

} // namespace engine
