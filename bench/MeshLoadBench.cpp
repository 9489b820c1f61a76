// Opening a project's stored meshes: 400 meshes of 20,000 triangles each,
// loaded by the mesh manager's pool with frames pumped without pause, beside
// the bare work the loads cannot avoid: the bounds-checked decode of the same
// records and the build of their collision models, spread over a pool of the
// same size.
//
// Prints the time from LoadMeshAttributes to the last mesh's arrival, the
// application-thread time spent in completions (total and worst frame), and
// the limit with the goal (within 1.3 x the limit).
#include "BenchSupport.h"

#include "meshes/MeshManager.h"
#include "meshes/MeshSet.h"
#include "meshes/MeshStorage.h"
#include "meshes/MeshRecordReads.h"
#include "meshes/SurfaceMesh.h"

#include "collision/CollisionModel.h"
#include "foundation/TaskManager.h"
#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"
#include "support/GLContextFixture.h"
#include "support/TempDir.h"

#include <atomic>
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

} // namespace

int main()
{
    using namespace LumivoxBench;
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
    std::printf("Mesh load bench: %d stored meshes of %d triangles (stored in %.2f s), %d pool workers\n", kMeshes,
                kGrid * kGrid * 2, Seconds(storeStart), TaskManager::DefaultWorkerCount());

    // The loads, as a project opens.
    double loadSeconds = 0.0, completionMicros = 0.0, worstFrameMicros = 0.0;
    int frames = 0;
    size_t arrived = 0;
    {
        auto manager = std::make_shared<MeshManager>();
        manager->InjectDB(db);
        auto set = std::make_shared<MeshSet>(nullptr, false);
        manager->LoadMeshes(*set);
        const Clock::time_point start = Clock::now();
        manager->LoadMeshAttributes(*set, "");
        while (!set->GetMeshes().empty() && Seconds(start) < 600.0) {
            const double before = ThreadCpuMicroseconds();
            manager->Update();
            const double spent = ThreadCpuMicroseconds() - before;
            completionMicros += spent;
            worstFrameMicros = std::max(worstFrameMicros, spent);
            ++frames;
        }
        loadSeconds = Seconds(start);
        arrived = set->CopyMeshOrder().size();
    }

    // The limit: decode and collision models of the same records, on a pool
    // of the same size (the records are read beforehand).
    std::vector<ProjectIO::MeshRecord> records;
    const Clock::time_point readStart = Clock::now();
    for (int m = 0; m < kMeshes; ++m) {
        std::string key;
        db.ExperimentKey(ProjectIO::MeshKey(ProjectIO::Keys::kMeshes, MeshName(m)), key);
        records.push_back(Meshes::GetMeshRecord(db, key));
    }
    const double readSeconds = Seconds(readStart);
    double limitSeconds = 0.0;
    {
        TaskManager pool;
        const Clock::time_point start = Clock::now();
        for (const ProjectIO::MeshRecord& record : records)
            pool.AddTask([&record](std::function<void()>&) {
                Meshes::StoredMesh mesh;
                std::string error;
                if (!Meshes::DecodeMeshRecord(record, mesh, error))
                    return;
                const size_t stride = static_cast<size_t>(mesh.wordsPerVertex);
                std::vector<float> positions(mesh.VertexCount() * 3);
                for (size_t v = 0; v < mesh.VertexCount(); ++v)
                    std::memcpy(&positions[v * 3], &mesh.vertexWords[v * stride], 12);
                std::vector<int32_t> indices(mesh.indices.begin(), mesh.indices.end());
                SB::CollisionModel model;
                model.Build(positions, indices);
            });
        pool.WaitUntilIdle();
        limitSeconds = Seconds(start);
    }

    // Beside: the same records built as surface meshes on the pool (the load
    // jobs' own construction, without the database or the application thread).
    double buildSeconds = 0.0;
    {
        const std::atomic<bool> noStop{false};
        TaskManager pool;
        const Clock::time_point start = Clock::now();
        for (const ProjectIO::MeshRecord& record : records)
            pool.AddTask([&record, &noStop](std::function<void()>&) { SurfaceMesh::FromRecord(record, "m", noStop); });
        pool.WaitUntilIdle();
        buildSeconds = Seconds(start);
    }

    std::printf("  load (LoadMeshAttributes to the last arrival): %8.3f s, %zu of %d meshes, %d frames\n",
                loadSeconds, arrived, kMeshes, frames);
    std::printf("  completions on the application thread:         %8.3f s total, worst frame %.2f ms\n",
                completionMicros * 1e-6, worstFrameMicros * 1e-3);
    std::printf("  limit (decode + collision model, same pool):    %8.3f s\n", limitSeconds);
    std::printf("  (beside: the records read one after another:   %8.3f s)\n", readSeconds);
    std::printf("  (beside: surface meshes built on the pool:      %8.3f s)\n", buildSeconds);
    const double ratio = limitSeconds > 0.0 ? loadSeconds / limitSeconds : 0.0;
    std::printf("  load / limit: %.2f (goal <= 1.30: %s)\n", ratio, Verdict(ratio <= 1.3 && arrived == kMeshes));
    db.CloseDB();
    return 0;
}
