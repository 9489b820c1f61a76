// The edits of SWCManager: vertices and edges added, vertices moved, retyped
// and deleted, with the components kept up to date and the records written.
#include "skeletons/SWCManager.h"

#include "skeletons/detail/SkeletonStore.h"

#include "foundation/Log.h"

#include <algorithm>
#include <limits>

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
        const int64_t id = m_vertexIndex.Empty() ? 0 : m_largestId + 1;
        vertex = SWCP::Vertex(id, type, position.x, position.y, position.z, radius);
        vertex.visited = true;
        AppendVertex(vertex);
        m_largestId = id;
    }
    StoreVertex(vertex);
    return vertex.id;
}

void SWCManager::InsertEdge(int64_t child, int64_t parent)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const size_t childAt = m_vertexIndex.Find(child);
        const size_t parentAt = m_vertexIndex.Find(parent);
        if (childAt == VertexIndex::kNone || parentAt == VertexIndex::kNone) {
            WarnUnknownVertex("InsertEdge", childAt == VertexIndex::kNone ? child : parent);
            return;
        }

        const int64_t e = m_links[childAt].component;
        const int64_t c = m_links[parentAt].component;
        if (e != 0 && c != 0 && e != c) {
            // The smaller list joins the larger; on a tie the child's joins.
            std::vector<int64_t>& childList = m_components[e];
            std::vector<int64_t>& parentList = m_components[c];
            const bool intoParent = childList.size() <= parentList.size();
            std::vector<int64_t>& from = intoParent ? childList : parentList;
            std::vector<int64_t>& into = intoParent ? parentList : childList;
            const int64_t target = intoParent ? c : e;
            for (int64_t id : from)
                m_links[m_vertexIndex.Find(id)].component = target;
            into.insert(into.end(), from.begin(), from.end());
            from.clear();
        } else if (e != 0 && e == c) {
            if (m_loopControl)
                return;
        } else if (e != 0) {
            m_links[parentAt].component = e;
            m_components[e].push_back(parent);
        } else if (c != 0) {
            m_links[childAt].component = c;
            m_components[c].push_back(child);
        } else {
            const int64_t component = ++m_lastComponentId;
            m_links[parentAt].component = component;
            m_links[childAt].component = component;
            std::vector<int64_t>& members = m_components[component];
            members.push_back(parent);
            if (child != parent)
                members.push_back(child);
        }

        // The same entries, in the same order, as RebuildIndex makes.
        m_graph.edges.push_back({parent, child});
        m_edgePairs.emplace_back(childAt, parentAt);
        m_links.AddNeighbour(childAt, static_cast<Position>(parentAt));
        m_links.AddNeighbour(parentAt, static_cast<Position>(childAt));
    }
    if (MayWrite())
        PutEdge(m_db, parent, child);
}

void SWCManager::UpdatePosition(int64_t id, glm::vec3& position)
{
    SWCP::Vertex vertex;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const size_t found = m_vertexIndex.Find(id);
        if (found == VertexIndex::kNone) {
            WarnUnknownVertex("UpdatePosition", id);
            return;
        }
        position = ToSkeletonSpace(position);
        SWCP::Vertex& target = m_graph.vertices[found];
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
        const size_t found = m_vertexIndex.Find(id);
        if (found == VertexIndex::kNone) {
            WarnUnknownVertex("UpdateType", id);
            return;
        }
        m_graph.vertices[found].type = type;
        vertex = m_graph.vertices[found];
    }
    StoreVertex(vertex);
}

