/*
 * Checks proofreading in SWCManager, where a skeleton is contracted to its roots, branch points
 * and leaves, and the user ticks these nodes off. A visit marks the vertices on the path to the
 * parent node, makes the child nodes ready and is added to a history. Undo takes visits back from
 * the end of that history, and the JSON file carries them from one manager to another. Tests store
 * edges first, then call Load, and pass a FakeProject wherever the manager needs a project name, a
 * placement or a HUD line.
 */
#include "SkeletonTestSupport.h"

#include "skeletons/SkeletonHost.h"

#include "foundation/Camera.h"
#include "foundation/FileSystem.h"

#include <glm/gtc/matrix_transform.hpp>

using namespace SkeletonTest;

namespace {

// A project with a placement of its own and a HUD line.
class FakeProject : public ISkeletonProject {
public:
    // The visits file is named after this, so VisitsFile below must use the same "cells" prefix.
    std::string GetProjectName() override { return "cells"; }
    glm::mat4 GetCorrectedTransform() override
    {
        // The scale applies first, then the rotation, then the translation. A distance of 1 in the
        // skeleton is thus 0.5 in the world, while position stays in world units.
        return glm::translate(glm::mat4(1.0f), position) * rotation * glm::scale(glm::mat4(1.0f), glm::vec3(0.5f));
    }
    glm::mat4 GetRotation() override { return rotation; }
    void SetRotation(const glm::mat4& r) override { rotation = r; }
    glm::vec3 GetPosition() override { return position; }
    void SetPosition(const glm::vec3& p) override { position = p; }
    void ShowPersistentMessage(const std::string& text) override { hudLine = text; }

    glm::mat4 rotation{1.0f};
    glm::vec3 position{0.0f};
    std::string hudLine;
};

class SWCProofreading : public SkeletonDatabase {
protected:
    // Loads the stored skeleton into a manager with proofreading on.
    std::unique_ptr<SWCManager> Load(bool proofreading = true)
    {
        auto manager = std::make_unique<SWCManager>(proofreading);
        manager->InjectDB(m_db);
        return manager;
    }
    void PutEdges(const std::vector<std::pair<int64_t, int64_t>>& edges)
    {
        // A branch point occurs in several edges; the set makes sure each vertex is written once.
        std::set<int64_t> ids;
        for (const auto& [parent, child] : edges)
            ids.insert({parent, child});
        // The id doubles as the x position, so the vertices lie on one line in order of id. The
        // teleport test relies on this for its coordinates.
        for (int64_t id : ids)
            PutVertex(id, static_cast<double>(id), 0, 0, 1, 0);
        for (const auto& [parent, child] : edges)
            PutEdge(parent, child);
    }
    // Ids come in graph order, which is ascending here, and not in the order of the visits.
    static std::vector<int64_t> VisitedVertices(const SWCManager& manager)
    {
        std::vector<int64_t> ids;
        for (const SWCP::Vertex& v : manager.GetGraph().vertices)
            if (v.visited)
                ids.push_back(v.id);
        return ids;
    }
    SB::Path VisitsFile() const
    {
        return SB::FileSystem::GetAbsolutePath("cells_proofread.json", SB::Location::LocalAppData);
    }

    FakeProject m_project;
};

} // namespace

TEST_F(SWCProofreading, AChainContractsToItsEndsAndAVisitMarksThePathBetween)
{
    PutChain(0, 4); // r = 0, a = 1, b = 2, c = 3
    auto manager = Load();
    // This is a copy, so indexing it with [] cannot add a node to the manager and upset the counts
    // checked later.
    auto nodes = manager->GetContractedNodes();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(manager->GetGraph().rootIDs, (std::vector<int64_t>{0}));
    EXPECT_TRUE(nodes[0].isVisited);
    EXPECT_EQ(nodes[0].parentNode, -1);
    EXPECT_TRUE(nodes[3].isReady);
    EXPECT_EQ(nodes[3].parentNode, 0);
    // parentVertex is the direct neighbour on the way to the parent node: the path from 3 to 0
    // begins at 2.
    EXPECT_EQ(nodes[3].parentVertex, 2);
    EXPECT_TRUE(manager->IsReady(3));
    EXPECT_FALSE(manager->IsReady(1)); // no node
    EXPECT_EQ(manager->GetVisitedCount(), 1);
    EXPECT_EQ(manager->GetContractedNodeCount(), 2);

    manager->SetVisited(3);
    EXPECT_EQ(VisitedVertices(*manager), (std::vector<int64_t>{0, 1, 2, 3}));
    EXPECT_FALSE(manager->IsReady(3));
    manager->SetVisited(3); // twice counts once
    EXPECT_EQ(manager->GetVisitedCount(), 2);
    manager->SetVisited(1); // no node: ignored, no record made
    EXPECT_EQ(manager->GetContractedNodeCount(), 2);
    // The history takes a repeated visit again, although the count does not, and leaves out vertex
    // 1, which has no node.
    EXPECT_EQ(manager->GetVisitHistory(), (std::vector<int64_t>{3, 3}));
}

