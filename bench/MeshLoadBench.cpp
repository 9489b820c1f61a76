// Opening a project's stored meshes: 400 meshes of 20,000 triangles each,
// loaded by the mesh manager's pool with frames pumped without pause, beside
// the bare work the loads cannot avoid: the bounds-checked decode of the same
// records and the build of their collision models, spread over a pool of the
// same size.
//
// Prints the time from LoadMeshAttributes to the last mesh's arrival, the
// application-thread time spent in completions (total and worst frame), and
// the limit with the goal (within 1.3 x the limit). The machine is shared, so
// the limit and the load run alternately for several rounds (the first
// argument, default 7) and the medians are compared; the load average and
// each run's page faults are printed beside them. The faults matter: a load
// keeps every mesh's collision model and GL copy, which the limit throws
// away, and a first touch of fresh memory is the slowest step of a load on a
// virtual machine. "limit, models kept" is the limit keeping its models; the
// limit keeping a copy of the GL buffers' bytes too shows what the memory a
// load must keep costs here, where the renderer keeps buffers in process
// memory. The load runs twice per round: its jobs uploading through contexts
// sharing the main one, and (as without such contexts) the completions
// uploading.
#include "BenchSupport.h"

#include "meshes/MeshManager.h"
#include "meshes/MeshSet.h"
#include "meshes/MeshStorage.h"
#include "meshes/MeshRecordReads.h"
#include "meshes/SurfaceMesh.h"

#include "collision/CollisionModel.h"
#include "foundation/ProcessHeap.h"
#include "foundation/TaskManager.h"
#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"
#include "support/GLContextFixture.h"
#include "support/TempDir.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kMeshes = 400;
constexpr int kGrid = 100; // 100 x 100 quads: 20,000 triangles, 10,201 vertices

std::string MeshName(int i)
{
    return "mesh" + std::to_string(i);
}

// A wavy grid, shifted per mesh so that no two records are alike.
void StoreMeshes(ProjectIO::DBAccessor& db)
{
    const int side = kGrid + 1;
    for (int m = 0; m < kMeshes; ++m) {
        std::vector<float> vertices;
        vertices.reserve(static_cast<size_t>(side * side) * 4);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                vertices.push_back(static_cast<float>(x) + static_cast<float>(m) * 0.01f);
                vertices.push_back(static_cast<float>(y));
                vertices.push_back(static_cast<float>((x * 7 + y * 13 + m) % 17) * 0.1f);
                const uint32_t normal = 0x007f0000u;
                float word = 0.0f;
                std::memcpy(&word, &normal, 4);
                vertices.push_back(word);
            }
        std::vector<uint16_t> indices;
        indices.reserve(static_cast<size_t>(kGrid * kGrid) * 6);
        for (int y = 0; y < kGrid; ++y)
            for (int x = 0; x < kGrid; ++x) {
                const auto at = [side](int i, int j) { return static_cast<uint16_t>(j * side + i); };
                indices.insert(indices.end(), {at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y), at(x + 1, y + 1),
                                               at(x, y + 1)});
            }
        ProjectIO::MeshRecord record;
        Meshes::PackMeshArrays(vertices.data(), static_cast<size_t>(side * side), 4, indices.data(), nullptr,
                               indices.size(), record);
        record.box = {glm::vec3(0.0f), glm::vec3(static_cast<float>(kGrid) + 4.0f, static_cast<float>(kGrid), 1.7f)};
        const ProjectIO::MeshSizeRecord size{side * side, kGrid * kGrid * 2};
        const glm::vec3 colour(200.0f, 100.0f, 50.0f);
        Meshes::StoreMeshRecords(db, MeshName(m), record, size, &colour);
    }
}


// Minor page faults of the process so far.
long PageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double LoadAverage()
{
    double load[1] = {0.0};
    return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : (n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]));
}

