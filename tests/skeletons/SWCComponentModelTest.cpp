// The component tables the manager keeps through loads and edits against a
// plain model of the rules: maps by id, recursive walks, lists filtered one
// vertex at a time.
#include "SkeletonTestSupport.h"

#include <algorithm>
#include <random>

using namespace SkeletonTest;

namespace {

// The reference the manager is compared with. Components are numbered from 1 and 0 means none. A
// component that loses all its members keeps its key with an empty list, and its number is not
// given out again before the next Load.
class ComponentModel {
public:
    using Components = std::map<int64_t, std::vector<int64_t>>;

    // Drops edges with an end that is no vertex, then numbers components in the order of the
    // vertex list. Vertices 0, 1, 2 with one edge between 0 and 1 give component 1 = {0, 1} and
    // component 2 = {2}.
    void Load(const std::vector<int64_t>& vertices, const std::vector<SWCP::Edge>& edges)
    {
        m_vertices = vertices;
        m_edges.clear();
        for (const SWCP::Edge& e : edges)
            if (IsVertex(e.idParent) && IsVertex(e.idChild))
                m_edges.push_back(e);
        m_component.clear();
        m_components.clear();
        m_last = 0;
        const Adjacency adjacency = AdjacencyOf();
        for (int64_t v : m_vertices) {
            // An earlier start vertex has already painted this one.
            if (m_component.count(v))
                continue;
            const int64_t c = ++m_last;
            m_component[v] = c;
            m_components[c].push_back(v);
            // With 0 as the limit Paint takes just vertices that have no component yet. v got its
            // number above, so a loop leading back to it does not list it twice.
            Paint(adjacency, v, c, 0);
        }
    }
    // The new vertex has no component until an edge joins it, so ComponentOf gives 0 for it.
    void InsertPoint(int64_t id) { m_vertices.push_back(id); }
    void InsertEdge(int64_t child, int64_t parent)
    {
        const int64_t e = ComponentOf(child);
        const int64_t c = ComponentOf(parent);
        if (e != 0 && c != 0 && e != c) {
            // The smaller list moves. On equal sizes the child's component goes into the parent's.
            const bool intoParent = m_components[e].size() <= m_components[c].size();
            std::vector<int64_t>& from = m_components[intoParent ? e : c];
            std::vector<int64_t>& into = m_components[intoParent ? c : e];
            for (int64_t id : from)
                m_component[id] = intoParent ? c : e;
            into.insert(into.end(), from.begin(), from.end());
            // Emptied but not erased, because the comparison with the manager covers the keys as
            // well.
            from.clear();
        } else if (e != 0 && e == c) {
        } else if (e != 0) {
            m_component[parent] = e;
            m_components[e].push_back(parent);
        } else if (c != 0) {
            m_component[child] = c;
            m_components[c].push_back(child);
        } else {
            // Both ends are loose. The parent is listed first, and a vertex joined to itself is
            // listed once.
            const int64_t n = ++m_last;
            m_component[parent] = m_component[child] = n;
            m_components[n].push_back(parent);
            if (child != parent)
                m_components[n].push_back(child);
        }
        m_edges.push_back({parent, child});
    }
    // The id must be in the vertex list, since the result of find goes straight to erase. All
    // neighbours but the last start a new component, and the last one's part keeps the old number.
    void DeletePoint(int64_t id)
    {
        Adjacency adjacency = AdjacencyOf();
        // A copy, because the loop below strips id from all lists, its own included. The stripped
        // adjacency then keeps Paint from walking through the deleted vertex.
        const std::vector<int64_t> neighbours = adjacency[id];
        for (auto& [v, list] : adjacency)
            list.erase(std::remove(list.begin(), list.end(), id), list.end());
        m_vertices.erase(std::find(m_vertices.begin(), m_vertices.end(), id));
        for (size_t i = 0; i < m_edges.size();) {
            if (m_edges[i].idChild != id && m_edges[i].idParent != id) {
                ++i;
                continue;
            }
            // The last edge fills the gap, so i stays put to check it too. Deleting B from A B C D
            // leaves A D C, and that order matters because later walks visit neighbours in edge
            // order.
            m_edges[i] = m_edges.back();
            m_edges.pop_back();
        }
        if (const int64_t c = ComponentOf(id)) {
            Erase(m_components[c], id);
            m_component.erase(id);
        }
        // Numbers above this one were given out during this deletion, which marks vertices already
        // repainted.
        const int64_t lastBefore = m_last;
        // Deleting 2 from the chain 1-2-3 with lastBefore 1 gives vertex 1 the new component 2,
        // while 3 stays in 1. Writing k + 1 on the left keeps an empty list from wrapping below
        // zero.
        for (size_t k = 0; k + 1 < neighbours.size(); ++k) {
            const int64_t n = neighbours[k];
            // Skips an edge from the vertex to itself, and a neighbour that an earlier repaint
            // reached through a loop or a double edge.
            if (n == id || ComponentOf(n) > lastBefore)
                continue;
            if (const int64_t former = ComponentOf(n))
                Erase(m_components[former], n);
            const int64_t fresh = ++m_last;
            m_component[n] = fresh;
            m_components[fresh].push_back(n);
            Paint(adjacency, n, fresh, lastBefore);
        }
    }
    const Components& GetComponents() const { return m_components; }
    std::unordered_map<int64_t, int64_t> GetComponentOfVertex() const
    {
        return {m_component.begin(), m_component.end()};
    }

private:
    using Adjacency = std::map<int64_t, std::vector<int64_t>>;

