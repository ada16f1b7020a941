/*
 * Makes collision meshes through the current physics engine and finds loaded ones again by name.
 * The constructor and destructor keep the global list in step with the live objects. load searches
 * that list before it asks the engine for a new mesh.
 */
#include "engine/scene/CollisionMesh.h"

#include "core/src/Debug"
#include "core/src/Exception"
#include "core/src/ScopedPtr"
#include "engine/scene/PhysicsEngine.h"

#include <cstring>

namespace engine {

namespace {

PhysicsEngine* currentPhysicsEngine()
{
    if (!g_currentPhysicsEngine)
        throw core::Exception("physics engine not initialized");
    return g_currentPhysicsEngine;
}

} // namespace

CollisionMesh::CollisionMesh()
{
    g_collisionMeshes.push_back(this);
}

CollisionMesh::~CollisionMesh()
{
    int i = g_collisionMeshes.indexOf(this);
    if (i >= 0)
        g_collisionMeshes.removeAt(i);
}

CollisionMesh* CollisionMesh::create(Mesh* mesh, int option)
{
    // The scoped pointer frees the new mesh if initFromMesh throws, and the destructor then takes
    // it off the list.
    core::ScopedPtr<CollisionMesh> collisionMesh(currentPhysicsEngine()->createCollisionMesh());
    collisionMesh->initFromMesh(mesh, option);
    return collisionMesh.release();
}

CollisionMesh* CollisionMesh::find(const char* name)
{
    const char* wanted = name ? name : "";
    for (CollisionMesh* mesh : g_collisionMeshes) {
        if (strcmp(mesh->m_name.c_str(), wanted) == 0)
            return mesh;
    }
    return nullptr;
}

CollisionMesh* CollisionMesh::load(const char* name)
{
    // A hit hands back the listed mesh itself, so several callers may share one object.
    if (CollisionMesh* found = find(name))
        return found;
    PhysicsEngine* engine = currentPhysicsEngine();
    debugPrint("Load collision mesh %s\n", name ? name : "");
    core::ScopedPtr<CollisionMesh> collisionMesh(engine->createCollisionMesh());
    collisionMesh->loadFromFile(name);
    return collisionMesh.release();
}

} // namespace engine
