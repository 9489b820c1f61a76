#include "skeletons/SWCManager.h"

#include "skeletons/detail/SkeletonStore.h"
#include "skeletons/detail/SkeletonText.h"
#include "skeletons/detail/SkeletonWalk.h"

#include "foundation/ConfigManager.h"
#include "foundation/Log.h"

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_set>

using namespace Skeletons::detail;

namespace {

constexpr size_t kVertexRecordSize = 41;
constexpr size_t kEdgeRecordSize = 16;

struct StoredVertex {
    ProjectIO::SkeletonVertexRecord record;
    bool numbered = false; // the key ends in a number
    int64_t order = 0;     // that number
};

std::string_view ValueBytes(const ProjectIO::DBAccessor::Iterator& it, SB::FileHandle& holder)
{
    holder = it.GetValueFile();
    return std::string_view(holder.GetPointerConst(), holder.GetSize());
}

// The two fixed layouts, read field by field from bytes of exactly their
// size (little-endian, no padding) without the general decoder's streams: a
// skeleton holds millions of them.
template <typename T>
void ReadField(const char*& at, T& field)
{
    std::memcpy(&field, at, sizeof(T));
    at += sizeof(T);
}

void DecodeFixed(std::string_view bytes, ProjectIO::SkeletonVertexRecord& r)
{
    static_assert(sizeof(r.id) + 3 * sizeof(r.x) + sizeof(r.radius) + sizeof(r.visited) + sizeof(r.type) ==
                  kVertexRecordSize);
    const char* at = bytes.data();
    ReadField(at, r.id);
    ReadField(at, r.x);
    ReadField(at, r.y);
    ReadField(at, r.z);
    ReadField(at, r.radius);
    ReadField(at, r.visited);
    ReadField(at, r.type);
}

void DecodeFixed(std::string_view bytes, ProjectIO::SkeletonEdgeRecord& r)
{
    static_assert(sizeof(r.parentId) + sizeof(r.childId) == kEdgeRecordSize);
    const char* at = bytes.data();
    ReadField(at, r.parentId);
    ReadField(at, r.childId);
}

// Reads every fixed-size record under the experiment's `family` prefix.
// Values of another size are damaged: they are skipped, with a warning naming
// the key, before anything is decoded from them.
template <typename Record>
void ReadRecords(const ProjectIO::DBAccessor& db, const char* family, size_t size,
                 std::vector<std::pair<std::string, Record>>& records, size_t* damaged = nullptr)
{
    std::string prefix;
    if (!RecordKey(db, family, prefix))
        return;
    for (ProjectIO::DBAccessor::Iterator it(db, prefix); it.Valid(); it.Next()) {
        if (it.ValueIsEmpty())
            continue;
        SB::FileHandle holder;
        std::string_view bytes = ValueBytes(it, holder);
        if (bytes.size() != size) {
            Print(LOG_WARNING, "Skipping the skeleton record \"%s\": it holds %zu bytes instead of %zu.",
                  it.GetKey().c_str(), bytes.size(), size);
            if (damaged)
                ++*damaged;
            continue;
        }
        Record record;
        DecodeFixed(bytes, record);
        records.emplace_back(it.GetKey(), record);
    }
}

// The number after the key's last "::"; false when there is none.
bool KeyNumber(const std::string& key, int64_t& number)
{
    size_t separator = key.rfind("::");
    std::string_view tail = separator == std::string::npos ? std::string_view(key)
                                                           : std::string_view(key).substr(separator + 2);
    return ParseInt64Prefix(tail, number) == FieldError::None;
}

// Migrates the legacy "vertex::" records (physical units) into vertex
// records (voxel units) and removes them, unless a write failed.
void MigrateLegacyVertices(ProjectIO::DBAccessor& db, const glm::vec3& voxel, float mean)
{
    std::vector<std::pair<std::string, ProjectIO::SkeletonVertexRecord>> legacy;
    size_t damaged = 0;
    ReadRecords(db, ProjectIO::Keys::kLegacyVertices, kVertexRecordSize, legacy, &damaged);
    if (legacy.empty() && damaged == 0)
        return;
    bool written = true;
    for (auto& [key, record] : legacy) {
        record.x /= voxel.x;
        record.y /= voxel.y;
        record.z /= voxel.z;
        record.radius /= mean;
        written = PutVertex(db, record) && written;
    }
    if (written)
        db.DeletePrefix(ProjectIO::Keys::kLegacyVertices);
    else
        Print(LOG_ERROR, "The legacy skeleton records were kept because the migrated ones could not all be stored.");
}

} // namespace

SWCManager::SWCManager() : SWCManager(ProofreadMode) {}

SWCManager::SWCManager(bool proofreadMode)
    : m_loopControl(ConfigManager::GetBoolVariable("loopControl")),
      m_componentColoring(ConfigManager::GetBoolVariable("componentColoring")),
      m_proofreadMode(proofreadMode)
{
}

