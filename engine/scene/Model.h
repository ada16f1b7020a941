// A loaded model: a small hierarchy of nodes carrying mesh and light entities, read from the
// MDL1 file (ModelFile) that the asset pipeline makes from the source it was asked for. Models belong to no
// scene; instantiate copies one into a scene as often as wanted. Every live model is listed in
// g_models and, by its source name, in the file-resource registry.
#pragma once

#include "core/src/Array"
#include "core/src/FileResource"

namespace core {
class InputStream;
} // namespace core

namespace engine {

class Mesh;
class Node;
class Scene;

class Model : public core::FileResource
{
public:
    // No name, no nodes.
    Model();
    // Deletes the nodes and with them the entities they carry.
    ~Model() override;

    // Reads the file again under the model's name and keep-source flag. The new nodes replace
    // the old ones only when the whole file was read; otherwise the model keeps its nodes and
    // the exception passes on.
    void reload() override;

    // A new node: the first becomes the root, every later one the root's last child.
    Node* addNode();

    // The first listed model of exactly that name; with keepSource only one whose every mesh
    // entity keeps its source data. Null when none fits.
    static Model* find(const char* name, bool keepSource);
    // Whether every mesh entity's renderable mesh, where there is one, keeps its source data.
    bool hasSourceData() const;
    // find, else a new model read from the native file of the source name, owned by the caller.
    // A failure leaves no model behind.
    static Model* load(const char* name, bool keepSource);
    // Brings the native file of the source up to date through the model asset processor and
    // reads it, replacing the nodes (see reload for a failure). Throws what the processor, the
    // file system, the MDL1 reader (ModelFile::read) and RenderableMesh::create throw.
    void loadFromFile(const char* name, bool keepSource);
    // Writes the MDL1 file. Every mesh entity must keep its source data, else core::Exception
    // "No source data" is thrown before the file is touched.
    void save(const char* fileName) const;
    // Scene-owned copies of the nodes under the copy of the root, which is returned (null for a
    // model without nodes). The entities are copied, sharing their renderable meshes, materials
    // and textures; skeletons are rebuilt over the new nodes.
    Node* instantiate(Scene& scene) const;

    // A new model of one node carrying a mesh entity over RenderableMesh::create(mesh,
    // keepSource), owned by the caller; the mesh stays the caller's. For the importers.
    static Model* createWithMesh(Mesh* mesh, bool keepSource);

    Node* getRoot() const { return m_root; }
    // In file order.
    const core::Array<Node*>& getNodes() const { return m_nodes; }
    bool getKeepSource() const { return m_keepSource; }

private:
    void deleteNodes();
    // Gives the scene's new nodes, one per model node, the model's names, transforms, tree and
    // entity copies.
    void copyNodes(const core::Array<Node*>& copies) const;

    Node* m_root;
    // Owned.
    core::Array<Node*> m_nodes;
    bool m_keepSource;
};

// Every live model. Owns nothing.
extern core::Array<Model*> g_models;

// A new model of one node carrying a mesh entity over the OBJ file's mesh (readObjMesh), owned
// by the caller. keepSource is handed to RenderableMesh::create.
Model* importObj(const char* fileName, bool keepSource);
// Layer 0 of the LightWave file (LwoImporter) as a new model of one node carrying a mesh
// entity, owned by the caller. keepSource is handed to RenderableMesh::create; the importer's
// errors pass on.
Model* importLwo(const char* fileName, bool keepSource);

} // namespace engine
