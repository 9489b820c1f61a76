// The skeleton manager on a project database in a temporary folder.
//
// A random tree of 1,000,000 vertices (each joined to a random earlier one)
// is loaded by SWCManager::InjectDB beside a bare iteration over the same
// records through the accessor; GetNearestPoint is timed beside a bare loop
// computing the same float distances; then a tree of 100,000 vertices is
// grown by InsertPoint + InsertEdge and 1,000 of its vertices are deleted,
// each operation timed (p50, p99). Goals: InjectDB within 2 x the bare
// iteration, GetNearestPoint within 1.5 x its bare loop, one DeletePoint on
// 100,000 vertices under 5 ms.
//
// Usage: skeleton_bench [folder]
#include "BenchSupport.h"

#include "skeletons/SWCManager.h"

#include "foundation/ConfigManager.h"
#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"

#include <glm/geometric.hpp>

#include <cstdio>
#include <limits>
#include <random>

namespace {

// The loading and nearest-vertex parts share this tree; the editing part grows its own, smaller
// one.
constexpr int64_t kLoadVertices = 1000000;
constexpr int64_t kEditVertices = 100000;
// Must stay below kEditVertices, as each deletion takes one id out of the list: 99,000 of the
// 100,000 remain at the end.
constexpr int kDeletions = 1000;
constexpr int kQueries = 30;

bool OpenDatabase(ProjectIO::DBAccessor& db, const std::filesystem::path& path)
{
    db.SetPath(path);
    if (!db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate())) {
        std::fprintf(stderr, "cannot create the project database %s\n", path.c_str());
        return false;
    }
    return true;
}

// Writes the random tree in batches of records.
bool WriteRandomTree(ProjectIO::DBAccessor& db, int64_t count, unsigned seed)
{
    // A fixed seed gives the same tree in every run, which keeps results comparable.
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> coordinate(0.0, 1000.0);
    std::vector<std::pair<std::string, std::string>> batch;
    std::string key;
    for (int64_t id = 0; id < count; ++id) {
        db.ExperimentKey(ProjectIO::SkeletonVertexKey(id), key);
        // The values in a braced list are evaluated left to right, so x, y and z take the random
        // numbers in a fixed order.
        batch.emplace_back(key, ProjectIO::DBAccessor::EncodeValue(ProjectIO::SkeletonVertexRecord{
                                    id, coordinate(random), coordinate(random), coordinate(random), 1.0f, 0, 3}));
        // Vertex 0 is the root and has no edge. Each later one picks a parent from 0 to id - 1, so
        // vertex 1 always joins vertex 0, no cycle can form, and count vertices give count - 1
        // edges.
        if (id > 0) {
            const int64_t parent = static_cast<int64_t>(random() % static_cast<uint64_t>(id));
            db.ExperimentKey(ProjectIO::SkeletonEdgeKey(parent, id), key);
            batch.emplace_back(key, ProjectIO::DBAccessor::EncodeValue(ProjectIO::SkeletonEdgeRecord{parent, id}));
        }
        // Vertex 0 adds one record and the others two, so the first batch is written at id 50,000
        // with 100,001 records. The second condition writes what is left at the last id; for
        // 1,000,000 vertices that is 99,998 records.
        if (batch.size() >= 100000 || id + 1 == count) {
            if (!db.PutRawBatch(batch))
                return false;
            batch.clear();
        }
    }
    return true;
}

