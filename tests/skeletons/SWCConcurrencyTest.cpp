/*
 * Reads the skeleton on a pool worker while the test's own thread inserts, joins, deletes and
 * reloads. The job counts the frames it drew, those it skipped because the lock was taken, and the
 * edge pairs that point past the vertex list. A flag keeps at most one job under way.
 */
#include "SkeletonTestSupport.h"

#include "foundation/TaskManager.h"

#include <atomic>

using namespace SkeletonTest;

namespace {

// The drawing job's part: on a pool worker, try-lock the skeleton and read
// everything drawing reads, or skip the frame when the lock is taken.
class DrawingStandIn : public SWCManager {
public:
    void Update(GeometryRenderer*, const ISkeletonScene*, float) override
    {
        auto lock = TryLockSkeleton();
        if (!lock.owns_lock()) {
            ++skipped;
            return;
        }
        const SWCP::Graph& graph = LockedGraph();
        double sum = 0.0;
        for (const SWCP::Vertex& vertex : graph.vertices)
            sum += vertex.x + vertex.radius;
        // The pairs are indices into graph.vertices, so one past its end means that the two lists
        // come from different states.
        for (const auto& [child, parent] : LockedEdgePairs())
            if (child >= graph.vertices.size() || parent >= graph.vertices.size())
                ++torn;
        for (const auto& [component, members] : GetComponents())
            sum += static_cast<double>(members.size());
        checksum = sum;
        ++drawn;
    }

    std::atomic<int> drawn{0};
    std::atomic<int> skipped{0};
    std::atomic<int> torn{0};
    std::atomic<double> checksum{0.0};
};

} // namespace

TEST_F(SkeletonDatabase, TheDrawingJobTryLocksWhileTheApplicationThreadEditsAndReloads)
{
    ScopedSkeletonSettings settings;
    PutChain(0, 200);
    DrawingStandIn manager;
    manager.InjectDB(m_db);

    std::atomic<bool> running{false};
    glm::vec3 p(1.0f);
    int64_t last = 199;
    for (int frame = 0; frame < 600; ++frame) {
        // exchange returns the old value, so a job is queued only once the previous one has
        // finished.
        if (!running.exchange(true))
            TaskManager::GetInstance().AddTask([&manager, &running](std::function<void()>&) {
                manager.Update(nullptr, nullptr, 0.0f);
                running = false;
            });
        const int64_t id = manager.InsertPoint(p, 1.0f, 0);
        manager.InsertEdge(id, last);
        last = id;
        if (frame % 5 == 4) {
            manager.DeletePoint(last);
            last = manager.GetGraph().vertices.back().id;
        }
        if (frame % 100 == 99)
            manager.InjectDB(m_db);
    }
    // The job refers to manager and running, which are locals here and must outlive it.
    TaskManager::GetInstance().WaitUntilIdle();
    EXPECT_GT(manager.drawn.load(), 0);
    EXPECT_EQ(manager.torn.load(), 0);
}
