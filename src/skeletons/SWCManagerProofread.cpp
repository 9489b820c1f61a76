// Proofreading visits of SWCManager: the contracted graph of each tree, the
// visits and their undoing, the move to the next unfinished branch, the
// visits file and the HUD line with the counts.
#include "skeletons/SWCManager.h"

#include "skeletons/SkeletonHost.h"
#include "skeletons/detail/SkeletonText.h"
#include "skeletons/detail/VisitsFile.h"

#include "foundation/Camera.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/SafeSave.h"

#include <json/json.h>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/vec4.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <unordered_set>

using namespace Skeletons::detail;

// An id that the index does not hold reads as unvisited. Neither this nor SetVertexVisited locks
// m_mutex, because their callers here already hold it and a std::mutex cannot be locked twice by
// one thread.
bool SWCManager::IsVertexVisited(int64_t id) const
{
    const size_t index = m_vertexIndex.Find(id);
    return index != VertexIndex::kNone && m_graph.vertices[index].visited;
}

void SWCManager::SetVertexVisited(int64_t id, bool visited)
{
    const size_t index = m_vertexIndex.Find(id);
    if (index != VertexIndex::kNone)
        m_graph.vertices[index].visited = visited;
}

// Reduces a component to its root, its leaves and its branch points; a vertex with two neighbours
// gets no node. With edges 1-2, 2-3, 3-4, 3-5 and root 1, node 3 gets parentVertex 2 and
// parentNode 1, while 4 and 5 get 3 for both. It has to run before ReadJSON, since
// SetVisitedLocked ignores ids without a node.
void SWCManager::BuildContractedGraph()
{
    m_contracted.clear();
    m_graph.rootIDs.clear();
    m_branchStack.clear();
    m_visitedCount = 0;

    for (const auto& [component, members] : m_components) {
        auto leaf = std::find_if(members.begin(), members.end(),
                                 [this](int64_t id) { return Neighbours(id).size() == 1; });
        // A lone vertex or a closed ring has no vertex with a single neighbour, so such a
        // component gets no root and stays out of the counts.
        if (leaf == members.end())
            continue;
        const int64_t root = *leaf;
        m_graph.rootIDs.push_back(root);
        m_branchStack.push_back(root);
        ++m_visitedCount;
        m_contracted[root] = ContractedNode{root, -1, true, false};

        // Depth first from the root; each frame knows the vertex it came
        // from and the node that vertices below it hang from.
        struct Frame {
            int64_t id;
            int64_t from;
            int64_t node;
            size_t next;
        };
        std::unordered_set<int64_t> visited{root};
        std::vector<Frame> stack{{root, root, root, 0}};
        while (!stack.empty()) {
            // This reference points into the stack, which the push_back below may reallocate, so
            // nothing may read it after that call.
            Frame& frame = stack.back();
            const NeighbourList& neighbours = Neighbours(frame.id);
            if (frame.next >= neighbours.size()) {
                stack.pop_back();
                continue;
            }
            const int64_t n = neighbours[frame.next++];
            // Skips the way back and, where edges form a loop, a vertex already reached by another
            // path; without this the walk would not end.
            if (n == frame.from || !visited.insert(n).second)
                continue;
            const int64_t from = frame.id;
            int64_t below = frame.node;
            const size_t degree = Neighbours(n).size();
            if (degree == 1 || degree >= 3) {
                m_contracted[n] = ContractedNode{from, below, false, m_contracted[below].isVisited};
                below = n;
            }
            stack.push_back({n, from, below, 0});
        }
        for (auto& [id, node] : m_contracted)
            if (node.parentNode == root && !node.isVisited)
                node.isReady = true;
    }
}

void SWCManager::SetVisited(int64_t id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    SetVisitedLocked(id);
}