TEST_F(SWCProofreading, VisitingABranchPointReadiesItsChildrenAndStacksIt)
{
    // r = 0 - p = 1 with the leaves 2, 3 and 4.
    PutEdges({{0, 1}, {1, 2}, {1, 3}, {1, 4}});
    auto manager = Load();
    EXPECT_TRUE(manager->IsReady(1));
    // A node is ready only while its parent node is visited and it is not. The root counts as
    // visited from the start, so 1 is ready at once and the leaves must wait for it.
    for (int64_t leaf : {2, 3, 4})
        EXPECT_FALSE(manager->IsReady(leaf));
    manager->SetVisited(1);
    for (int64_t leaf : {2, 3, 4})
        EXPECT_TRUE(manager->IsReady(leaf)) << leaf;
    EXPECT_EQ(manager->GetBranchStack(), (std::vector<int64_t>{0, 1}));
}

TEST_F(SWCProofreading, UndoClearsThePathAndRewritesTheVisits)
{
    // r = 0 - 1 - p = 2 with the leaves 3 and 4 (via 5).
    PutEdges({{0, 1}, {1, 2}, {2, 3}, {2, 5}, {5, 4}});
    auto manager = Load();
    EXPECT_FALSE(manager->UndoLastVisit(m_project)); // empty history
    manager->SetVisited(2);
    manager->SetVisited(4);
    ASSERT_EQ(VisitedVertices(*manager), (std::vector<int64_t>{0, 1, 2, 4, 5}));

    ASSERT_TRUE(manager->UndoLastVisit(m_project));
    // Undoing 4 clears 4 and 5 but stops at the parent node 2, whose own visit still stands.
    EXPECT_EQ(VisitedVertices(*manager), (std::vector<int64_t>{0, 1, 2}));
    EXPECT_TRUE(manager->IsReady(4));
    EXPECT_EQ(manager->GetVisitedCount(), 2);

    ASSERT_TRUE(manager->UndoLastVisit(m_project));
    EXPECT_EQ(VisitedVertices(*manager), (std::vector<int64_t>{0}));
    EXPECT_TRUE(manager->IsReady(2));
    EXPECT_FALSE(manager->IsReady(3)); // its parent node is no longer visited
    EXPECT_FALSE(manager->IsReady(4));
    EXPECT_EQ(manager->GetVisitedCount(), 1);
    // Only the root is visited now, and the file says so.
    const std::string text = ReadFile(VisitsFile());
    EXPECT_NE(text.find("\"id\" : 0"), std::string::npos) << text;
    EXPECT_EQ(text.find("\"id\" : 2"), std::string::npos) << text;

    // A root in the history is never undone.
    manager->SetVisited(0);
    EXPECT_FALSE(manager->UndoLastVisit(m_project));
    EXPECT_EQ(manager->GetVisitedCount(), 1);
}

TEST_F(SWCProofreading, VisitsRoundTripThroughTheFileInTheOrderListed)
{
    // Leaves 7 and 12 below the branch point 5 of the root 0.
    PutEdges({{0, 5}, {5, 7}, {5, 12}, {5, 9}});
    {
        auto manager = Load();
        EXPECT_FALSE(manager->ReadJSON(m_project)); // no file yet
        manager->SetVisited(5);
        manager->SetVisited(12);
        ASSERT_TRUE(manager->WriteJSON(m_project));
    }
    const std::string written = ReadFile(VisitsFile());
    EXPECT_NE(written.find("\"visitedNodes\""), std::string::npos);
    EXPECT_LT(written.find("\"id\" : 5"), written.find("\"id\" : 12"));
    // Neither a temporary nor a backup file may be left beside the visits once the write has
    // succeeded.
    EXPECT_FALSE(std::filesystem::exists(VisitsFile().string() + ".tmp"));
    EXPECT_FALSE(std::filesystem::exists(VisitsFile().string() + ".bak"));

    auto manager = Load();
    // The file opens with a comment line, which the reader must accept, and lists 7 and 12 without
    // their parent node 5.
    WriteFile(VisitsFile(), "// visits\n{ \"visitedNodes\" : [ { \"id\" : 7 }, { \"id\" : 12 } ] }\n");
    ASSERT_TRUE(manager->ReadJSON(m_project));
    EXPECT_EQ(manager->GetVisitHistory(), (std::vector<int64_t>{7, 12}));
    // The three are the root, 7 and 12. Reading does not add the unlisted node 5, and the root
    // counts without being in the history.
    EXPECT_EQ(manager->GetVisitedCount(), 3);

    // JSON that breaks off must be reported as a failure, like a missing file.
    WriteFile(VisitsFile(), "{ \"visitedNodes\" : [ ");
    EXPECT_FALSE(manager->ReadJSON(m_project));
}

