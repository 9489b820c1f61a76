#include "collision/CollisionModels.h"
#include "collision/MeshInterface.h"

namespace Collision {

BaseModel::~BaseModel() = default;

bool BaseModel::Refit() {
    if (!m_tree)
        return false;
    return m_tree->Refit(m_meshInterface);
}

Model::~Model() {
    Release();
}

void Model::Release() {
    m_source.reset();
    m_tree.reset();
}

uint32_t Model::GetUsedBytes() const {
    return m_tree ? m_tree->GetUsedBytes() : 0;
}

bool Model::CreateTree(bool noLeaf, bool quantized) {
    m_tree.reset();
    m_modelCode &= ~(ModelNoLeaf | ModelQuantized);
    if (noLeaf)
        m_modelCode |= ModelNoLeaf;
    if (quantized)
        m_modelCode |= ModelQuantized;
    if (noLeaf && quantized)
        m_tree = std::make_unique<AABBQuantizedNoLeafTree>();
    else if (noLeaf)
        m_tree = std::make_unique<AABBNoLeafTree>();
    else if (quantized)
        m_tree = std::make_unique<AABBQuantizedTree>();
    else
        m_tree = std::make_unique<AABBCollisionTree>();
    return true;
}

bool Model::Build(const ModelBuildParams& params) {
    const MeshInterface* mesh = params.meshInterface;
    if (!mesh || !mesh->IsValid())
        return false;
    // Only complete trees, one triangle per leaf, can be flattened.
    if (params.settings.limit != 1)
        return false;

    Release();
    m_meshInterface = mesh;
    m_modelCode = 0;

    const uint32_t count = mesh->GetNbTriangles();
    if (count == 1) {
        m_modelCode = ModelSingleNode;
        return true;
    }

    // Any way out other than success leaves a model the colliders refuse (no
    // mesh description, no trees) instead of one with a half-made tree.
    struct FailGuard {
        Model& model;
        bool done = false;
        ~FailGuard() {
            if (!done) {
                model.Release();
                model.m_meshInterface = nullptr;
                model.m_modelCode = 0;
            }
        }
    } guard{*this};

    AABBTreeOfTrianglesBuilder builder(mesh);
    builder.SetSettings(params.settings);
    builder.SetNbPrimitives(count);
    if (!params.keepSource) {
        // The same tree without the source tree's pool: the build is bound by
        // memory traffic, and the source tree would be thrown away at once.
        CreateTree(params.noLeaf, params.quantized);
        guard.done = m_tree->BuildFromTriangles(builder);
        return guard.done;
    }

    m_source = std::make_unique<AABBTree>();
    if (!m_source->Build(&builder))
        return false;
    CreateTree(params.noLeaf, params.quantized);
    if (!m_tree->Build(m_source.get()))
        return false;
    guard.done = true;
    return true;
}

} // namespace Collision
