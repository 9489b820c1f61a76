// The edits of SWCManager: vertices and edges added, vertices moved, retyped
// and deleted, with the components kept up to date and the records written.
#include "skeletons/SWCManager.h"

#include "skeletons/detail/SkeletonStore.h"

#include "foundation/Log.h"

#include <algorithm>
#include <unordered_set>

using namespace Skeletons::detail;

namespace {

void WarnUnknownVertex(const char* operation, int64_t id)
{
    Print(LOG_WARNING, "SWCManager::%s: there is no skeleton vertex %lld; nothing changed.", operation,
          static_cast<long long>(id));
}

// Deletes the record of the current experiment.
void DeleteRecord(ProjectIO::DBAccessor& db, const std::string& recordKey)
{
    if (!db.Delete(recordKey))
        Print(LOG_ERROR, "Could not delete the skeleton record \"%s\".", recordKey.c_str());
}

} // namespace

int64_t SWCManager::InsertPoint(glm::vec3& position, float radius, int32_t type)
{
    SWCP::Vertex vertex;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        position = ToSkeletonSpace(position);
        const int64_t id = m_vertexIndex.empty() ? 0 : m_largestId + 1;
        vertex = SWCP::Vertex(id, type, position.x, position.y, position.z, radius);
        vertex.visited = true;
        m_vertexIndex[id] = m_graph.vertices.size();
        m_graph.vertices.push_back(vertex);
        m_largestId = id;
    }
    StoreVertex(vertex);
    return vertex.id;
}

void SWCManager::InsertEdge(int64_t child, int64_t parent)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto childAt = m_vertexIndex.find(child);
        auto parentAt = m_vertexIndex.find(parent);
        if (childAt == m_vertexIndex.end() || parentAt == m_vertexIndex.end()) {
            WarnUnknownVertex("InsertEdge", childAt == m_vertexIndex.end() ? child : parent);
            return;
        }

        const int64_t e = ComponentOf(child);
        const int64_t c = ComponentOf(parent);
        if (e != 0 && c != 0 && e != c) {
            // The smaller list joins the larger; on a tie the child's joins.
            std::vector<int64_t>& childList = m_components[e];
            std::vector<int64_t>& parentList = m_components[c];
            const bool intoParent = childList.size() <= parentList.size();
            std::vector<int64_t>& from = intoParent ? childList : parentList;
            std::vector<int64_t>& into = intoParent ? parentList : childList;
            const int64_t target = intoParent ? c : e;
            for (int64_t id : from)
                m_componentOf[id] = target;
            into.insert(into.end(), from.begin(), from.end());
            from.clear();
        } else if (e != 0 && e == c) {
            if (m_loopControl)
                return;
        } else if (e != 0) {
            m_componentOf[parent] = e;
            m_components[e].push_back(parent);
        } else if (c != 0) {
            m_componentOf[child] = c;
            m_components[c].push_back(child);
        } else {
            const int64_t component = ++m_lastComponentId;
            m_componentOf[parent] = component;
            m_componentOf[child] = component;
            std::vector<int64_t>& members = m_components[component];
            members.push_back(parent);
            if (child != parent)
                members.push_back(child);
        }

        // The same entries, in the same order, as RebuildIndex makes.
        m_graph.edges.push_back({parent, child});
        m_edgePairs.emplace_back(childAt->second, parentAt->second);
        m_adjacency[child].push_back(parent);
        m_adjacency[parent].push_back(child);
    }
    if (MayWrite())
        PutEdge(m_db, parent, child);
}

void SWCManager::UpdatePosition(int64_t id, glm::vec3& position)
{
    SWCP::Vertex vertex;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_vertexIndex.find(id);
        if (found == m_vertexIndex.end()) {
            WarnUnknownVertex("UpdatePosition", id);
            return;
        }
        position = ToSkeletonSpace(position);
        SWCP::Vertex& target = m_graph.vertices[found->second];
        target.x = position.x;
        target.y = position.y;
        target.z = position.z;
        vertex = target;
    }
    StoreVertex(vertex);
}

void SWCManager::UpdateType(int64_t id, int32_t type)
{
    SWCP::Vertex vertex;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_vertexIndex.find(id);
        if (found == m_vertexIndex.end()) {
            WarnUnknownVertex("UpdateType", id);
            return;
        }
        m_graph.vertices[found->second].type = type;
        vertex = m_graph.vertices[found->second];
    }
    StoreVertex(vertex);
}

