/*
 * Makes renderable meshes through the current renderer and shares the loaded ones by file name.
 * Construction enters each object in g_renderableMeshes and destruction takes it out, so the name
 * search meets live objects only. Meshes from create are given no name here.
 */
#include "engine/resources/RenderableMesh.h"

#include "core/src/ScopedPtr"
#include "engine/assets/Mesh.h"
#include "engine/scene/Renderer.h"

namespace engine {

RenderableMesh::RenderableMesh()
{
    g_renderableMeshes.push_back(this);
}

RenderableMesh::~RenderableMesh()
{
    g_renderableMeshes.removeAt(g_renderableMeshes.indexOf(this));
}

RenderableMesh* RenderableMesh::create(Mesh* mesh, bool keepSourceData)
{
    // The scoped pointer deletes the object if init throws; on success release hands it to the
    // caller.
    core::ScopedPtr<RenderableMesh> renderable(currentRenderer()->createRenderableMesh());
    renderable->init(mesh, keepSourceData);
    return renderable.release();
}

RenderableMesh* RenderableMesh::load(const char* name, bool keepSourceData)
{
    // A hit returns the existing object as it was made; keepSourceData is not applied to it.
    if (RenderableMesh* shared = findByName(name))
        return shared;
    core::SharedPtr<Mesh> mesh(Mesh::load(name));
    // A mesh whose init failed is deleted here, so it is never found by name.
    core::ScopedPtr<RenderableMesh> renderable(currentRenderer()->createRenderableMesh());
    renderable->m_fileName = name;
    renderable->init(mesh.get(), keepSourceData);
    return renderable.release();
}

RenderableMesh* RenderableMesh::findByName(const char* name)
{
    for (RenderableMesh* renderable : g_renderableMeshes) {
        if (renderable->m_fileName == name)
            return renderable;
    }
    return nullptr;
}

} // namespace engine
