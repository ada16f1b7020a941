/*
 * Keeps each renderable mesh in a global list from construction to destruction, makes new ones
 * through the current resource factory and finds them by a linear search over file names.
 */
#include "engine/resources/RenderableMesh.h"

#include "core/src/ScopedPtr"
#include "engine/resources/ResourceFactory.h"

namespace engine {

// Owns nothing, so it may go before or after the engine's other lists.
core::Array<RenderableMesh*> g_renderableMeshes;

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
    core::ScopedPtr<RenderableMesh> renderable(currentResourceFactory()->createRenderableMesh());
    // If init throws, the scoped pointer deletes the mesh, and its destructor takes it off the
    // list.
    renderable->init(mesh, keepSourceData);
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