    bool IsVertex(int64_t id) const { return std::find(m_vertices.begin(), m_vertices.end(), id) != m_vertices.end(); }
    int64_t ComponentOf(int64_t id) const
    {
        auto found = m_component.find(id);
        return found == m_component.end() ? 0 : found->second;
    }
    // Each list follows the order of m_edges. An edge from a vertex to itself puts it into its own
    // list twice.
    Adjacency AdjacencyOf() const
    {
        Adjacency adjacency;
        for (const SWCP::Edge& e : m_edges) {
            adjacency[e.idChild].push_back(e.idParent);
            adjacency[e.idParent].push_back(e.idChild);
        }
        return adjacency;
    }
    static void Erase(std::vector<int64_t>& list, int64_t id)
    {
        auto found = std::find(list.begin(), list.end(), id);
        if (found != list.end())
            list.erase(found);
    }
    // Recursive, in adjacency order; each vertex reached leaves its list.
    void Paint(const Adjacency& adjacency, int64_t v, int64_t component, int64_t reachable)
    {
        auto list = adjacency.find(v);
        if (list == adjacency.end())
            return;
        for (int64_t n : list->second) {
            // Vertices numbered above the limit are left alone. The component being painted lies
            // above it too, so the recursion ends on loops.
            if (ComponentOf(n) > reachable)
                continue;
            if (const int64_t former = ComponentOf(n))
                Erase(m_components[former], n);
            // Set before the recursion, so that the walk does not take n again. Members are
            // therefore listed depth first.
            m_component[n] = component;
            m_components[component].push_back(n);
            Paint(adjacency, n, component, reachable);
        }
    }

    std::vector<int64_t> m_vertices;
    std::vector<SWCP::Edge> m_edges;
    std::map<int64_t, int64_t> m_component;
    Components m_components;
    int64_t m_last = 0;
};

class SWCComponentModel : public SkeletonDatabase {};

} // namespace

// Trees, forests with loops and double edges, and graphs with vertices of
// many neighbours, loaded and then edited at random: the member lists (in
// their order) and each vertex's component are the model's after every
// step.
TEST_F(SWCComponentModel, ComponentsFollowThePlainModelThroughLoadsAndEdits)
{
    struct Case {
        const char* name;
        int vertices;
        int extraEdges; // beyond a random tree: loops and double edges
        int hubs;       // vertices most edges attach to
    };
    const Case cases[] = {
        {"tree", 120, 0, 0},
        {"tree with hubs", 120, 0, 3},
        {"loops and double edges", 80, 40, 0},
        {"forest with hubs and loops", 100, 25, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedSkeletonSettings settings;
        m_db.DeletePrefix(ProjectIO::Keys::kSkeletonVertices);
        m_db.DeletePrefix(ProjectIO::Keys::kSkeletonEdges);
        // The seed depends on the case alone, so a failing step comes up again on the next run.
        std::mt19937 random(static_cast<unsigned>(c.vertices + c.extraEdges + c.hubs));
        const auto pick = [&](int64_t below) -> int64_t {
            // Half of the picks fall on the lowest ids. The minimum keeps the result under below
            // while fewer vertices than hubs exist.
            if (c.hubs > 0 && random() % 2 == 0)
                return static_cast<int64_t>(random() % std::min<uint64_t>(c.hubs, below));
            return static_cast<int64_t>(random() % below);
        };
        for (int64_t id = 0; id < c.vertices; ++id) {
            PutVertex(id, 0, 0, 0, 1, 0);
            // The parent always has a lower id than the child, so these edges close no loop. About
            // one vertex in ten stays a root.
            if (id > 0 && random() % 10 != 0) // some roots: a forest
                PutEdge(pick(id), id);
        }
        for (int k = 0; k < c.extraEdges; ++k)
            PutEdge(pick(c.vertices), pick(c.vertices));

        SWCManager manager;
        manager.InjectDB(m_db);
        // The model starts from the manager's own lists, because component numbers and member
        // order depend on the order of vertices and edges.
        const SWCP::Graph graph = manager.GetGraph();
        ComponentModel model;
        model.Load(Ids(graph.vertices), graph.edges);
        ASSERT_EQ(manager.GetComponents(), model.GetComponents());

        std::vector<int64_t> alive = Ids(graph.vertices);
        glm::vec3 p(0.0f);
        for (int step = 0; step < 250 && !alive.empty(); ++step) {
            // One step in four inserts, one joins and two delete, so the skeleton tends to shrink
            // and the loop also stops when nothing is left.
            const int operation = static_cast<int>(random() % 4);
            if (operation == 0) {
                const int64_t id = manager.InsertPoint(p, 1, 0);
                model.InsertPoint(id);
                alive.push_back(id);
            } else if (operation == 1) {
                const int64_t child = alive[random() % alive.size()];
                const int64_t parent = alive[random() % alive.size()];
                manager.InsertEdge(child, parent);
                model.InsertEdge(child, parent);
            } else {
                // With hubs, a third of the deletions take one of the first four vertices listed,
                // or of fewer if fewer are left.
                const size_t victim = c.hubs > 0 && random() % 3 == 0 ? random() % std::min<size_t>(alive.size(), 4)
                                                                      : random() % alive.size();
                manager.DeletePoint(alive[victim]);
                model.DeletePoint(alive[victim]);
                alive.erase(alive.begin() + static_cast<std::ptrdiff_t>(victim));
            }
            // Stops at the first difference, as later steps would start from states that no longer
            // match.
            ASSERT_EQ(manager.GetComponents(), model.GetComponents()) << "step " << step;
            ASSERT_EQ(manager.GetComponentOfVertex(), model.GetComponentOfVertex()) << "step " << step;
        }
        EXPECT_EQ(SWCManagerTestPeer::Current(manager), SWCManagerTestPeer::Rebuilt(manager));
    }
}