void SWCManager::DeletePoint(int64_t id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_vertexIndex.find(id);
    if (found == m_vertexIndex.end()) {
        WarnUnknownVertex("DeletePoint", id);
        return;
    }
    const bool write = MayWrite();
    const std::vector<int64_t> neighbours = Neighbours(id);

    // The last vertex takes the deleted one's place.
    const size_t position = found->second;
    const size_t oldLast = m_graph.vertices.size() - 1;
    m_graph.vertices[position] = m_graph.vertices[oldLast];
    m_graph.vertices.pop_back();
    if (write)
        DeleteRecord(m_db, ProjectIO::SkeletonVertexKey(id));
    if (position != oldLast)
        m_vertexIndex[m_graph.vertices[position].id] = position;

    // Its edges, each replaced by the last edge (whose slot is looked at
    // again). While every edge has both ends, edge pair i is edge i's.
    const bool pairsFollowEdges = m_edgePairs.size() == m_graph.edges.size();
    std::vector<int64_t> movedEdgeEnds;
    std::vector<SWCP::Edge>& edges = m_graph.edges;
    for (size_t i = 0; i < edges.size();) {
        const SWCP::Edge edge = edges[i];
        if (edge.idChild != id && edge.idParent != id) {
            ++i;
            continue;
        }
        if (write)
            DeleteRecord(m_db, ProjectIO::SkeletonEdgeKey(edge.idParent, edge.idChild));
        edges[i] = edges.back();
        edges.pop_back();
        if (pairsFollowEdges) {
            m_edgePairs[i] = m_edgePairs.back();
            m_edgePairs.pop_back();
        }
        if (i < edges.size()) {
            movedEdgeEnds.push_back(edges[i].idParent);
            movedEdgeEnds.push_back(edges[i].idChild);
        }
    }
    m_vertexIndex.erase(id);
    if (id == m_largestId) {
        // The next new vertex takes the largest id left plus one.
        m_largestId = -1;
        for (size_t i = 0; i < m_graph.vertices.size(); ++i)
            m_largestId = i == 0 ? m_graph.vertices[i].id : std::max(m_largestId, m_graph.vertices[i].id);
    }

    const int64_t component = ComponentOf(id);
    if (component != 0) {
        std::vector<int64_t>& members = m_components[component];
        auto member = std::find(members.begin(), members.end(), id);
        if (member != members.end())
            members.erase(member);
    }
    m_componentOf.erase(id);

    // The split walks the lists as they were, less the deleted vertex.
    m_adjacency.erase(id);
    for (int64_t n : neighbours) {
        auto list = m_adjacency.find(n);
        if (list == m_adjacency.end())
            continue;
        auto entry = std::find(list->second.begin(), list->second.end(), id);
        if (entry != list->second.end())
            list->second.erase(entry);
    }

    // Every neighbour but the last starts a component of its own, unless the
    // repaint from an earlier neighbour reached it (a loop joins them): it
    // then stays with that neighbour.
    if (neighbours.size() >= 2) {
        // Reached by a repaint here means: in one of the new components.
        const int64_t lastBefore = m_lastComponentId;
        const auto unreached = [this, lastBefore](int64_t vertex) { return ComponentOf(vertex) <= lastBefore; };
        for (size_t k = 0; k + 1 < neighbours.size(); ++k) {
            const int64_t n = neighbours[k];
            if (n == id || !unreached(n))
                continue;
            const int64_t former = ComponentOf(n);
            if (former != 0) {
                std::vector<int64_t>& members = m_components[former];
                auto member = std::find(members.begin(), members.end(), n);
                if (member != members.end())
                    members.erase(member);
            }
            const int64_t fresh = ++m_lastComponentId;
            m_componentOf[n] = fresh;
            m_components[fresh].push_back(n);
            PaintComponent(n, unreached, fresh, id);
        }
    }

    UpdateIndexAfterRemoval(id, neighbours, movedEdgeEnds, position, oldLast, pairsFollowEdges);

    if (m_proofreadMode) {
        // The nodes are built afresh; the visits of the nodes that are left
        // are replayed, so an edit keeps them.
        std::vector<int64_t> history;
        history.swap(m_visitHistory);
        BuildContractedGraph();
        for (int64_t visit : history)
            if (m_contracted.count(visit))
                SetVisitedLocked(visit);
    }
}

void SWCManager::UpdateIndexAfterRemoval(int64_t id, const std::vector<int64_t>& neighbours,
                                         const std::vector<int64_t>& movedEdgeEnds, size_t position, size_t oldLast,
                                         bool pairsFollowEdges)
{
    if (!pairsFollowEdges) {
        RebuildIndex();
        return;
    }
    // The moved vertex's pairs follow it to its new position.
    if (position != oldLast)
        for (auto& [child, parent] : m_edgePairs) {
            if (child == oldLast)
                child = position;
            if (parent == oldLast)
                parent = position;
        }

    // Only the lists of the deleted vertex's neighbours and of the ends of
    // moved edges can differ from before: they are listed again from the
    // edges, in edge order, as RebuildIndex lists them.
    std::vector<int64_t> affected;
    for (const std::vector<int64_t>* ids : {&neighbours, &movedEdgeEnds})
        for (int64_t vertex : *ids)
            if (vertex != id && std::find(affected.begin(), affected.end(), vertex) == affected.end())
                affected.push_back(vertex);
    m_adjacency.erase(id);
    if (affected.empty())
        return;
    std::vector<std::vector<int64_t>*> lists;
    for (int64_t vertex : affected) {
        lists.push_back(&m_adjacency[vertex]);
        lists.back()->clear();
    }
    auto listOf = [&](int64_t vertex) -> std::vector<int64_t>* {
        for (size_t i = 0; i < affected.size(); ++i)
            if (affected[i] == vertex)
                return lists[i];
        return nullptr;
    };
    for (const SWCP::Edge& edge : m_graph.edges) {
        if (std::vector<int64_t>* list = listOf(edge.idChild))
            list->push_back(edge.idParent);
        if (std::vector<int64_t>* list = listOf(edge.idParent))
            list->push_back(edge.idChild);
    }
    for (int64_t vertex : affected) {
        auto list = m_adjacency.find(vertex);
        if (list != m_adjacency.end() && list->second.empty())
            m_adjacency.erase(list);
    }
}