// Every record of both families through the accessor, its bytes touched.
size_t BareIteration(const ProjectIO::DBAccessor& db)
{
    // The sum gives the loop a result to return, and main prints it as the size of the data read.
    size_t bytes = 0;
    for (const char* family : {ProjectIO::Keys::kSkeletonVertices, ProjectIO::Keys::kSkeletonEdges}) {
        std::string prefix;
        db.ExperimentKey(family, prefix);
        for (ProjectIO::DBAccessor::Iterator it(db, prefix); it.Valid(); it.Next()) {
            bytes += it.GetValueView().size();
        }
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    // A folder named on the command line is kept afterwards with its databases; only the bench's
    // own temporary folder is removed at the end.
    const bool ownFolder = argc < 2;
    const fs::path folder =
        ownFolder ? fs::temp_directory_path() / ("skeleton_bench_" + std::to_string(::getpid())) : fs::path(argv[1]);
    fs::create_directories(folder);
    // A home root already set in the environment wins over the bench's own.
    if (!std::getenv("LUMIVOX_HOME_ROOT"))
        setenv("LUMIVOX_HOME_ROOT", (folder / "home").c_str(), 1);
    ConfigManager::SetBoolVariable("demoMode", false);
    ConfigManager::SetBoolVariable("loopControl", false);

    // --- Loading ---
    ProjectIO::DBAccessor db;
    // The || stops at the first failure, so the tree is written only into a database that opened.
    if (!OpenDatabase(db, folder / "load") || !WriteRandomTree(db, kLoadVertices, 1))
        return 1;
    BareIteration(db); // warms the cache for both
    auto start = LumivoxBench::Clock::now();
    const size_t bytes = BareIteration(db);
    const double bare = LumivoxBench::Seconds(start);
    SWCManager manager;
    start = LumivoxBench::Clock::now();
    manager.InjectDB(db);
    const double load = LumivoxBench::Seconds(start);
    std::printf("%lld vertices, %lld edges (%zu bytes)\n", static_cast<long long>(kLoadVertices),
                static_cast<long long>(kLoadVertices - 1), bytes);
    std::printf("bare prefix iteration          %8.3f s\n", bare);
    std::printf("InjectDB                       %8.3f s\n", load);
    std::printf("InjectDB / bare iteration      %.2f  (goal <= 2.00: %s)\n", load / bare,
                LumivoxBench::Verdict(load <= 2.0 * bare));
    // Read before the graph is copied out below, so that copy does not count. The peak covers the
    // whole process so far, including the writing of the tree.
    std::printf("resident after InjectDB        %8.0f MB (peak so far %.0f MB)\n",
                LumivoxBench::ProcessStatusBytes("VmRSS:") / 1e6, LumivoxBench::ProcessStatusBytes("VmHWM:") / 1e6);

    // --- Nearest vertex ---
    const SWCP::Graph graph = manager.GetGraph();
    std::mt19937 random(2);
    std::uniform_real_distribution<float> coordinate(0.0f, 1000.0f);
    std::vector<double> nearestTimes;
    std::vector<double> bareTimes;
    // Adds the manager's id and subtracts the bare loop's for each query, so it ends at 0 when
    // they agree: 417 - 417 leaves nothing behind. It also keeps the bare loop's result in use, so
    // the compiler cannot drop the loop.
    int64_t checksum = 0;
    for (int q = 0; q < kQueries; ++q) {
        const glm::vec3 point(coordinate(random), coordinate(random), coordinate(random));
        // GetNearestPoint gets its own copy, and the bare loop measures from the untouched point.
        glm::vec3 query = point;
        start = LumivoxBench::Clock::now();
        checksum += manager.GetNearestPoint(query).id;
        nearestTimes.push_back(LumivoxBench::Seconds(start));

        start = LumivoxBench::Clock::now();
        float best = std::numeric_limits<float>::max();
        int64_t id = 0;
        for (const SWCP::Vertex& v : graph.vertices) {
            // The stored coordinates are narrowed to float before the subtraction, so that the
            // bare loop does its distance arithmetic in float.
            const float d = glm::length(
                glm::vec3(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)) - point);
            // The strict comparison keeps the first vertex in graph order when two are equally
            // near.
            if (d < best) {
                best = d;
                id = v.id;
            }
        }
        checksum -= id;
        bareTimes.push_back(LumivoxBench::Seconds(start));
    }
    // Medians, so that a single query disturbed by other work on the machine does not decide the
    // ratio.
    const double nearestP50 = LumivoxBench::Percentile(nearestTimes, 0.5);
    const double bareP50 = LumivoxBench::Percentile(bareTimes, 0.5);
    std::printf("GetNearestPoint                p50 %8.3f ms\n", nearestP50 * 1e3);
    std::printf("bare distance loop             p50 %8.3f ms\n", bareP50 * 1e3);
    std::printf("GetNearestPoint / bare (p50)   %.2f  (goal <= 1.50: %s)%s\n", nearestP50 / bareP50,
                LumivoxBench::Verdict(nearestP50 <= 1.5 * bareP50), checksum == 0 ? "" : "  DIFFERENT ANSWERS");
    db.CloseDB();

    // --- Editing ---
    ProjectIO::DBAccessor editDb;
    // A database of its own, so that the edits do not touch the loaded tree.
    if (!OpenDatabase(editDb, folder / "edit"))
        return 1;
    SWCManager editor;
    editor.InjectDB(editDb);
    std::vector<double> insertTimes;
    std::vector<int64_t> ids;
    for (int64_t i = 0; i < kEditVertices; ++i) {
        // Drawn before the clock starts, so that making the position is not part of the insert
        // time.
        glm::vec3 position(coordinate(random), coordinate(random), coordinate(random));
        start = LumivoxBench::Clock::now();
        const int64_t id = editor.InsertPoint(position, 1.0f, 3);
        // The first vertex has nothing to join. The new id enters the list only after the timed
        // part, so the partner is always an earlier vertex: no edge joins a vertex to itself, and
        // the result is a tree.
        if (!ids.empty())
            editor.InsertEdge(id, ids[random() % ids.size()]);
        // One sample covers the point together with its edge.
        insertTimes.push_back(LumivoxBench::Seconds(start));
        ids.push_back(id);
    }
    std::vector<double> deleteTimes;
    for (int i = 0; i < kDeletions; ++i) {
        // An index into ids, not a vertex id.
        const size_t victim = random() % ids.size();
        start = LumivoxBench::Clock::now();
        editor.DeletePoint(ids[victim]);
        deleteTimes.push_back(LumivoxBench::Seconds(start));
        // The last id fills the gap, so removal takes constant time and no id is drawn twice: with
        // ids 5, 8, 9 and victim 0, the list becomes 9, 8. If the victim is the last entry, it is
        // assigned to itself and then dropped.
        ids[victim] = ids.back();
        ids.pop_back();
    }
    // Over 1,000 deletions the 99th percentile leaves about ten slower ones out of the goal; the
    // maximum printed below still shows the worst.
    const double deleteP99 = LumivoxBench::Percentile(deleteTimes, 0.99);
    std::printf("InsertPoint + InsertEdge       p50 %8.3f ms  p99 %8.3f ms  (%lld vertices)\n",
                LumivoxBench::Percentile(insertTimes, 0.5) * 1e3, LumivoxBench::Percentile(insertTimes, 0.99) * 1e3,
                static_cast<long long>(kEditVertices));
    std::printf("DeletePoint                    p50 %8.3f ms  p99 %8.3f ms  max %8.3f ms  (%d deletions)\n",
                LumivoxBench::Percentile(deleteTimes, 0.5) * 1e3, deleteP99 * 1e3,
                LumivoxBench::Percentile(deleteTimes, 1.0) * 1e3, kDeletions);
    // The samples are in seconds, so 0.005 is the 5 ms of the goal.
    std::printf("DeletePoint p99 < 5 ms         (goal: %s)\n", LumivoxBench::Verdict(deleteP99 < 0.005));
    editDb.CloseDB();

    // A failed removal is ignored. Missed goals do not change the exit code either: they appear
    // only in the printed verdicts.
    if (ownFolder) {
        std::error_code error;
        fs::remove_all(folder, error);
    }
    return 0;
}