TEST_F(SWCProofreading, ADeletionRebuildsTheNodesAndKeepsTheVisits)
{
    PutEdges({{0, 5}, {5, 7}, {5, 12}, {5, 9}, {9, 10}});
    ScopedSkeletonSettings settings;
    auto manager = Load();
    manager->SetVisited(5);
    manager->SetVisited(7);
    // Vertex 9 has two neighbours, 5 and 10, and so is no node. Had 5 dropped to two neighbours as
    // well, its node and its visit would have had nowhere to stay.
    manager->DeletePoint(12);
    // 5 keeps three neighbours (0, 7, 9), so it stays a branch point.
    auto nodes = manager->GetContractedNodes();
    EXPECT_EQ(nodes.count(12), 0u);
    EXPECT_TRUE(nodes.at(5).isVisited);
    EXPECT_TRUE(nodes.at(7).isVisited);
    EXPECT_EQ(manager->GetVisitedCount(), 3); // root, 5 and 7, each once
    EXPECT_EQ(manager->GetGraph().rootIDs, (std::vector<int64_t>{0}));
    EXPECT_EQ(manager->GetVisitHistory(), (std::vector<int64_t>{5, 7}));
}

TEST_F(SWCProofreading, LoadingKeepsStoredVisitsOnlyWhileProofreading)
{
    // Written as a whole record because the stored visited flag, the last but one value, has to be
    // 1.
    m_db.PutRecord(Key(ProjectIO::SkeletonVertexKey(0)), ProjectIO::SkeletonVertexRecord{0, 0, 0, 0, 1, 1, 0});
    PutVertex(1, 1, 0, 0, 1, 0);
    PutEdge(0, 1);
    for (bool proofreading : {true, false}) {
        auto manager = Load(proofreading);
        EXPECT_EQ(manager->GetGraph().vertices[0].visited, proofreading);
        EXPECT_FALSE(manager->GetGraph().vertices[1].visited);
        // Without the switch there is nothing to visit.
        EXPECT_EQ(manager->GetContractedNodeCount(), proofreading ? 2 : 0);
        EXPECT_EQ(manager->IsReady(1), proofreading);
        // Cleared so that the pass without proofreading cannot read the text left by the pass
        // before it.
        m_project.hudLine.clear();
        manager->ShowProofreadingLines(m_project);
        EXPECT_EQ(m_project.hudLine, proofreading
                                         ? "<c#20a0d0ff>1 nodes checked</c>\n<c#20a0d0ff>2 nodes total</c>"
                                         : "");
    }
}

TEST_F(SWCProofreading, TheNextBranchIsTurnedUpAndPutInFrontOfTheTarget)
{
    // Root 0 at x = 0, branch point 1 at x = 1 (visited), unvisited leaves
    // 2 and 3 hang from it.
    PutEdges({{0, 1}, {1, 2}, {1, 3}});
    auto manager = Load();
    manager->SetVisited(1);
    // The skeleton's own offset must be part of the sum: a teleport that used only the project's
    // transform would miss the target.
    manager->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 4)));
    SB::Camera camera;
    camera.SetUp(glm::vec3(0, 1, 0));
    const glm::vec3 target(1, 2, 3);

    manager->TeleportToNextNode(m_project, camera, target);

    // Taken after the teleport, which changes the project's rotation and position. Both leaves lie
    // in the +x direction from vertex 1, so the result is the same whichever branch is chosen.
    const glm::mat4 toWorld = m_project.GetCorrectedTransform() * manager->GetTransform();
    const glm::vec3 node = glm::vec3(toWorld * glm::vec4(1, 0, 0, 1));
    const glm::vec3 branch = glm::vec3(toWorld * glm::vec4(2, 0, 0, 1));
    const glm::vec3 up = glm::normalize(branch - node);
    EXPECT_NEAR(up.y, 1.0f, 1e-5f);
    // The node ends up 0.25 world units beyond the target along the view direction, not on the
    // target itself.
    const glm::vec3 expected = target + 0.25f * camera.GetViewDirection();
    EXPECT_NEAR(glm::distance(node, expected), 0.0f, 1e-5f);

    // Once every branch is visited nothing moves.
    manager->SetVisited(2);
    manager->SetVisited(3);
    // The next target is far away, so even a small move towards it would break the exact
    // comparison.
    const glm::vec3 before = m_project.position;
    manager->TeleportToNextNode(m_project, camera, glm::vec3(50, 50, 50));
    EXPECT_EQ(m_project.position, before);
}
