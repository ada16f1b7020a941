#include "engine/assets/RenderableMeshLoad.h"

#include "core/src/ScopedPtr"
#include "core/src/SharedPtr"
#include "engine/assets/Mesh.h"
#include "engine/resources/RenderableMesh.h"
#include "engine/resources/ResourceFactory.h"

namespace engine {

RenderableMesh* loadRenderableMesh(const char* name, bool keepSourceData)
{
    if (RenderableMesh* shared = RenderableMesh::findByName(name))
        return shared;
    core::SharedPtr<Mesh> mesh(Mesh::load(name));
    // A mesh whose init failed is deleted here, so it is never found by name.
    core::ScopedPtr<RenderableMesh> renderable(currentResourceFactory()->createRenderableMesh());
    renderable->m_fileName = name;
    renderable->init(mesh.get(), keepSourceData);
    return renderable.release();
}

} // namespace engine