// The caller must hold m_mutex. Updates both records of a visit: the node in m_contracted and the
// flags of the vertices on the path to its parent node.
void SWCManager::SetVisitedLocked(int64_t id)
{
    auto found = m_contracted.find(id);
    if (found == m_contracted.end())
        return;
    ContractedNode& node = found->second;
    if (!node.isVisited)
        ++m_visitedCount;
    node.isVisited = true;
    node.isReady = false;

    // Marks the path back to the parent node. A step goes to an unvisited
    // vertex or to the parent node; where none is left the walk ends.
    const int64_t target = node.parentNode;
    int64_t at = id;
    while (target != -1 && at != target) {
        SetVertexVisited(at, true);
        // The first step takes the stored parentVertex, because a branch point can have several
        // unvisited neighbours and the first one found might lead away from the parent.
        if (at == id) {
            at = node.parentVertex;
            continue;
        }
        const NeighbourList& neighbours = Neighbours(at);
        // The vertex just left is already marked, so between nodes only the way ahead fits. The
        // target is matched by id because it may have been visited before. In the example above,
        // visiting 3 marks 3 and 2, then stops at 1.
        auto next = std::find_if(neighbours.begin(), neighbours.end(),
                                 [&](int64_t n) { return n == target || !IsVertexVisited(n); });
        if (next == neighbours.end())
            break;
        at = *next;
    }
    // Marks the parent node's vertex once the walk has reached it. For a root the target is -1,
    // the loop does not run and this marks the root itself.
    SetVertexVisited(at, true);

    for (auto& [other, child] : m_contracted)
        if (child.parentNode == id && !child.isVisited)
            child.isReady = true;
    // A leaf has nothing beyond it, so only nodes with three or more neighbours are kept for
    // NextNode to return to.
    if (Neighbours(id).size() > 2)
        m_branchStack.push_back(id);
    m_visitHistory.push_back(id);
}

// Works in two locked steps, because WriteJSON takes m_mutex itself and would deadlock if called
// under the lock. The node is reset first, so the saved file already leaves it out. A failed save
// does not stop the undo.
bool SWCManager::UndoLastVisit(ISkeletonProject& project)
{
    int64_t last = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_visitHistory.empty())
            return false;
        last = m_visitHistory.back();
        const std::vector<int64_t>& roots = m_graph.rootIDs;
        // A root is visited from the start and has no parent node to walk back to, so it cannot be
        // undone.
        if (std::find(roots.begin(), roots.end(), last) != roots.end())
            return false;
        m_visitHistory.pop_back();
        m_branchStack.push_back(last);
        ContractedNode& node = m_contracted[last];
        node.isReady = true;
        node.isVisited = false;
        --m_visitedCount;
    }
    WriteJSON(project);

    std::lock_guard<std::mutex> lock(m_mutex);
    const ContractedNode& node = m_contracted[last];
    // Clears the path back to the parent node, whose own vertex stays
    // visited. A step goes to a visited vertex or to the parent node.
    const int64_t target = node.parentNode;
    int64_t at = last;
    while (at != target) {
        SetVertexVisited(at, false);
        if (at == last) {
            at = node.parentVertex;
            continue;
        }
        const NeighbourList& neighbours = Neighbours(at);
        auto next = std::find_if(neighbours.begin(), neighbours.end(),
                                 [&](int64_t n) { return n == target || IsVertexVisited(n); });
        if (next == neighbours.end())
            break;
        at = *next;
    }
    // Nodes directly below can no longer be ready once their parent is unvisited; visited ones
    // keep their state.
    for (auto& [id, child] : m_contracted)
        if (child.parentNode == last && child.isReady)
            child.isReady = false;
    return true;
}

bool SWCManager::IsReady(int64_t id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_contracted.find(id);
    return found != m_contracted.end() && found->second.isReady;
}

// Drops finished branches from the top of the stack until one still has an unvisited neighbour.
// That one stays on the stack, so repeated calls give the same node until its neighbours are
// visited. The caller must hold m_mutex, and node is left unchanged on false.
bool SWCManager::NextNode(int64_t& node)
{
    while (!m_branchStack.empty()) {
        const int64_t top = m_branchStack.back();
        const NeighbourList& neighbours = Neighbours(top);
        if (std::any_of(neighbours.begin(), neighbours.end(), [this](int64_t n) { return !IsVertexVisited(n); })) {
            node = top;
            return true;
        }
        m_branchStack.pop_back();
    }
    return false;
}

