/*
 * Builds, saves and instantiates trees of nodes with mesh and light entities, and keeps a list of
 * the live models so that a loaded one can be found again by name. Parents and bones are pointers
 * in memory but positions in the node list on file, and NodeIndex translates one to the other for
 * saving and copying. The first node is the root, and later ones start out beneath it. Loading,
 * saving and instantiating each do the work that may fail before they replace, write or hand over
 * anything.
 */
#include "engine/scene/Model.h"

#include "core/src/Exception"
#include "core/src/FileInputStream"
#include "core/src/FileOutputStream"
#include "core/src/InputStream"
#include "core/src/ScopedPtr"
#include "core/src/SharedPtr"
#include "engine/assets/AssetProcessor.h"
#include "engine/assets/LwoImporter.h"
#include "engine/assets/Mesh.h"
#include "engine/assets/ModelFile.h"
#include "engine/assets/ObjImporter.h"
#include "engine/resources/RenderableMesh.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/Node.h"
#include "engine/scene/Scene.h"
#include "engine/scene/Skeleton.h"

#include <unordered_map>

namespace engine {

namespace {

// Nodes being built, deleted unless handed over.
class NodeList
{
public:
    NodeList() = default;
    NodeList(const NodeList&) = delete;
    NodeList& operator=(const NodeList&) = delete;
    ~NodeList()
    {
        // After release the list is empty, so this only deletes nodes when building was cut short
        // by an exception.
        for (Node* node : nodes)
            delete node;
    }

    core::Array<Node*> release()
    {
        core::Array<Node*> out = nodes;
        nodes.clear();
        return out;
    }

    core::Array<Node*> nodes;
};

// Positions of the nodes in a list.
class NodeIndex
{
public:
    explicit NodeIndex(const core::Array<Node*>& nodes)
    {
        // The map is a snapshot: nodes added to the list later are not found.
        for (int i = 0; i < nodes.size(); ++i)
            m_positions.emplace(nodes[i], i);
    }

