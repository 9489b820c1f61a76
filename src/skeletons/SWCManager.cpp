#include "skeletons/SWCManager.h"

#include "skeletons/detail/SkeletonStore.h"
#include "skeletons/detail/LoadThreads.h"
#include "skeletons/detail/SkeletonText.h"

#include "foundation/ConfigManager.h"
#include "foundation/Log.h"

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_set>

using namespace Skeletons::detail;

namespace {

constexpr size_t kVertexRecordSize = 41;
constexpr size_t kEdgeRecordSize = 16;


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

// Decodes the iterator's record and hands it to read(key, record). A value
// of another size is damaged: it is skipped, with a warning naming the key,
// before anything is decoded from it. Returns false for a skipped record.
template <typename Record, typename Read>
bool ReadRecordAt(const ProjectIO::DBAccessor::Iterator& it, size_t size, Read& read)
{
    const std::string_view bytes = it.GetValueView();
    if (bytes.empty())
        return true;
    if (bytes.size() != size) {
        Print(LOG_WARNING, "Skipping the skeleton record \"%s\": it holds %zu bytes instead of %zu.",
              it.GetKey().c_str(), bytes.size(), size);
        return false;
    }
    Record record;
    DecodeFixed(bytes, record);
    read(it.GetKeyView(), record);
    return true;
}

// Calls read(key, record) for every fixed-size record under the
// experiment's `family` prefix, in key order; the key is valid during the
// call only. Returns the number of damaged records skipped.
template <typename Record, typename Read>
size_t ReadRecords(const ProjectIO::DBAccessor& db, const char* family, size_t size, Read&& read)
{
    size_t damaged = 0;
    std::string prefix;
    if (!RecordKey(db, family, prefix))
        return damaged;
    for (ProjectIO::DBAccessor::Iterator it(db, prefix); it.Valid(); it.Next())
        damaged += ReadRecordAt<Record>(it, size, read) ? 0 : 1;
    return damaged;
}

// A family's keys in twelve ranges that can be read side by side: tails
// (the text after the family's prefix) beginning below '0' (negative
// numbers, the empty tail), one range per leading digit, and tails
// beginning above '9'. One after the other they are the family in key
// order. Ids are mostly numbers, so the digit ranges share the work.
constexpr size_t kKeyRanges = 12;

// ReadRecords over one of the key ranges of `prefix` (the family's full
// prefix, experiment included). The blocks read stay out of the database's
// cache: a load reads each once.
template <typename Record, typename Read>
size_t ReadRecordRange(const ProjectIO::DBAccessor& db, const std::string& prefix, size_t range, size_t size,
                       Read&& read)
{
    size_t damaged = 0;
    const bool digit = range >= 1 && range <= 10;
    ProjectIO::DBAccessor::Iterator it(db, digit ? prefix + static_cast<char>('0' + range - 1) : prefix,
                                       false);
    if (range == kKeyRanges - 1)
        it.Seek(prefix + static_cast<char>('9' + 1));
    for (; it.Valid(); it.Next()) {
        if (range == 0) {
            const std::string_view key = it.GetKeyView();
            if (key.size() > prefix.size() && static_cast<unsigned char>(key[prefix.size()]) >= '0')
                break;
        }
        damaged += ReadRecordAt<Record>(it, size, read) ? 0 : 1;
    }
    return damaged;
}

// The lists one after the other in one vector; each list is emptied.
template <typename List>
std::vector<typename List::value_type> Concatenate(std::vector<List>& lists)
{
    size_t total = 0;
    for (const List& list : lists)
        total += list.size();
    std::vector<typename List::value_type> all;
    ReserveTouched(all, total);
    for (List& list : lists) {
        all.insert(all.end(), list.begin(), list.end());
        list = List();
    }
    return all;
}

// A set of vertex ids to filter member lists by, built once: a bit per id
// when the ids are small numbers (a skeleton's usual ids; a filter then
// touches no other memory), else a hash set.
class IdSet {
public:
    explicit IdSet(const std::vector<int64_t>& ids)
    {
        int64_t largest = -1;
        bool small = true;
        for (int64_t id : ids) {
            small = small && id >= 0;
            largest = std::max(largest, id);
        }
        if (small && static_cast<uint64_t>(largest) < 64 * static_cast<uint64_t>(ids.size()) + 4096) {
            m_bits.assign(static_cast<size_t>(largest) / 64 + 1, 0);
            for (int64_t id : ids)
                m_bits[static_cast<size_t>(id) / 64] |= uint64_t(1) << (id % 64);
        } else {
            m_hashed.insert(ids.begin(), ids.end());
        }
    }
    bool Contains(int64_t id) const
    {
        if (!m_hashed.empty())
            return m_hashed.count(id) != 0;
        const uint64_t word = static_cast<uint64_t>(id) / 64;
        return id >= 0 && word < m_bits.size() && (m_bits[word] >> (id % 64) & 1) != 0;
    }

private:
    std::vector<uint64_t> m_bits;
    std::unordered_set<int64_t> m_hashed;
};

// Records read in blocks of a fixed size. A vector grown by doubling copies
// them at every step onto pages touched for the first time, and each first
// touch of a page costs a fault: a million records would be written three
// times over instead of once. The blocks are mapped (MappedAllocator).
template <typename T>
class BlockList {
public:
    void push_back(const T& value)
    {
        if (m_size % kBlock == 0) {
            m_blocks.emplace_back();
            m_blocks.back().reserve(kBlock);
        }
        m_blocks.back().push_back(value);
        ++m_size;
    }
    const T& operator[](size_t at) const { return m_blocks[at / kBlock][at % kBlock]; }
    size_t size() const { return m_size; }

private:
    static constexpr size_t kBlock = 16384;
    std::vector<MappedList<T>> m_blocks;
    size_t m_size = 0;
};

// The number after the key's last "::"; false when there is none.
bool KeyNumber(std::string_view key, int64_t& number)
{
    const size_t separator = key.rfind("::");
    const std::string_view tail = separator == std::string_view::npos ? key : key.substr(separator + 2);
    return ParseInt64Prefix(tail, number) == FieldError::None;
}

// Migrates the legacy "vertex::" records (physical units) into vertex
// records (voxel units) and removes them, unless a write failed.
void MigrateLegacyVertices(ProjectIO::DBAccessor& db, const glm::vec3& voxel, float mean)
{
    std::vector<ProjectIO::SkeletonVertexRecord> legacy;
    const size_t damaged = ReadRecords<ProjectIO::SkeletonVertexRecord>(
        db, ProjectIO::Keys::kLegacyVertices, kVertexRecordSize,
        [&legacy](std::string_view, const ProjectIO::SkeletonVertexRecord& record) { legacy.push_back(record); });
    if (legacy.empty() && damaged == 0)
        return;
    bool written = true;
    for (ProjectIO::SkeletonVertexRecord& record : legacy) {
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

    // Both families are read in key ranges side by side (a million records
    // each in a large skeleton). The records stay where their range put
    // them; the vertices are then placed in one step.
    struct VertexRange {
        BlockList<ProjectIO::SkeletonVertexRecord> records;
        // (key number, record), and the records whose key has no number
        MappedList<std::pair<int64_t, uint64_t>> numbered = MakeMappedList<std::pair<int64_t, uint64_t>>();
        MappedList<uint64_t> unnumbered = MakeMappedList<uint64_t>();
    };
    std::vector<VertexRange> vertexRanges(kKeyRanges);
    std::vector<MappedList<SWCP::Edge>> edgeRanges;
    for (size_t range = 0; range < kKeyRanges; ++range)
        edgeRanges.push_back(MakeMappedList<SWCP::Edge>());
    std::string vertexPrefix;
    std::string edgePrefix;
    const bool haveVertices = RecordKey(m_db, ProjectIO::Keys::kSkeletonVertices, vertexPrefix);
    const bool haveEdges = RecordKey(m_db, ProjectIO::Keys::kSkeletonEdges, edgePrefix);
    // A record is named by its range (the high bits) and its place there.
    constexpr int kRangeShift = 48;
    const auto readRange = [&](size_t job) {
        const size_t range = job % kKeyRanges;
        if (job < kKeyRanges) {
            if (!haveVertices)
                return;
            VertexRange& out = vertexRanges[range];
            ReadRecordRange<ProjectIO::SkeletonVertexRecord>(
                m_db, vertexPrefix, range, kVertexRecordSize,
                [&out, range](std::string_view key, const ProjectIO::SkeletonVertexRecord& record) {
                    const uint64_t at = (static_cast<uint64_t>(range) << kRangeShift) | out.records.size();
                    out.records.push_back(record);
                    int64_t number = 0;
                    if (KeyNumber(key, number))
                        out.numbered.emplace_back(number, at);
                    else
                        out.unnumbered.push_back(at);
                });
            if (!std::is_sorted(out.numbered.begin(), out.numbered.end()))
                std::sort(out.numbered.begin(), out.numbered.end());
        } else if (haveEdges) {
            MappedList<SWCP::Edge>& out = edgeRanges[range];
            ReadRecordRange<ProjectIO::SkeletonEdgeRecord>(
                m_db, edgePrefix, range, kEdgeRecordSize,
                [&out](std::string_view, const ProjectIO::SkeletonEdgeRecord& record) {
                    out.push_back({record.parentId, record.childId});
                });
        }
    };
    RunOnThreads(2 * kKeyRanges, LoadThreads(), readRange);

    // Keys sort byte-wise ("10" before "9"); vertices load in the order of
    // their numbers, keys without a number keep their place after them. Each
    // range's numbered records were sorted by its reader, by number and then
    // key order; merged here, equal numbers come from the earlier range
    // first. That is the stable order of the numbers over the whole family.
    size_t count = 0;
    for (const VertexRange& range : vertexRanges)
        count += range.records.size();
    std::vector<uint64_t> order; // the records in load order
    ReserveTouched(order, count);
    std::array<size_t, kKeyRanges> head{};
    for (;;) {
        size_t first = kKeyRanges;
        for (size_t r = 0; r < kKeyRanges; ++r) {
            const auto& numbered = vertexRanges[r].numbered;
            if (head[r] < numbered.size() &&
                (first == kKeyRanges || numbered[head[r]].first < vertexRanges[first].numbered[head[first]].first))
                first = r;
        }
        if (first == kKeyRanges)
            break;
        order.push_back(vertexRanges[first].numbered[head[first]++].second);
    }
    for (const VertexRange& range : vertexRanges)
        order.insert(order.end(), range.unnumbered.begin(), range.unnumbered.end());

    // The vertices are written in slices by the loading threads.
    std::vector<SWCP::Vertex> vertices;
    ReserveTouched(vertices, count);
    vertices.resize(count);
    const size_t slices = std::max<size_t>(1, std::min<size_t>(count / 16384, 4 * LoadThreads()));
    const size_t sliceLength = (count + slices - 1) / slices;
    const bool keepVisits = m_proofreadMode;
    RunOnThreads(slices, LoadThreads(), [&](size_t slice) {
        const size_t end = std::min(count, (slice + 1) * sliceLength);
        for (size_t position = std::min(count, slice * sliceLength); position < end; ++position) {
            const uint64_t at = order[position];
            const ProjectIO::SkeletonVertexRecord& r =
                vertexRanges[at >> kRangeShift].records[at & ((uint64_t(1) << kRangeShift) - 1)];
            SWCP::Vertex& vertex = vertices[position];
            vertex = SWCP::Vertex(r.id, r.type, r.x * voxel.x, r.y * voxel.y, r.z * voxel.z, r.radius * mean);
            // The stored visits count only while proofreading.
            vertex.visited = keepVisits && r.visited != 0;
        }
    });
    vertexRanges = std::vector<VertexRange>();
    order = std::vector<uint64_t>();

    // The first vertex of an id is kept; the list closes up behind a second.
    VertexIndex ids;
    ids.Reserve(count);
    size_t kept = 0;
    for (size_t i = 0; i < vertices.size(); ++i) {
        const int64_t id = vertices[i].id;
        if (ids.Contains(id)) {
            Print(LOG_WARNING, "Skipping a second skeleton vertex with the id %lld.", static_cast<long long>(id));
            continue;
        }
        ids.Set(id, kept);
        if (kept != i)
            vertices[kept] = vertices[i];
        ++kept;
    }
    vertices.resize(kept);

    std::vector<SWCP::Edge> edges = Concatenate(edgeRanges);
    edgeRanges = std::vector<MappedList<SWCP::Edge>>();

    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_graph.vertices = std::move(vertices);
        m_graph.edges = std::move(edges);
        m_vertexIndex = std::move(ids);
        RebuildEdgeTables();
    }
    RecomputeComponents();
    RestartProofreading();
}

void SWCManager::RestartProofreading()
{
    if (!m_proofreadMode)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // A load starts the visits afresh; the visits file brings them back.
    m_visitHistory.clear();
    BuildContractedGraph();
}

void SWCManager::RebuildIndex()
{
    m_vertexIndex.Clear();
    m_vertexIndex.Reserve(m_graph.vertices.size());
    for (size_t i = 0; i < m_graph.vertices.size(); ++i)
        m_vertexIndex.Set(m_graph.vertices[i].id, i);
    RebuildEdgeTables();
}

void SWCManager::RebuildEdgeTables()
{
    const size_t count = m_graph.vertices.size();
    m_largestId = -1;
    for (size_t i = 0; i < count; ++i)
        m_largestId = i == 0 ? m_graph.vertices[i].id : std::max(m_largestId, m_graph.vertices[i].id);

    // The pairs of the edges with both ends; the neighbour lists follow them.
    m_edgePairs.clear();
    ReserveTouched(m_edgePairs, m_graph.edges.size());
    for (size_t e = 0; e < m_graph.edges.size(); ++e) {
        const size_t parent = m_vertexIndex.Find(m_graph.edges[e].idParent);
        const size_t child = m_vertexIndex.Find(m_graph.edges[e].idChild);
        if (parent != VertexIndex::kNone && child != VertexIndex::kNone)
            m_edgePairs.emplace_back(child, parent);
    }
    // Components stay as they were; a new record has none.
    m_links.Resize(count);
    m_links.ClearAllNeighbours();
    for (size_t i = 0; i < count; ++i)
        m_links[i].id = m_graph.vertices[i].id;
    for (const auto& [child, parent] : m_edgePairs) {
        m_links.AddNeighbour(child, static_cast<Position>(parent));
        m_links.AddNeighbour(parent, static_cast<Position>(child));
    }
}

void SWCManager::RecomputeComponents()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = 0; i < m_links.size(); ++i)
        m_links[i].component = 0;
    m_components.clear();
    m_lastComponentId = 0;
    // The walk's buffer holds every vertex at most; sized once, it becomes
    // the list of a component that takes most of them.
    m_walkReached.clear();
    ReserveTouched(m_walkReached, m_graph.vertices.size());

    for (size_t i = 0; i < m_graph.vertices.size(); ++i) {
        if (m_links[i].component != 0)
            continue;
        const int64_t id = m_graph.vertices[i].id;
        const int64_t component = ++m_lastComponentId;
        m_components[component].push_back(id);
        m_links[i].component = component;
        PaintComponent(i, component, i, 0); // reaches the vertices without one
    }
}