void SWCManager::TeleportToNextNode(ISkeletonProject& project, const SB::Camera& camera, const glm::vec3& target)
{
    int64_t node = 0;
    glm::vec4 nodePosition(0.0f);
    glm::vec4 branchPosition(0.0f);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!NextNode(node))
            return;
        auto at = [this](int64_t id) {
            const SWCP::Vertex& v = m_graph.vertices[m_vertexIndex.Find(id)];
            return glm::vec4(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z), 1.0f);
        };
        nodePosition = at(node);
        branchPosition = nodePosition;
        for (int64_t n : Neighbours(node))
            if (!IsVertexVisited(n)) {
                branchPosition = at(n);
                break;
            }
    }

    glm::mat4 toWorld = project.GetCorrectedTransform() * m_transform;
    // Both ends are transformed as points, so the translation cancels and only the direction of
    // the branch is left.
    const glm::vec3 step = glm::vec3(toWorld * branchPosition) - glm::vec3(toWorld * nodePosition);
    // Two vertices at the same place give no direction, and normalizing a zero vector would divide
    // by zero; the rotation is then kept.
    if (glm::dot(step, step) > 0.0f) {
        const glm::quat turn = RotationBetweenVectors(glm::normalize(step), camera.GetUp());
        project.SetRotation(glm::mat4_cast(turn) * project.GetRotation());
    }
    // Computed again because the new rotation can move the node in the world.
    toWorld = project.GetCorrectedTransform() * m_transform;
    const glm::vec3 world = glm::vec3(toWorld * nodePosition);
    // Shifts the project by the gap between node and target, then 0.25 further along the view.
    // With the node at x 5, the target at 2 and the project at 10, x becomes 7 before that last
    // offset.
    project.SetPosition(target - world + project.GetPosition() + 0.25f * camera.GetViewDirection());
}

// Must be called without m_mutex held. Only ids are stored; parents and readiness come back from
// BuildContractedGraph and SetVisited.
bool SWCManager::WriteJSON(ISkeletonProject& project)
{
    SB::Path file;
    if (!VisitsFileName(project.GetProjectName(), file)) {
        Print(LOG_ERROR, "No proofreading visits file can be named after the project \"%s\".",
              project.GetProjectName().c_str());
        return false;
    }
    Json::Value document(Json::objectValue);
    Json::Value& nodes = document["visitedNodes"] = Json::Value(Json::arrayValue);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [id, node] : m_contracted)
            if (node.isVisited) {
                Json::Value entry(Json::objectValue);
                entry["id"] = Json::Int64(id);
                nodes.append(entry);
            }
    }
    const std::string text = Json::StyledWriter().write(document);
    const SB::Path path = SB::FileSystem::GetAbsolutePath(file, SB::Location::LocalAppData);
    // A fresh user has no application folder yet.
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    return SB::SaveFileSafely(path, text);
}

// Returns false when the file cannot be named, opened or parsed; a parsed file without a usable
// list still gives true. WriteJSON lists ids in ascending map order, so the history rebuilt here
// follows the ids and not the order of the visits.
bool SWCManager::ReadJSON(ISkeletonProject& project)
{
    SB::Path file;
    if (!VisitsFileName(project.GetProjectName(), file))
        return false;
    SB::FileHandle handle = SB::FileSystem::OpenFile(file, SB::IFile::FILE_READ, SB::Location::LocalAppData);
    if (!handle.Valid())
        return false;
    handle.Seek(0);
    const std::string text = handle.ReadAsString();

    Json::Value document;
    std::string errors;
    if (!ParseJsonWithComments(text, document, errors)) {
        Print(LOG_WARNING, "The proofreading visits file \"%s\" does not parse: %s", SB::PathToUtf8(file).c_str(),
              errors.c_str());
        return false;
    }
    // Checked first because JsonCpp does not allow a lookup by key on an array or a plain value.
    if (!document.isObject())
        return true;
    const Json::Value& nodes = document["visitedNodes"];
    if (nodes.isNull())
        return true;
    Print(LOG_INFO, "loading: visitedNodes");
    if (!nodes.isArray())
        return true;
    for (const Json::Value& entry : nodes)
        if (entry.isObject() && entry["id"].isIntegral())
            SetVisited(entry["id"].asInt64());
    return true;
}

int SWCManager::GetVisitedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_visitedCount;
}

int SWCManager::GetContractedNodeCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_contracted.size());
}

// Hands out a copy made under the lock, so the caller can iterate over it while visits go on.
std::map<int64_t, SWCManager::ContractedNode> SWCManager::GetContractedNodes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_contracted;
}

std::vector<int64_t> SWCManager::GetBranchStack() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_branchStack;
}

std::vector<int64_t> SWCManager::GetVisitHistory() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_visitHistory;
}

void SWCManager::ShowProofreadingLines(ISkeletonProject& project) const
{
    if (!m_proofreadMode)
        return;
    // The longest int takes 11 characters, which makes 41 for the longer line, so 64 bytes are
    // enough.
    char checked[64];
    char total[64];
    std::snprintf(checked, sizeof(checked), "<c#20a0d0ff>%d nodes checked</c>", GetVisitedCount());
    std::snprintf(total, sizeof(total), "<c#20a0d0ff>%d nodes total</c>", GetContractedNodeCount());
    project.ShowPersistentMessage(std::string(checked) + "\n" + total);
}