void SWCManager::DeletePoint(int64_t id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t position = m_vertexIndex.Find(id);
    if (position == VertexIndex::kNone) {
        WarnUnknownVertex("DeletePoint", id);
        return;
    }
    const bool write = MayWrite();
    const int64_t component = m_links[position].component;
    // Its neighbours' positions, one per edge end; a loop onto itself
    // keeps its place in the list as kSelf, since "every neighbour but the
    // last" counts it.
    constexpr Position kSelf = std::numeric_limits<Position>::max();
    std::vector<Position> neighbours;
    for (Position n : m_links.Neighbours(position))
        neighbours.push_back(n == position ? kSelf : n);

    // The split walks the lists as they were, less the deleted vertex.
    for (Position n : neighbours)
        if (n != kSelf)
            m_links.RemoveNeighbour(n, static_cast<Position>(position));

    // The last vertex takes the deleted one's place, with its record; the
    // lists that named its old position name the new one.
    const size_t oldLast = m_graph.vertices.size() - 1;
    m_links.MoveLastTo(position);
    if (position != oldLast) {
        m_graph.vertices[position] = m_graph.vertices[oldLast];
        m_vertexIndex.Set(m_graph.vertices[position].id, position);
        const auto from = static_cast<Position>(oldLast);
        const auto to = static_cast<Position>(position);
        for (Position n : m_links.Neighbours(position))
            m_links.ReplaceNeighbour(n == from ? position : n, from, to);
        for (Position& n : neighbours)
            if (n == from)
                n = to;
    }
    m_graph.vertices.pop_back();
    m_vertexIndex.Erase(id);
    if (write)
        DeleteRecord(m_db, ProjectIO::SkeletonVertexKey(id));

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
    if (id == m_largestId) {
        // The next new vertex takes the largest id left plus one.
        m_largestId = -1;
        for (size_t i = 0; i < m_graph.vertices.size(); ++i)
            m_largestId = i == 0 ? m_graph.vertices[i].id : std::max(m_largestId, m_graph.vertices[i].id);
    }

    // Every neighbour but the last starts a component of its own, unless the
    // repaint from an earlier neighbour reached it (a loop joins them): it
    // then stays with that neighbour.
    if (neighbours.size() >= 2) {
        // Reached by a repaint here means: in one of the new components.
        const int64_t lastBefore = m_lastComponentId;
        for (size_t k = 0; k + 1 < neighbours.size(); ++k) {
            const Position at = neighbours[k];
            if (at == kSelf)
                continue;
            const int64_t former = m_links[at].component;
            if (former > lastBefore)
                continue;
            // It leaves its former list with the vertices its repaint
            // reaches, in one pass over that list.
            const int64_t fresh = ++m_lastComponentId;
            m_links[at].component = fresh;
            m_components[fresh].push_back(m_links[at].id);
            PaintComponent(at, fresh, VertexIndex::kNone, lastBefore, nullptr, former);
        }
    }

    // Out of its list last: the repaints above left the list with the
    // vertices they did not reach, usually few, to search.
    if (component != 0) {
        std::vector<int64_t>& members = m_components[component];
        auto member = std::find(members.begin(), members.end(), id);
        if (member != members.end())
            members.erase(member);
    }

    UpdateIndexAfterRemoval(neighbours, movedEdgeEnds, position, oldLast, pairsFollowEdges);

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

void SWCManager::UpdateIndexAfterRemoval(const std::vector<Position>& neighbours,
                                         const std::vector<int64_t>& movedEdgeEnds, size_t position, size_t oldLast,
                                         bool pairsFollowEdges)
{
    if (!pairsFollowEdges) {
        RebuildIndex();
        return;
    }
    // Only the lists of the deleted vertex's neighbours and of the ends of
    // moved edges can differ from before: they are listed again from the
    // edge pairs, in edge order, as RebuildIndex lists them.
    std::vector<Position> affected;
    const auto collect = [&](size_t at) {
        if (at >= m_links.size())
            return; // the deleted vertex's loop onto itself
        const auto p = static_cast<Position>(at);
        if (std::find(affected.begin(), affected.end(), p) != affected.end())
            return;
        affected.push_back(p);
        m_links.ClearNeighbours(at);
    };
    for (Position at : neighbours)
        collect(at);
    for (int64_t vertex : movedEdgeEnds) {
        const size_t at = m_vertexIndex.Find(vertex);
        if (at != VertexIndex::kNone)
            collect(at);
    }
    // A bit per position's low six bits turns most ends away at one test.
    uint64_t mask = 0;
    for (Position at : affected)
        mask |= uint64_t(1) << (at & 63);
    const auto isAffected = [&](size_t at) {
        if ((mask & (uint64_t(1) << (at & 63))) == 0)
            return false;
        return std::find(affected.begin(), affected.end(), static_cast<Position>(at)) != affected.end();
    };
    // In the same pass, the moved vertex's pairs follow it to its new
    // position.
    const bool moved = position != oldLast;
    for (auto& [child, parent] : m_edgePairs) {
        if (moved) {
            if (child == oldLast)
                child = position;
            if (parent == oldLast)
                parent = position;
        }
        if (affected.empty())
            continue;
        if (isAffected(child))
            m_links.AddNeighbour(child, static_cast<Position>(parent));
        if (isAffected(parent))
            m_links.AddNeighbour(parent, static_cast<Position>(child));
    }
}