void SWCManager::AppendVertex(const SWCP::Vertex& vertex)
{
    m_vertexIndex.Set(vertex.id, m_graph.vertices.size());
    m_graph.vertices.push_back(vertex);
    m_links.Append(vertex.id);
}

SWCManager::NeighbourList SWCManager::Neighbours(int64_t id) const
{
    const size_t at = m_vertexIndex.Find(id);
    return at == VertexIndex::kNone ? NeighbourList() : NeighbourList(m_links, m_links.Neighbours(at));
}

std::map<int64_t, std::vector<int64_t>> SWCManager::AdjacencyById() const
{
    std::map<int64_t, std::vector<int64_t>> adjacency;
    for (size_t i = 0; i < m_links.size(); ++i) {
        const NeighbourList neighbours(m_links, m_links.Neighbours(i));
        if (!neighbours.empty())
            adjacency.emplace(m_graph.vertices[i].id, std::vector<int64_t>(neighbours.begin(), neighbours.end()));
    }
    return adjacency;
}

int64_t SWCManager::ComponentOf(int64_t id) const
{
    const size_t at = m_vertexIndex.Find(id);
    return at == VertexIndex::kNone ? 0 : m_links[at].component;
}

std::unordered_map<int64_t, int64_t> SWCManager::GetComponentOfVertex() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::unordered_map<int64_t, int64_t> componentOf;
    for (size_t i = 0; i < m_links.size(); ++i)
        if (m_links[i].component != 0)
            componentOf.emplace(m_graph.vertices[i].id, m_links[i].component);
    return componentOf;
}