// Microseconds per first write to a fresh 4 KB page, over 64 MB: what every
// byte a load keeps costs before it is written, on this machine.
double FreshPageMicroseconds()
{
    using namespace LumivoxBench;
    constexpr size_t kBytes = size_t(64) << 20;
    const Clock::time_point start = Clock::now();
    std::unique_ptr<char[]> block(new char[kBytes]);
    for (size_t at = 0; at < kBytes; at += 4096)
        block[at] = 1;
    const double seconds = Seconds(start);
    volatile char sink = block[kBytes / 2];
    (void)sink;
    return seconds * 1e6 / static_cast<double>(kBytes / 4096);
}

struct LoadRun {
    double seconds = 0.0;
    double completionSeconds = 0.0;
    double worstFrameMs = 0.0;
    int frames = 0;
    size_t arrived = 0;
    long faults = 0;
    size_t uploadContexts = 0;
    std::vector<double> keptBytes, keptBytesFaults;
};

// The loads, as a project opens: frames pumped without pause until the last
// mesh has arrived.
LoadRun RunLoad(const ProjectIO::DBAccessor& db, bool uploadOnWorkers)
{
    using namespace LumivoxBench;
    LoadRun run;
    auto manager = std::make_shared<MeshManager>();
    manager->InjectDB(db);
    manager->SetUploadOnWorkers(uploadOnWorkers);
    auto set = std::make_shared<MeshSet>(nullptr, false);
    manager->LoadMeshes(*set);
    const long faults = PageFaults();
    const Clock::time_point start = Clock::now();
    manager->LoadMeshAttributes(*set, "");
    double completionMicros = 0.0, worstMicros = 0.0;
    while (set->IsAwaitingMeshes() && Seconds(start) < 600.0) {
        const double before = ThreadCpuMicroseconds();
        manager->Update();
        const double spent = ThreadCpuMicroseconds() - before;
        completionMicros += spent;
        worstMicros = std::max(worstMicros, spent);
        ++run.frames;
    }
    run.seconds = Seconds(start);
    run.faults = PageFaults() - faults;
    run.completionSeconds = completionMicros * 1e-6;
    run.worstFrameMs = worstMicros * 1e-3;
    run.arrived = set->CopyMeshOrder().size();
    run.uploadContexts = manager->GetUploadContextCount();
    return run;
}

// The limit: the bounds-checked decode and the collision model of every
// record on a pool of the same size (the records are read beforehand).
// What a run keeps until its end, as a load does: nothing (the limit), the
// models, or the models and a copy of the bytes the GL buffers hold (what a
// software renderer keeps in process memory for a loaded mesh).
enum class Kept { Nothing, Models, ModelsAndBufferBytes };

double RunLimit(const std::vector<ProjectIO::MeshRecord>& records, Kept kept, long& faults)
{
    using namespace LumivoxBench;
    std::vector<std::unique_ptr<SB::CollisionModel>> models(records.size());
    std::vector<std::unique_ptr<char[]>> bufferBytes(records.size());
    TaskManager pool;
    const long before = PageFaults();
    const Clock::time_point start = Clock::now();
    for (size_t i = 0; i < records.size(); ++i)
        pool.AddTask([&records, &models, &bufferBytes, kept, i](std::function<void()>&) {
            Meshes::StoredMesh mesh;
            std::string error;
            if (!Meshes::DecodeMeshRecord(records[i], mesh, error))
                return;
            const size_t stride = static_cast<size_t>(mesh.wordsPerVertex);
            std::vector<float> positions(mesh.VertexCount() * 3);
            for (size_t v = 0; v < mesh.VertexCount(); ++v)
                std::memcpy(&positions[v * 3], &mesh.vertexWords[v * stride], 12);
            std::vector<int32_t> indices(mesh.indices.begin(), mesh.indices.end());
            auto model = std::make_unique<SB::CollisionModel>();
            model->Build(positions, indices);
            if (kept != Kept::Nothing)
                models[i] = std::move(model);
            if (kept == Kept::ModelsAndBufferBytes) {
                const size_t vertexBytes = mesh.vertexWords.size() * 4;
                const size_t indexBytes = mesh.indices.size() * static_cast<size_t>(records[i].indexSize);
                bufferBytes[i].reset(new char[vertexBytes + indexBytes]);
                std::memcpy(bufferBytes[i].get(), mesh.vertexWords.data(), vertexBytes);
                char* at = bufferBytes[i].get() + vertexBytes;
                for (const uint32_t index : mesh.indices) {
                    std::memcpy(at, &index, static_cast<size_t>(records[i].indexSize)); // little-endian low bytes
                    at += records[i].indexSize;
                }
            }
        });
    pool.WaitUntilIdle();
    const double seconds = Seconds(start);
    faults = PageFaults() - before;
    return seconds;
}