SWCManager::~SWCManager() = default;

void SWCManager::InjectDB(ProjectIO::DBAccessor db)
{
    m_db = db;
    m_attached = true;

    const glm::vec3 voxel = ReadVoxelSize(m_db);
    const float mean = MeanVoxelSize(voxel);

    MigrateLegacyVertices(m_db, voxel, mean);

    std::vector<std::pair<std::string, ProjectIO::SkeletonVertexRecord>> vertexRecords;
    std::vector<std::pair<std::string, ProjectIO::SkeletonEdgeRecord>> edgeRecords;
    ReadRecords(m_db, ProjectIO::Keys::kSkeletonVertices, kVertexRecordSize, vertexRecords);
    ReadRecords(m_db, ProjectIO::Keys::kSkeletonEdges, kEdgeRecordSize, edgeRecords);

    // Keys sort byte-wise ("10" before "9"); vertices load in the order of
    // their numbers. Keys without a number keep their place after them.
    std::vector<StoredVertex> stored;
    stored.reserve(vertexRecords.size());
    for (const auto& [key, record] : vertexRecords) {
        StoredVertex entry;
        entry.record = record;
        entry.numbered = KeyNumber(key, entry.order);
        stored.push_back(entry);
    }
    std::stable_sort(stored.begin(), stored.end(), [](const StoredVertex& a, const StoredVertex& b) {
        if (a.numbered != b.numbered)
            return a.numbered;
        return a.numbered && a.order < b.order;
    });

    std::vector<SWCP::Vertex> vertices;
    vertices.reserve(stored.size());
    std::unordered_set<int64_t> ids;
    ids.reserve(stored.size());
    for (const StoredVertex& entry : stored) {
        const ProjectIO::SkeletonVertexRecord& r = entry.record;
        if (!ids.insert(r.id).second) {
            Print(LOG_WARNING, "Skipping a second skeleton vertex with the id %lld.", static_cast<long long>(r.id));
            continue;
        }
        SWCP::Vertex vertex(r.id, r.type, r.x * voxel.x, r.y * voxel.y, r.z * voxel.z, r.radius * mean);
        // The stored visits count only while proofreading.
        vertex.visited = m_proofreadMode && r.visited != 0;
        vertices.push_back(vertex);
    }
    std::vector<SWCP::Edge> edges;
    edges.reserve(edgeRecords.size());
    for (const auto& [key, record] : edgeRecords)
        edges.push_back({record.parentId, record.childId});

    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_graph.vertices = std::move(vertices);
        m_graph.edges = std::move(edges);
        RebuildIndex();
    }
    RecomputeComponents();
    if (m_proofreadMode) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A load starts the visits afresh; the visits file brings them back.
        m_visitHistory.clear();
        BuildContractedGraph();
    }
}

void SWCManager::RebuildIndex()
{
    m_vertexIndex.clear();
    m_vertexIndex.reserve(m_graph.vertices.size());
    m_largestId = -1;
    for (size_t i = 0; i < m_graph.vertices.size(); ++i) {
        m_vertexIndex[m_graph.vertices[i].id] = i;
        m_largestId = i == 0 ? m_graph.vertices[i].id : std::max(m_largestId, m_graph.vertices[i].id);
    }
    m_edgePairs.clear();
    m_adjacency.clear();
    m_adjacency.reserve(m_graph.vertices.size());
    for (const SWCP::Edge& edge : m_graph.edges) {
        auto parent = m_vertexIndex.find(edge.idParent);
        auto child = m_vertexIndex.find(edge.idChild);
        if (parent == m_vertexIndex.end() || child == m_vertexIndex.end())
            continue;
        m_edgePairs.emplace_back(child->second, parent->second);
        m_adjacency[edge.idChild].push_back(edge.idParent);
        m_adjacency[edge.idParent].push_back(edge.idChild);
    }
}

void SWCManager::RecomputeComponents()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_componentOf.clear();
    m_components.clear();
    m_lastComponentId = 0;

    m_componentOf.reserve(m_graph.vertices.size());
    // A vertex is reached once it has a component.
    const auto unreached = [this](int64_t id) { return m_componentOf.count(id) == 0; };
    for (const SWCP::Vertex& vertex : m_graph.vertices) {
        if (!unreached(vertex.id))
            continue;
        const int64_t component = ++m_lastComponentId;
        m_components[component].push_back(vertex.id);
        m_componentOf[vertex.id] = component;
        PaintComponent(vertex.id, unreached, component, vertex.id);
    }
}

const std::vector<int64_t>& SWCManager::Neighbours(int64_t id) const
{
    static const std::vector<int64_t> kNoNeighbours;
    auto found = m_adjacency.find(id);
    return found == m_adjacency.end() ? kNoNeighbours : found->second;
}