void SWCManager::PaintComponent(size_t start, int64_t component, size_t excluded, int64_t reachable,
                                VisitedSet* visited, int64_t startFormer)
{
    // Each vertex reached leaves its current list for the new one. The
    // lists are filtered once after the walk instead of once per vertex: the
    // same result, since a vertex occurs in one list at most once.
    std::vector<int64_t>& reached = m_walkReached;
    std::vector<int64_t>& members = m_components[component];
    std::vector<int64_t> formerComponents;
    if (startFormer != 0)
        formerComponents.push_back(startFormer);
    int64_t lastFormer = startFormer;
    // Without a visited set the component is new, its list the start
    // alone: the walk's list begins with it, so the list can take the
    // walk's buffer whole. The start leaves its former list with the rest.
    const size_t front = visited ? 0 : members.size();
    if (visited)
        reached.clear();
    else
        reached.assign(members.begin(), members.end());
    // Marks the vertex at `n` and moves it into `component`; false when it
    // was reached before.
    const auto reach = [&](Position n) {
        VertexLinks& links = m_links[n];
        if (visited) {
            bool& marked = (*visited)[links.id];
            if (marked)
                return false;
            marked = true;
        } else if (links.component > reachable) {
            return false;
        }
        const int64_t current = links.component;
        if (current != 0 && current != lastFormer) {
            lastFormer = current;
            if (std::find(formerComponents.begin(), formerComponents.end(), current) == formerComponents.end())
                formerComponents.push_back(current);
        }
        links.component = component;
        reached.push_back(links.id);
        return true;
    };
    // The recursive walk's order on a stack of the lists still to go: a
    // neighbour's whole branch before the next neighbour. The lists do not
    // change during the walk.
    std::vector<NeighbourSpan>& stack = m_walkStack;
    stack.clear();
    stack.push_back(m_links.Neighbours(start));
    while (!stack.empty()) {
        NeighbourSpan& frame = stack.back();
        if (frame.first == frame.last) {
            stack.pop_back();
            continue;
        }
        const Position n = *frame.first++;
        if (n == excluded || !reach(n))
            continue;
        const NeighbourSpan next = m_links.Neighbours(n);
        // The records the next steps test, fetched together instead of one
        // miss after another.
        for (Position m : next)
            __builtin_prefetch(&m_links[m]);
        stack.push_back(next);
    }
    // Every vertex reached leaves the list it was in (its own component's
    // included: it moves to the end).
    if (!formerComponents.empty()) {
        const IdSet gone(reached);
        for (int64_t former : formerComponents) {
            auto list = m_components.find(former);
            if (list == m_components.end())
                continue;
            std::vector<int64_t>& ids = list->second;
            ids.erase(std::remove_if(ids.begin(), ids.end(), [&gone](int64_t id) { return gone.Contains(id); }),
                      ids.end());
        }
    }
    const size_t walked = reached.size() - front;
    if (members.capacity() - members.size() >= walked || reached.size() < reached.capacity() / 2 ||
        (front == 0 && reached.capacity() - reached.size() < members.size())) {
        members.insert(members.end(), reached.begin() + static_cast<std::ptrdiff_t>(front), reached.end());
    } else {
        // A walk that filled most of its buffer hands it to the list,
        // members first. Fresh memory costs a page fault per page on first
        // touch, so the large buffers go round instead: the walk keeps the
        // room of a list it emptied.
        if (front == 0)
            reached.insert(reached.begin(), members.begin(), members.end());
        members.swap(reached);
        reached.clear();
        for (int64_t former : formerComponents) {
            auto list = m_components.find(former);
            if (former == component || list == m_components.end())
                continue;
            std::vector<int64_t>& ids = list->second;
            if (ids.capacity() > reached.capacity() && ids.size() <= ids.capacity() / 4) {
                std::vector<int64_t> kept(ids.begin(), ids.end());
                reached.swap(ids);
                ids.swap(kept);
                reached.clear();
            }
        }
    }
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
    const size_t index = m_vertexIndex.Find(root);
    if (index == VertexIndex::kNone)
        return;

    std::unordered_set<size_t> visited{index};
    rows.push_back(m_graph.vertices[index]);
    parentRows.push_back(-1);
    // Neighbours are taken in ascending id, so that the rows do not hang on
    // the order in which the edges were stored: a file read back (its row
    // numbers become ids) is written again in the same order.
    auto byId = [this](size_t at) {
        const NeighbourSpan span = m_links.Neighbours(at);
        std::vector<size_t> sorted(span.begin(), span.end());
        std::sort(sorted.begin(), sorted.end(),
                  [this](size_t a, size_t b) { return m_graph.vertices[a].id < m_graph.vertices[b].id; });
        return sorted;
    };
    // (vertex, its 1-based row, its neighbours, the next one to go)
    struct Frame {
        size_t at;
        int64_t row;
        std::vector<size_t> neighbours;
        size_t next;
    };
    std::vector<Frame> stack;
    stack.push_back({index, 1, byId(index), 0});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.neighbours.size()) {
            stack.pop_back();
            continue;
        }
        const size_t n = frame.neighbours[frame.next++];
        if (n == frame.at || !visited.insert(n).second)
            continue;
        const int64_t parentRow = frame.row;
        rows.push_back(m_graph.vertices[n]);
        parentRows.push_back(parentRow);
        const int64_t row = static_cast<int64_t>(rows.size());
        stack.push_back({n, row, byId(n), 0});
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
    return Neighbours(id).size() == 1;
}

SWCP::Graph SWCManager::GetGraph() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_graph;
}

std::map<int64_t, std::vector<int64_t>> SWCManager::GetAdjacency() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return AdjacencyById();
}
