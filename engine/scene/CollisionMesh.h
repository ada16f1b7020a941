// Collision geometry made from a mesh or loaded by name. Every live one is listed in
// g_collisionMeshes, so that a named mesh is loaded once.
#pragma once

#include "core/src/Array"
#include "core/src/String"

namespace engine {

class Mesh;

class CollisionMesh
{
public:
    CollisionMesh();
    CollisionMesh(const CollisionMesh&) = delete;
    CollisionMesh& operator=(const CollisionMesh&) = delete;
    // Leaves the registry.
    virtual ~CollisionMesh();

    virtual void initFromMesh(Mesh* mesh, int option) = 0;
    // Setting the name is the back end loader's job.
    virtual void loadFromFile(const char* name) = 0;

    const core::String& getName() const { return m_name; }

    // A new mesh of the current physics engine, owned by the caller. Throws "physics engine not
    // initialized" without one.
    static CollisionMesh* create(Mesh* mesh, int option);
    // The first registered mesh whose name equals the text, or null.
    static CollisionMesh* find(const char* name);
    // find(name), else a new mesh of the current physics engine loaded from the file, after the
    // debug line "Load collision mesh %s\n". Throws "physics engine not initialized" without an
    // engine.
    static CollisionMesh* load(const char* name);

protected:
    core::String m_name;
};

// Every live collision mesh, in order of construction. Owns nothing.
extern core::Array<CollisionMesh*> g_collisionMeshes;

} // namespace engine