    // -1 for a node that is not in the list (null included).
    int32_t of(const Node* node) const
    {
        auto found = m_positions.find(node);
        return found == m_positions.end() ? -1 : found->second;
    }

private:
    std::unordered_map<const Node*, int32_t> m_positions;
};

void buildMeshEntity(const ModelFileNode& record, Node* node, const core::Array<Node*>& nodes, bool keepSource)
{
    // The mesh entity is built from the record's own mesh. With keepSource false, save may later
    // find no source data to write.
    core::SharedPtr<RenderableMesh> renderable(RenderableMesh::create(record.ownedMesh.get(), keepSource));
    core::SharedPtr<MeshEntity> entity(new MeshEntity(renderable.get()));
    if (!record.bones.empty()) {
        core::SharedPtr<Skeleton> skeleton(new Skeleton);
        // Bones are added in record order, and those without a node are added too, as null, so
        // that the later bones keep their numbers.
        for (const ModelFileBone& bone : record.bones)
            skeleton->addBone(bone.node >= 0 ? nodes[bone.node] : nullptr, bone.matrix);
        entity->setSkeleton(skeleton.get());
    }
    entity->m_emissiveColor = record.emissive;
    entity->setFlag(MeshEntity::CastShadow, record.castShadow);
    node->setRenderEntity(entity.get());
}

void buildLightEntity(const ModelFileNode& record, Node* node)
{
    core::SharedPtr<LightEntity> entity(new LightEntity(record.lightType));
    entity->m_lightColor = record.color;
    entity->setLightRange(record.range);
    entity->setSpotAngle(record.spotAngle);
    entity->m_spotSharpness = record.spotSharpness;
    entity->m_castShadow = record.castShadow;
    node->setRenderEntity(entity.get());
}

// The nodes of the records, all made first since a parent may follow its child. Parent -1
// leaves a node under the first, where it was put.
void buildNodes(const ModelFile& file, bool keepSource, NodeList& list)
{
    core::Array<Node*>& nodes = list.nodes;
    // The second loop looks up parents and bones by position, so every node must exist before it
    // starts. A record 1 whose parent is 2 therefore works: node 1 first hangs under node 0 and is
    // then moved under node 2.
    for (size_t i = 0; i < file.nodes.size(); ++i) {
        nodes.push_back(new Node);
        if (i > 0)
            nodes[static_cast<int>(i)]->addTo(nodes[0]);
    }
    for (int i = 0; i < nodes.size(); ++i) {
        const ModelFileNode& record = file.nodes[static_cast<size_t>(i)];
        Node* node = nodes[i];
        node->setName(record.name.c_str());
        node->setTransform(record.transform);
        if (record.parent >= 0)
            node->addTo(nodes[record.parent]);
        if (record.entityType == ModelFileNode::TypeMesh)
            buildMeshEntity(record, node, nodes, keepSource);
        else if (record.entityType == ModelFileNode::TypeLight)
            buildLightEntity(record, node);
    }
}

// The node's own fields; its entity is recorded by one of the two below.
void recordNode(const Node& node, const NodeIndex& index, ModelFileNode& record)
{
    record.name = node.getName();
    record.transform = node.getTransform();
    // A parent outside the model, or none, is recorded as -1. A direct child of the first node
    // gets 0.
    record.parent = index.of(node.getParent());
}

// The entity over the mesh to be written, which must be there.
void recordMeshEntity(const MeshEntity& entity, const Mesh* mesh, const NodeIndex& index, ModelFileNode& record)
{
    if (!mesh)
        throw core::Exception("No source data");
    record.entityType = ModelFileNode::TypeMesh;
    // The record only borrows the mesh here, so the entity must keep it alive until the file has
    // been written.
    record.mesh = mesh;
    if (const Skeleton* skeleton = entity.getSkeleton()) {
        // Unlike a missing mesh, a bone whose node is not in the model is no error: it is written
        // with node -1 and keeps its bind matrix.
        for (int b = 0; b < skeleton->getBoneCount(); ++b) {
            ModelFileBone bone;
            bone.node = index.of(skeleton->getBone(b));
            bone.matrix = skeleton->getBindMatrix(b);
            record.bones.push_back(bone);
        }
    }
    record.emissive = entity.m_emissiveColor;
    record.castShadow = entity.getFlag(MeshEntity::CastShadow);
}

void recordLightEntity(const LightEntity& light, ModelFileNode& record)
{
    record.entityType = ModelFileNode::TypeLight;
    record.lightType = light.getLightType();
    record.color = light.m_lightColor;
    record.range = light.getLightRange();
    record.spotAngle = light.getSpotAngle();
    record.spotSharpness = light.m_spotSharpness;
    record.castShadow = light.m_castShadow;
}

} // namespace

Model::Model() : m_root(nullptr), m_keepSource(false)
{
    // Registration happens on construction, before there is a name or any node. The destructor
    // takes the entry out again, so a model whose loading throws leaves nothing behind for find.
    g_models.push_back(this);
}

Model::~Model()
{
    deleteNodes();
    g_models.removeAt(g_models.indexOf(this));
}

void Model::deleteNodes()
{
    // The root is one of m_nodes, so it is only cleared here and deleted in the loop with the
    // others.
    m_root = nullptr;
    for (Node* node : m_nodes)
        delete node;
    m_nodes.clear();
}

void Model::reload()
{
    // The copy is needed because loadFromFile assigns m_fileName from the pointer it is given,
    // which would otherwise point into that same string.
    const core::String name = m_fileName;
    loadFromFile(name.c_str(), m_keepSource);
}

Node* Model::addNode()
{
    // The scoped pointer owns the node until m_nodes has taken it, so a failing push_back does not
    // leak it. The first node added becomes the root and gets no parent.
    core::ScopedPtr<Node> node(new Node);
    if (m_root)
        node->addTo(m_root);
    m_nodes.push_back(node.get());
    if (!m_root)
        m_root = node.get();
    return node.release();
}

Model* Model::find(const char* name, bool keepSource)
{
    if (!name)
        return nullptr;
    for (Model* model : g_models) {
        // A model without source data does not count as a match when the caller wants it kept.
        // load then makes a second model of the same name, and the first stays as it is.
        if (model->m_fileName == name && (!keepSource || model->hasSourceData()))
            return model;
    }
    return nullptr;
}

bool Model::hasSourceData() const
{
    for (Node* node : m_nodes) {
        MeshEntity* entity = node->getMeshEntity();
        // Nodes without a mesh do not count against the model, so one made of lights alone passes.
        if (entity && entity->getMesh() && !entity->getMesh()->getSourceData())
            return false;
    }
    return true;
}

Model* Model::load(const char* name, bool keepSource)
{
    // A hit returns the cached model itself, not a copy, so changes to its nodes are seen by
    // everyone who loaded that name.
    if (Model* cached = find(name, keepSource))
        return cached;
    core::ScopedPtr<Model> model(new Model);
    model->loadFromFile(name, keepSource);
    return model.release();
}

void Model::loadFromFile(const char* name, bool keepSource)
{
    AssetProcessor* processor = findAssetProcessor(AssetProcessor::AssetType::Model, name);
    const NativeInput native = processor->prepare(name);
    ModelFile file;
    {
        // The inner scope closes the stream as soon as the records are read, before any node is
        // built.
        core::FileInputStream in(native.name());
        file.read(in);
    }
    NodeList built;
    // The new nodes belong to the local list while they are built. If this throws, that list
    // deletes them and the model keeps its old name and nodes.
    buildNodes(file, keepSource, built);

    // Only a complete read replaces what the model holds.
    m_fileName = name;
    m_keepSource = keepSource;
    // From here on, pointers to the model's earlier nodes are invalid, also after a reload.
    deleteNodes();
    m_nodes = built.release();
    m_root = m_nodes.empty() ? nullptr : m_nodes[0];
}

void Model::save(const char* fileName) const
{
    // Every record first, so a mesh without source data fails before the file is touched.
    const NodeIndex index(m_nodes);
    ModelFile file;
    file.nodes.resize(static_cast<size_t>(m_nodes.size()));
    for (int i = 0; i < m_nodes.size(); ++i) {
        const Node* node = m_nodes[i];
        ModelFileNode& record = file.nodes[static_cast<size_t>(i)];
        recordNode(*node, index, record);
        // An entity without a renderable mesh passes null and so makes the save fail in the same
        // way as one whose source data was not kept.
        if (const MeshEntity* mesh = node->getMeshEntity())
            recordMeshEntity(*mesh, mesh->getMesh() ? mesh->getMesh()->getSourceData() : nullptr, index, record);
        else if (const LightEntity* light = node->getLightEntity())
            recordLightEntity(*light, record);
    }
    // Opened only now that every record is complete.
    core::FileOutputStream out(fileName);
    file.write(out);
    out.close();
}

Node* Model::instantiate(Scene& scene) const
{
    if (m_nodes.empty())
        return nullptr;
    // All or nothing: a copy that fails takes the nodes made so far out of the scene again.
    core::Array<Node*> copies;
    try {
        // One scene node is made for each model node, in the same order, so that a position in
        // m_nodes is also valid in copies.
        for (int i = 0; i < m_nodes.size(); ++i)
            copies.push_back(scene.addNode());
        copyNodes(copies);
    } catch (...) {
        // The nodes are removed in reverse order of creation, and the exception is then passed on
        // to the caller.
        for (int i = copies.size() - 1; i >= 0; --i)
            scene.removeNode(copies[i], false);
        throw;
    }
    // This is the copy of the model's first node, its root.
    return copies[0];
}

void Model::copyNodes(const core::Array<Node*>& copies) const
{
    const NodeIndex index(m_nodes);
    for (int i = 0; i < m_nodes.size(); ++i) {
        const Node* from = m_nodes[i];
        Node* to = copies[i];
        to->setName(from->getName());
        to->setTransform(from->getTransform());
        // Positions carry the links over: if the parent is at 2 in m_nodes, the copy goes under
        // copies[2]. Without a parent in the model, the copy stays where the scene put it.
        int32_t parent = index.of(from->getParent());
        if (parent >= 0)
            to->addTo(copies[parent]);
        if (const MeshEntity* mesh = from->getMeshEntity()) {
            // The entity copy still shares the model's skeleton, whose bones point at the model's
            // own nodes. It is replaced with a new one aimed at the copied nodes; otherwise every
            // instance would follow the model's pose and not its own.
            core::SharedPtr<MeshEntity> copy(mesh->copy());
            if (const Skeleton* skeleton = mesh->getSkeleton()) {
                // Bones whose node is not the model's get none.
                core::SharedPtr<Skeleton> bones(new Skeleton);
                for (int b = 0; b < skeleton->getBoneCount(); ++b) {
                    int32_t at = index.of(skeleton->getBone(b));
                    bones->addBone(at >= 0 ? copies[at] : nullptr, skeleton->getBindMatrix(b));
                }
                copy->setSkeleton(bones.get());
            }
            to->setRenderEntity(copy.get());
        } else if (const LightEntity* light = from->getLightEntity()) {
            // The temporary shared pointer lives until the end of this statement, so the copy
            // exists for the whole call.
            to->setRenderEntity(light->copy().get());
        }
    }
}

Model* Model::createWithMesh(Mesh* mesh, bool keepSource)
{
    core::ScopedPtr<Model> model(new Model);
    model->m_keepSource = keepSource;
    core::SharedPtr<RenderableMesh> renderable(RenderableMesh::create(mesh, keepSource));
    core::SharedPtr<MeshEntity> entity(new MeshEntity(renderable.get()));
    // This is the model's first node, so addNode makes it the root.
    model->addNode()->setRenderEntity(entity.get());
    return model.release();
}

Model* importObj(const char* fileName, bool keepSource)
{
    core::ScopedPtr<Mesh> mesh(readObjMesh(fileName));
    return Model::createWithMesh(mesh.get(), keepSource);
}

Model* importLwo(const char* fileName, bool keepSource)
{
    LwoImporter importer;
    core::ScopedPtr<Mesh> mesh(importer.load(fileName, 0));
    return Model::createWithMesh(mesh.get(), keepSource);
}

} // namespace engine