int64_t SWCManager::ComponentOf(int64_t id) const
{
    auto found = m_componentOf.find(id);
    return found == m_componentOf.end() ? 0 : found->second;
}

void SWCManager::PaintComponent(int64_t start, const std::function<bool(int64_t)>& mark, int64_t component,
                                int64_t excluded)
{
    // Each vertex reached leaves its current list for the new one. The
    // lists are filtered once after the walk instead of once per vertex: the
    // same result, since a vertex occurs in one list at most once.
    std::vector<int64_t> reached;
    std::vector<int64_t> formerComponents;
    WalkDepthFirst(
        start, excluded, [this](int64_t id) -> const std::vector<int64_t>& { return Neighbours(id); }, mark,
        [&](int64_t id, int64_t) {
            int64_t& current = m_componentOf[id];
            if (current != 0 && std::find(formerComponents.begin(), formerComponents.end(), current) ==
                                    formerComponents.end())
                formerComponents.push_back(current);
            current = component;
            reached.push_back(id);
        });
    for (int64_t former : formerComponents) {
        auto list = m_components.find(former);
        if (list == m_components.end())
            continue;
        std::vector<int64_t>& ids = list->second;
        if (former == component) {
            // Repainted into its own component: the vertices reached move
            // to the end.
            std::unordered_set<int64_t> moved(reached.begin(), reached.end());
            ids.erase(std::remove_if(ids.begin(), ids.end(), [&moved](int64_t id) { return moved.count(id) != 0; }),
                      ids.end());
        } else {
            ids.erase(std::remove_if(ids.begin(), ids.end(), [this, former](int64_t id) { return ComponentOf(id) != former; }),
                      ids.end());
        }
    }
    std::vector<int64_t>& members = m_components[component];
    members.insert(members.end(), reached.begin(), reached.end());
}

bool SWCManager::MayWrite() const
{
    return m_attached && !ConfigManager::GetBoolVariable("demoMode");
}

void SWCManager::StoreVertex(const SWCP::Vertex& vertex)
{
    if (!MayWrite())
        return;
    const glm::vec3 voxel = ReadVoxelSize(m_db);
    const float mean = MeanVoxelSize(voxel);
    PutVertex(m_db, ProjectIO::SkeletonVertexRecord{vertex.id, vertex.x / voxel.x, vertex.y / voxel.y,
                                                    vertex.z / voxel.z, vertex.radius / mean,
                                                    static_cast<uint8_t>(vertex.visited ? 1 : 0), vertex.type});
}

glm::vec3 SWCManager::ToSkeletonSpace(const glm::vec3& position) const
{
    return glm::vec3(glm::inverse(m_transform) * glm::vec4(position, 1.0f));
}

void SWCManager::CollectTree(int64_t root, std::vector<SWCP::Vertex>& rows, std::vector<int64_t>& parentRows) const
{
    rows.clear();
    parentRows.clear();
    auto index = m_vertexIndex.find(root);
    if (index == m_vertexIndex.end())
        return;
    static const std::vector<int64_t> kNoNeighbours;
    auto neighbours = [this](int64_t id) -> const std::vector<int64_t>& {
        auto found = m_adjacency.find(id);
        return found == m_adjacency.end() ? kNoNeighbours : found->second;
    };

    std::set<int64_t> visited{root};
    rows.push_back(m_graph.vertices[index->second]);
    parentRows.push_back(-1);
    // (vertex, its 1-based row, next neighbour)
    struct Frame {
        int64_t id;
        int64_t row;
        size_t next;
    };
    std::vector<Frame> stack{{root, 1, 0}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const std::vector<int64_t>& list = neighbours(frame.id);
        if (frame.next >= list.size()) {
            stack.pop_back();
            continue;
        }
        int64_t n = list[frame.next++];
        if (n == frame.id || !visited.insert(n).second)
            continue;
        rows.push_back(m_graph.vertices[m_vertexIndex.at(n)]);
        parentRows.push_back(frame.row);
        int64_t row = static_cast<int64_t>(rows.size());
        stack.push_back({n, row, 0});
    }
}

std::vector<std::pair<std::vector<SWCP::Vertex>, std::vector<int64_t>>> SWCManager::ComponentTrees() const
{
    std::vector<std::pair<std::vector<SWCP::Vertex>, std::vector<int64_t>>> trees;
    for (const auto& [component, members] : m_components) {
        if (members.empty())
            continue;
        trees.emplace_back();
        CollectTree(members.front(), trees.back().first, trees.back().second);
    }
    return trees;
}

bool SWCManager::IsLeaf(int64_t id) const
{
    auto found = m_adjacency.find(id);
    return found != m_adjacency.end() && found->second.size() == 1;
}

SWCP::Graph SWCManager::GetGraph() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_graph;
}

std::map<int64_t, std::vector<int64_t>> SWCManager::GetAdjacency() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::map<int64_t, std::vector<int64_t>>(m_adjacency.begin(), m_adjacency.end());
}