// The application thread's floor: the meshes built beforehand on the pool,
// then uploaded one after another (freeing their arrays, as a load does)
// with nothing else running. Seconds of the uploads; `faults` their page
// faults.
double RunUploadsAlone(const std::vector<ProjectIO::MeshRecord>& records, long& faults)
{
    using namespace LumivoxBench;
    const std::atomic<bool> noStop{false};
    std::vector<std::shared_ptr<SurfaceMesh>> meshes(records.size());
    {
        TaskManager pool;
        for (size_t i = 0; i < records.size(); ++i)
            pool.AddTask([&records, &meshes, &noStop, i](std::function<void()>&) {
                meshes[i] = SurfaceMesh::FromRecord(records[i], "m" + std::to_string(i), noStop);
            });
        pool.WaitUntilIdle();
    }
    const long before = PageFaults();
    const Clock::time_point start = Clock::now();
    for (const std::shared_ptr<SurfaceMesh>& mesh : meshes)
        if (mesh)
            mesh->Upload(true);
    const double seconds = Seconds(start);
    faults = PageFaults() - before;
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace LumivoxBench;
    // As the lumivox program's.
    const bool heapConfigured = SB::ConfigureProcessHeap();
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    LumivoxTest::OffscreenGLContext context;
    if (!context.Valid() || !context.MakeCurrent()) {
        std::printf("Mesh load bench: no off-screen context (%s)\n", context.Error().c_str());
        return 1;
    }
    LumivoxTest::TempDir folder;
    ProjectIO::DBAccessor db;
    db.SetPath(folder.Path() / "db");
    if (!db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate())) {
        std::printf("Mesh load bench: cannot create the project database\n");
        return 1;
    }
    const Clock::time_point storeStart = Clock::now();
    StoreMeshes(db);
    std::printf("Mesh load bench: %d stored meshes of %d triangles (stored in %.2f s), %d pool workers, %d rounds, "
                "the program's heap policy %s\n",
                kMeshes, kGrid * kGrid * 2, Seconds(storeStart), TaskManager::DefaultWorkerCount(), rounds,
                heapConfigured ? "set" : "refused");

    std::vector<ProjectIO::MeshRecord> records;
    const Clock::time_point readStart = Clock::now();
    for (int m = 0; m < kMeshes; ++m) {
        std::string key;
        db.ExperimentKey(ProjectIO::MeshKey(ProjectIO::Keys::kMeshes, MeshName(m)), key);
        records.push_back(Meshes::GetMeshRecord(db, key));
    }
    const double readSeconds = Seconds(readStart);
    const double freshPage = FreshPageMicroseconds();

    std::vector<double> loads, completions, worstFrames, limits, keptLimits, loadAverages, mainLoads, mainCompletions,
        mainWorstFrames;
    bool allArrived = true;
    size_t uploadContexts = 0;
    std::vector<double> keptBytes, keptBytesFaults;
    std::printf("  round   limit s (faults)   load s (faults)   completions s   worst frame ms   limit, models kept s (faults)   "
                "load, uploads in completions s   load average\n");
    for (int round = 0; round < rounds; ++round) {
        // Alternate which of the two runs first, so that neither always
        // meets the heap the other left.
        long limitFaults = 0, keptFaults = 0;
        double limit = 0.0;
        LoadRun load;
        if (round % 2 == 0) {
            limit = RunLimit(records, Kept::Nothing, limitFaults);
            load = RunLoad(db, true);
        } else {
            load = RunLoad(db, true);
            limit = RunLimit(records, Kept::Nothing, limitFaults);
        }
        const double kept = RunLimit(records, Kept::Models, keptFaults);
        long bytesFaults = 0;
        keptBytes.push_back(RunLimit(records, Kept::ModelsAndBufferBytes, bytesFaults));
        keptBytesFaults.push_back(static_cast<double>(bytesFaults));
        // The same load with every upload left to the application thread,
        // as where the application offers no sharing context.
        const LoadRun onMain = RunLoad(db, false);
        uploadContexts = load.uploadContexts;
        const double average = LoadAverage();
        std::printf("  %5d   %7.3f (%7ld)   %6.3f (%7ld)   %13.3f   %14.2f   %20.3f (%7ld)   %30.3f   %12.2f\n", round + 1,
                    limit, limitFaults, load.seconds, load.faults, load.completionSeconds, load.worstFrameMs, kept,
                    keptFaults, onMain.seconds, average);
        mainLoads.push_back(onMain.seconds);
        mainCompletions.push_back(onMain.completionSeconds);
        mainWorstFrames.push_back(onMain.worstFrameMs);
        allArrived = allArrived && onMain.arrived == static_cast<size_t>(kMeshes);
        limits.push_back(limit);
        loads.push_back(load.seconds);
        completions.push_back(load.completionSeconds);
        worstFrames.push_back(load.worstFrameMs);
        keptLimits.push_back(kept);
        loadAverages.push_back(average);
        allArrived = allArrived && load.arrived == static_cast<size_t>(kMeshes);
    }

    long uploadFaults = 0;
    const double uploads = RunUploadsAlone(records, uploadFaults);
    const double load = Median(loads), limit = Median(limits);
    std::printf("  medians over %d rounds (load average %.2f):\n", rounds, Median(loadAverages));
    std::printf("  load (LoadMeshAttributes to the last arrival):  %8.3f s%s\n", load,
                allArrived ? "" : " (NOT every mesh arrived)");
    std::printf("  completions on the application thread:          %8.3f s total, worst frame %.2f ms\n",
                Median(completions), Median(worstFrames));
    std::printf("  limit (decode + collision model, same pool):     %8.3f s\n", limit);
    std::printf("  (beside: the load uploading in the completions:  %8.3f s, completions %.3f s, worst frame %.2f ms; "
                "the jobs uploaded through %zu contexts)\n",
                Median(mainLoads), Median(mainCompletions), Median(mainWorstFrames), uploadContexts);
    std::printf("  (beside: the limit keeping its models:           %8.3f s)\n", Median(keptLimits));
    std::printf("  (beside: ... and a copy of the GL buffers' bytes: %8.3f s, %.0f page faults)\n", Median(keptBytes),
                Median(keptBytesFaults));
    std::printf("  (beside: the uploads alone, application thread:  %8.3f s, %ld page faults)\n", uploads,
                uploadFaults);
    std::printf("  (beside: the records read one after another:     %8.3f s)\n", readSeconds);
    std::printf("  (beside: first write to a fresh 4 KB page:       %8.1f us)\n", freshPage);
    // The first round meets a fresh heap: there the limit pays for first
    // touches too, and the two compare as a program's first opening does.
    std::printf("  (beside: the first round alone, fresh heap: load %.3f s / limit %.3f s = %.2f)\n", loads[0], limits[0],
                limits[0] > 0.0 ? loads[0] / limits[0] : 0.0);
    const double ratio = limit > 0.0 ? load / limit : 0.0;
    std::printf("  load / limit: %.2f (goal <= 1.30: %s)\n", ratio, Verdict(ratio <= 1.3 && allArrived));
    db.CloseDB();
    return 0;
}
