// A renderable mesh loaded by file name: the mesh asset made into the current renderer's mesh.
#pragma once

namespace engine {

class RenderableMesh;

// The listed renderable mesh of that file name, else a new one of the current renderer under
// that name, initialised from Mesh::load(name), whose reference it then releases; owned by the
// caller. A failure leaves no renderable mesh listed.
RenderableMesh* loadRenderableMesh(const char* name, bool keepSourceData);

} // namespace engine
