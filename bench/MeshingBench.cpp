// Marching cubes against VTK. First three 256^3 masks (16 smooth blobs, 4000
// small scattered balls, a noisy stack thresholded at 72 % inside), each
// meshed whole into one indexed, welded mesh: ours cuts the image into 64^3
// blocks with their one-voxel borders and extracts them on a pool of one
// worker per usable CPU (a block whose voxels are all alike is passed over
// uncut), then welds; vtkFlyingEdges3D (flying_edges_peer.py,
// Debian's python3-vtk9) meshes the same image on as many threads. Each runs
// in processes of its own: 5 cold rounds (a fresh process each, the mask file
// evicted from the page cache first, the order alternating) and 5 warm rounds
// (the rounds after the first of one process, the two processes' rounds
// alternating one by one), min / median / max, the
// meshes compared by vertices, triangles and area, the goals judged in every
// round. Run it pinned (`taskset -c 0,1 meshing_bench`) to compare on two
// cores, with MESHING_BENCH_MASK_ONLY set to stop there. Then the labels of
// the blob volume: extraction of every block on the pool, assembly of every
// label, and three smoothing passes with normals; beside VTK's discrete
// flying edges and discrete marching cubes on the same volume. Then the
// quadric simplifier on the largest label mesh and on a sphere of about a
// million triangles, beside meshoptimizer's simplifier and VTK's quadric
// decimation, with the distance of each result from a dense sample of the
// original surface. The GPU classification of the blocks under the software
// renderer is printed apart and left out of the ratios. A small mesh's
// simplification times are the best of several runs of each library. The
// comparisons are built where their libraries are installed
// (`scripts/install-deps.sh bench`).
#include "BenchSupport.h"

#include "meshes/MarchingCubes.h"
#include "meshes/QuadricSimplifier.h"

#include "volumerender/VolumeTexture.h"
#include "volumerender/detail/ComputeSupport.h"

#include "collision/SphereCollider.h"

#include "render/Shader.h"
#include "foundation/Raster.h"
#include "foundation/SystemInfo.h"
#include "foundation/TaskManager.h"
#include "support/GLContextFixture.h"

#include <glm/geometric.hpp>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#ifdef MESHING_BENCH_VTK
#include <vtkCellArray.h>
#include <vtkDiscreteFlyingEdges3D.h>
#include <vtkDiscreteMarchingCubes.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkQuadricDecimation.h>
#include <vtkSMPTools.h>
#include <vtkSmartPointer.h>
#include <vtkUnsignedShortArray.h>
#include <vtkPointData.h>
#include <vtkIdList.h>
#endif
#ifdef MESHING_BENCH_MESHOPT
#include <meshoptimizer.h>
#endif

namespace {

using LumivoxBench::Clock;
using LumivoxBench::Seconds;

constexpr int kEdge = 256;
constexpr int kBlock = 64;
constexpr int kLabels = 16;

// x fastest, then y, then z.
struct LabelVolume {
    std::vector<uint16_t> voxels;
    uint16_t At(int x, int y, int z) const
    {
        if (x >= kEdge || y >= kEdge || z >= kEdge)
            return 0;
        return voxels[(static_cast<size_t>(z) * kEdge + static_cast<size_t>(y)) * kEdge + static_cast<size_t>(x)];
    }
};

// Sixteen lumpy ellipsoids (later ones win where they overlap).
LabelVolume MakeVolume()
{
    LabelVolume volume;
    volume.voxels.assign(static_cast<size_t>(kEdge) * kEdge * kEdge, 0);
    std::mt19937 random(96);
    std::uniform_real_distribution<float> centre(40.0f, kEdge - 40.0f), radius(14.0f, 36.0f), phase(0.0f, 6.28f);
    for (int label = 1; label <= kLabels; ++label) {
        const glm::vec3 c(centre(random), centre(random), centre(random));
        const glm::vec3 r(radius(random), radius(random), radius(random));
        const float p = phase(random);
        const glm::ivec3 low = glm::max(glm::ivec3(c - r * 1.3f), glm::ivec3(0));
        const glm::ivec3 high = glm::min(glm::ivec3(c + r * 1.3f), glm::ivec3(kEdge - 1));
        for (int z = low.z; z <= high.z; ++z)
            for (int y = low.y; y <= high.y; ++y)
                for (int x = low.x; x <= high.x; ++x) {
                    const glm::vec3 d = (glm::vec3(x, y, z) - c) / r;
                    const float lump = 1.0f + 0.15f * std::sin(3.0f * d.x + p) * std::sin(2.0f * d.y + 2.0f * p);
                    if (glm::dot(d, d) < lump * lump)
                        volume.voxels[(static_cast<size_t>(z) * kEdge + y) * kEdge + x] = static_cast<uint16_t>(label);
                }
    }
    return volume;
}

struct Block {
    glm::ivec3 origin;
    Raster raster; // kBlock + 1 voxels a side: the block and its +x, +y, +z border
};

std::vector<Block> CutBlocks(const LabelVolume& volume)
{
    std::vector<Block> blocks;
    for (int bz = 0; bz < kEdge; bz += kBlock)
        for (int by = 0; by < kEdge; by += kBlock)
            for (int bx = 0; bx < kEdge; bx += kBlock) {
                Block block{glm::ivec3(bx, by, bz), Raster::ConstructEmpty(Raster::R16, glm::ivec3(kBlock + 1))};
                for (int z = 0; z <= kBlock; ++z)
                    for (int y = 0; y <= kBlock; ++y) {
                        uint8_t* row = block.raster.GetScanLinePtr(y, z);
                        for (int x = 0; x <= kBlock; ++x) {
                            const uint16_t value = volume.At(bx + x, by + y, bz + z);
                            std::memcpy(row + 2 * x, &value, 2);
                        }
                    }
                blocks.push_back(std::move(block));
            }
    return blocks;
}

double Ms(double seconds)
{
    return seconds * 1000.0;
}

// FNV-1a over a mesh's positions and indices: equal digests, equal meshes.
uint64_t MeshDigest(const MCMesh& mesh, uint64_t digest = 1469598103934665603ull)
{
    auto mix = [&digest](const void* data, size_t bytes) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < bytes; ++i)
            digest = (digest ^ p[i]) * 1099511628211ull;
    };
    for (const MCVertex& v : mesh.vertices)
        mix(&v.x, 3 * sizeof(float));
    mix(mesh.indices.data(), mesh.indices.size() * sizeof(uint64_t));
    return digest;
}

// --- Masks against flying edges ------------------------------------------------
//
// Each contender meshes the whole mask image in its own process: ours cuts
// the image into 64^3 blocks with their +x, +y, +z borders on the pool and
// extracts each block there, then welds the fragments into one indexed mesh
// (its warm rounds' time split into the pool's part and the weld's);
// vtkFlyingEdges3D makes its mesh of the same image. Both are timed from the
// image in memory to the finished mesh. A cold round is a fresh process of
// each, its input file out of the page cache, its first round; the warm
// rounds are the rounds after the first of one process per contender.

constexpr int kMaskRounds = 5;

// One byte per voxel, 0 or 1, x fastest; kEdge voxels a side.
using Mask = std::vector<uint8_t>;

size_t MaskIndex(int x, int y, int z)
{
    return (static_cast<size_t>(z) * kEdge + static_cast<size_t>(y)) * kEdge + static_cast<size_t>(x);
}

Mask SmoothMask(const LabelVolume& volume)
{
    Mask mask(volume.voxels.size());
    for (size_t i = 0; i < mask.size(); ++i)
        mask[i] = volume.voxels[i] != 0 ? 1 : 0;
    return mask;
}

// Four thousand small balls scattered through the volume.
Mask SparseMask()
{
    Mask mask(static_cast<size_t>(kEdge) * kEdge * kEdge, 0);
    std::mt19937 random(184);
    std::uniform_real_distribution<float> centre(0.0f, static_cast<float>(kEdge)), radius(1.0f, 3.5f);
    for (int ball = 0; ball < 4000; ++ball) {
        const glm::vec3 c(centre(random), centre(random), centre(random));
        const float r = radius(random);
        const glm::ivec3 low = glm::max(glm::ivec3(c - r), glm::ivec3(0));
        const glm::ivec3 high = glm::min(glm::ivec3(c + r), glm::ivec3(kEdge - 1));
        for (int z = low.z; z <= high.z; ++z)
            for (int y = low.y; y <= high.y; ++y)
                for (int x = low.x; x <= high.x; ++x)
                    if (glm::distance(glm::vec3(x, y, z) + 0.5f, c) < r)
                        mask[MaskIndex(x, y, z)] = 1;
    }
    return mask;
}

// A stack as a microscope gives it: smooth structure under voxel noise,
// blurred over a voxel or two, thresholded so that 72 % of it is inside.
Mask DenseNoisyMask()
{
    const size_t count = static_cast<size_t>(kEdge) * kEdge * kEdge;
    std::vector<float> field(count);
    std::mt19937 random(72);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (float& value : field)
        value = noise(random);
    // Three passes of a [1 2 1] blur along each axis.
    std::vector<float> line(kEdge);
    const size_t strides[3] = {1, static_cast<size_t>(kEdge), static_cast<size_t>(kEdge) * kEdge};
    for (int axis = 0; axis < 3; ++axis) {
        const size_t stride = strides[axis];
        for (size_t start = 0; start < count; ++start) {
            if ((start / stride) % kEdge != 0)
                continue;
            for (int i = 0; i < kEdge; ++i)
                line[static_cast<size_t>(i)] = field[start + static_cast<size_t>(i) * stride];
            for (int i = 0; i < kEdge; ++i) {
                const float before = line[static_cast<size_t>(std::max(i - 1, 0))];
                const float after = line[static_cast<size_t>(std::min(i + 1, kEdge - 1))];
                field[start + static_cast<size_t>(i) * stride] = 0.25f * before + 0.5f * line[static_cast<size_t>(i)] +
                                                                 0.25f * after;
            }
        }
    }
    for (int z = 0; z < kEdge; ++z)
        for (int y = 0; y < kEdge; ++y)
            for (int x = 0; x < kEdge; ++x)
                field[MaskIndex(x, y, z)] += 0.25f * std::sin(0.05f * static_cast<float>(x)) *
                                             std::sin(0.04f * static_cast<float>(y) + 1.0f) *
                                             std::cos(0.03f * static_cast<float>(z));
    std::vector<float> sorted(field.begin(), field.end());
    const size_t rank = count * 28 / 100;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(rank), sorted.end());
    const float threshold = sorted[rank];
    Mask mask(count);
    for (size_t i = 0; i < count; ++i)
        mask[i] = field[i] >= threshold ? 1 : 0;
    return mask;
}

// Where the time of one mesh of the whole mask goes: the blocks cut and
// extracted, then the weld; and how busy the threads taking blocks were
// (their time from their start to their last block's end over the phase's
// wall time, all threads together).
struct MaskPhases {
    double extraction = 0.0;
    double weld = 0.0;
    double busy = 0.0;
};

struct MaskRound {
    double seconds = 0.0;
    uint64_t vertices = 0;
    uint64_t triangles = 0;
    double area = 0.0; // the first round's only
    MaskPhases phases;  // ours only
};

double MeshArea(const MCMesh& mesh)
{
    double area = 0.0;
    for (uint64_t t = 0; t < mesh.triangleCount; ++t) {
        glm::dvec3 p[3];
        for (int j = 0; j < 3; ++j) {
            const MCVertex& v = mesh.vertices[mesh.indices[3 * t + static_cast<uint64_t>(j)]];
            p[j] = glm::dvec3(v.x, v.y, v.z);
        }
        area += 0.5 * glm::length(glm::cross(p[1] - p[0], p[2] - p[0]));
    }
    return area;
}

// Asks for the lines of a row of the mask ahead of its reading: the blocks
// are read row by row, and rows of the image lie far apart.
void PrefetchRow(const uint8_t* row, size_t bytes)
{
    __builtin_prefetch(row);
    __builtin_prefetch(row + bytes - 1);
}

// Whether every voxel of the block within the volume, its +x, +y, +z borders
// included, holds the same value: such a block has no surface, and is
// neither cut nor extracted (the extraction would file nothing for it).
bool UniformBlock(const Mask& mask, const glm::ivec3& origin, const glm::ivec3& inside)
{
    const uint8_t value = mask[MaskIndex(origin.x, origin.y, origin.z)];
    const uint64_t pattern = 0x0101010101010101ull * value;
    const size_t width = static_cast<size_t>(inside.x);
    for (int z = 0; z < inside.z; ++z) {
        uint64_t differ = 0;
        for (int y = 0; y < inside.y; ++y) {
            const uint8_t* row = &mask[MaskIndex(origin.x, origin.y + y, origin.z + z)];
            if (z + 1 < inside.z)
                PrefetchRow(row + kEdge * kEdge, width);
            size_t x = 0;
            for (; x + 8 <= width; x += 8) {
                uint64_t word;
                std::memcpy(&word, row + x, 8);
                differ |= word ^ pattern;
            }
            for (; x < width; ++x)
                differ |= static_cast<uint64_t>(row[x] ^ value);
        }
        if (differ != 0)
            return false;
    }
    return true;
}

// The block at `origin` with its borders, copied row by row into the
// worker's raster (kept from block to block); voxels beyond the volume are
// zero.
const Raster& CutBlock(const Mask& mask, const glm::ivec3& origin, const glm::ivec3& inside)
{
    thread_local Raster raster;
    if (raster.GetSize() != glm::ivec3(kBlock + 1))
        raster = Raster::ConstructUninitialised(Raster::R8, glm::ivec3(kBlock + 1));
    const size_t pitch = static_cast<size_t>(raster.GetScanLineSizeAligned());
    uint8_t* row = raster.GetData();
    for (int z = 0; z <= kBlock; ++z)
        for (int y = 0; y <= kBlock; ++y, row += pitch) {
            if (z >= inside.z || y >= inside.y) {
                std::memset(row, 0, kBlock + 1);
                continue;
            }
            const uint8_t* source = &mask[MaskIndex(origin.x, origin.y + y, origin.z + z)];
            if (z + 1 < inside.z)
                PrefetchRow(source + kEdge * kEdge, static_cast<size_t>(inside.x));
            if (inside.x == kBlock + 1) {
                std::memcpy(row, source, kBlock + 1);
            } else {
                std::memcpy(row, source, static_cast<size_t>(inside.x));
                std::memset(row + inside.x, 0, static_cast<size_t>(kBlock + 1 - inside.x));
            }
        }
    return raster;
}

// One mesh of the whole mask: each block cut with its borders and extracted
// on the pool, then the fragments welded. Cells whose corners would lie
// beyond the volume are not meshed. This thread and threads - 1 workers of
// the pool each take the next block in turn until none is left. The store is kept from run to run and
// emptied as a run begins, as the mesh manager keeps its own: a run gives up
// the previous run's fragments, not its own.
std::shared_ptr<MCMesh> MeshWholeMask(TaskManager& pool, int threads, const Mask& mask, MeshFragmentStore& store,
                                      MaskPhases& phases)
{
    const Clock::time_point start = Clock::now();
    store.Reset(false);
    const glm::ivec3 grid(kEdge);
    constexpr int kBlocksPerEdge = kEdge / kBlock;
    constexpr int kBlocks = kBlocksPerEdge * kBlocksPerEdge * kBlocksPerEdge;
    std::atomic<int> next{0};
    std::atomic<int64_t> busyNs{0};
    const auto work = [&] {
        const Clock::time_point begin = Clock::now();
        for (int b = next++; b < kBlocks; b = next++) {
            const glm::ivec3 origin = glm::ivec3(b % kBlocksPerEdge, b / kBlocksPerEdge % kBlocksPerEdge,
                                                 b / (kBlocksPerEdge * kBlocksPerEdge)) *
                                      kBlock;
            const glm::ivec3 inside = glm::min(glm::ivec3(kBlock + 1), grid - origin);
            if (UniformBlock(mask, origin, inside))
                continue;
            const MarchingCubes::CellRange range =
                MarchingCubes::RangeWithinVolume({0, 0, 0, kBlock, kBlock, kBlock}, origin, grid);
            MarchingCubes::ExtractRasterSurface(CutBlock(mask, origin, inside), range, origin, grid, store, 0);
        }
        busyNs += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - begin).count();
    };
    // This thread takes blocks too, as the pool's workers wake: they have
    // slept since the last round.
    for (int worker = 1; worker < threads; ++worker)
        pool.AddTask([&work](std::function<void()>&) { work(); });
    work();
    // Every block is taken: a worker that has not woken yet has nothing
    // left to do, and is not waited for.
    pool.ClearQueue();
    pool.WaitUntilIdle();
    store.ReleaseSpares();
    phases.extraction = Seconds(start);
    phases.busy = 1e-9 * static_cast<double>(busyNs.load()) / (phases.extraction * threads);
    const Clock::time_point weldStart = Clock::now();
    std::shared_ptr<MCMesh> mesh = MarchingCubes::AssembleLabelMesh(store, false, 1);
    phases.weld = Seconds(weldStart);
    return mesh;
}

// The child process of ours: `meshing_bench --mask-process FILE THREADS
// ROUNDS [stepped]` prints a line "round I SECONDS VERTICES TRIANGLES AREA
// EXTRACTION WELD BUSY" per round (the area of the first round only, else 0;
// the phases as MaskPhases has them) and one "digest D" line. Stepped, it waits for a line on its standard input before each round
// (and stops at its end), so that another process's rounds can alternate
// with its own.
int MaskProcess(const char* file, int threads, int rounds, bool stepped)
{
    Mask mask(static_cast<size_t>(kEdge) * kEdge * kEdge);
    {
        std::ifstream in(file, std::ios::binary);
        if (!in.read(reinterpret_cast<char*>(mask.data()), static_cast<std::streamsize>(mask.size()))) {
            std::fprintf(stderr, "meshing_bench: %s does not hold a %d^3 mask\n", file, kEdge);
            return 2;
        }
    }
    TaskManager pool;
    pool.Start(std::max(threads - 1, 1));
    MeshFragmentStore store;
    for (int round = 0; round < rounds; ++round) {
        char go[16];
        if (stepped && !std::fgets(go, sizeof(go), stdin))
            break;
        const Clock::time_point start = Clock::now();
        MaskPhases phases;
        std::shared_ptr<MCMesh> mesh = MeshWholeMask(pool, threads, mask, store, phases);
        const double seconds = Seconds(start);
        const double area = round == 0 ? MeshArea(*mesh) : 0.0;
        std::printf("round %d %.6f %llu %llu %.6f %.6f %.6f %.4f\n", round, seconds,
                    static_cast<unsigned long long>(mesh->vertexCount),
                    static_cast<unsigned long long>(mesh->triangleCount), area, phases.extraction, phases.weld,
                    phases.busy);
        if (round == 0) {
            // Blocks are filed in the order the workers finish them: the
            // digest is taken over the triangles in a fixed order.
            std::vector<std::array<uint64_t, 3>> triangles(mesh->triangleCount);
            std::memcpy(triangles.data(), mesh->indices.data(), mesh->indices.size() * sizeof(uint64_t));
            std::sort(triangles.begin(), triangles.end());
            std::memcpy(mesh->indices.data(), triangles.data(), mesh->indices.size() * sizeof(uint64_t));
            std::printf("digest %016llx\n", static_cast<unsigned long long>(MeshDigest(*mesh)));
        }
        std::fflush(stdout);
    }
    return 0;
}

// Leaves the file on the disk only: its cached pages are given up (it was
// synced when written, so none is dirty).
void EvictFromPageCache(const std::string& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0)
        return;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

struct ContenderRun {
    std::vector<MaskRound> rounds;
    std::string backend; // the peer's SMP back end
    std::string digest;  // ours
    bool missing = false; // the peer's libraries are not installed
};

// Takes one line of a contender's output into the run; true for a round
// line.
bool ReadContenderLine(const char* line, ContenderRun& run)
{
    char word[64] = {0};
    int index = 0, count = 0;
    MaskRound round;
    unsigned long long vertices = 0, triangles = 0;
    if (std::sscanf(line, "backend %63s %d", word, &count) == 2)
        run.backend = std::string(word) + ", " + std::to_string(count) + " threads";
    else if (std::sscanf(line, "digest %63s", word) == 1)
        run.digest = word;
    else if (std::sscanf(line, "round %d %lf %llu %llu %lf %lf %lf %lf", &index, &round.seconds, &vertices,
                         &triangles, &round.area, &round.phases.extraction, &round.phases.weld,
                         &round.phases.busy) >= 5) {
        round.vertices = vertices;
        round.triangles = triangles;
        run.rounds.push_back(round);
        return true;
    }
    return false;
}

// Runs `command` and reads its round lines.
ContenderRun RunContender(const std::string& command)
{
    ContenderRun run;
    FILE* process = ::popen(command.c_str(), "r");
    if (!process)
        return run;
    char line[256];
    while (std::fgets(line, sizeof(line), process))
        ReadContenderLine(line, run);
    const int status = ::pclose(process);
    run.missing = WIFEXITED(status) && WEXITSTATUS(status) == 77;
    return run;
}

// A contender run stepped: it starts a round when told to (a line on its
// standard input), so the warm rounds of two contenders alternate one by one
// and each pair of rounds meets the same load on the machine.
class SteppedContender {
public:
    explicit SteppedContender(const std::string& command)
    {
        int toChild[2], fromChild[2];
        if (::pipe(toChild) != 0)
            return;
        if (::pipe(fromChild) != 0) {
            ::close(toChild[0]);
            ::close(toChild[1]);
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(toChild[0], 0);
            ::dup2(fromChild[1], 1);
            ::close(toChild[0]);
            ::close(toChild[1]);
            ::close(fromChild[0]);
            ::close(fromChild[1]);
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        if (m_pid < 0) {
            ::close(toChild[1]);
            ::close(fromChild[0]);
            return;
        }
        m_in = ::fdopen(toChild[1], "w");
        m_out = ::fdopen(fromChild[0], "r");
    }

    ~SteppedContender() { Finish(); }

    // One round; false when the contender gave none.
    bool Round()
    {
        if (!m_in || !m_out)
            return false;
        std::fputs("go\n", m_in);
        std::fflush(m_in);
        char line[256];
        while (std::fgets(line, sizeof(line), m_out))
            if (ReadContenderLine(line, m_run))
                return true;
        return false;
    }

    // Ends the process; its rounds so far.
    const ContenderRun& Finish()
    {
        if (m_in) {
            std::fclose(m_in);
            m_in = nullptr;
        }
        if (m_out) {
            char line[256];
            while (std::fgets(line, sizeof(line), m_out))
                ReadContenderLine(line, m_run);
            std::fclose(m_out);
            m_out = nullptr;
        }
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_run.missing = WIFEXITED(status) && WEXITSTATUS(status) == 77;
            m_pid = -1;
        }
        return m_run;
    }

private:
    pid_t m_pid = -1;
    FILE* m_in = nullptr;
    FILE* m_out = nullptr;
    ContenderRun m_run;
};

struct Spread {
    double min = 0.0, median = 0.0, max = 0.0;
};

Spread SpreadOf(const std::vector<double>& values)
{
    Spread spread;
    if (values.empty())
        return spread;
    spread.min = *std::min_element(values.begin(), values.end());
    spread.max = *std::max_element(values.begin(), values.end());
    spread.median = LumivoxBench::Percentile(values, 0.5);
    return spread;
}

void PrintSpread(const char* label, const std::vector<double>& values, const char* unit, double scale)
{
    const Spread s = SpreadOf(values);
    std::printf("    %-30s min %8.1f  median %8.1f  max %8.1f %s\n", label, s.min * scale, s.median * scale,
                s.max * scale, unit);
}

// Ours and the peer over one mask, cold and warm, with the goals judged in
// every round; ours alone when the peer does not run.
void MaskAgainstFlyingEdges(const char* name, const Mask& mask, const std::string& self, int threads)
{
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("meshing_bench_" + std::to_string(::getpid()) + "_" + name + ".raw"))
                                 .string();
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(mask.data()), static_cast<std::streamsize>(mask.size()));
    }
    if (const int fd = ::open(file.c_str(), O_RDONLY); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    size_t inside = 0;
    for (uint8_t v : mask)
        inside += v;
    std::printf("\nMask \"%s\" (%.1f %% inside):\n", name, 100.0 * static_cast<double>(inside) / mask.size());
    auto ourCommand = [&](int rounds) {
        return "'" + self + "' --mask-process '" + file + "' " + std::to_string(threads) + " " +
               std::to_string(rounds);
    };
    auto peerCommand = [&](int rounds) {
        return std::string("/usr/bin/python3 '") + FLYING_EDGES_PEER_SCRIPT + "' '" + file + "' " +
               std::to_string(kEdge) + " " + std::to_string(kEdge) + " " + std::to_string(kEdge) + " " +
               std::to_string(threads) + " " + std::to_string(rounds);
    };
    auto ours = [&](int rounds) { return RunContender(ourCommand(rounds)); };
    auto peer = [&](int rounds) { return RunContender(peerCommand(rounds)); };

    // Cold: fresh processes, the order alternating from round to round.
    std::vector<double> ourCold, peerCold;
    ContenderRun ourFirst, peerFirst;
    bool peerRuns = true;
    for (int round = 0; round < kMaskRounds; ++round) {
        ContenderRun a, b;
        for (int turn = 0; turn < 2; ++turn) {
            EvictFromPageCache(file);
            if ((turn == 0) == (round % 2 == 0))
                a = ours(1);
            else if (peerRuns)
                b = peer(1);
        }
        if (a.rounds.empty()) {
            std::printf("  ours gave no figures\n");
            std::filesystem::remove(file);
            return;
        }
        ourCold.push_back(a.rounds[0].seconds);
        if (round == 0)
            ourFirst = a;
        if (b.rounds.empty()) {
            if (peerRuns)
                std::printf("  vtkFlyingEdges3D: %s\n", b.missing ? "not run (python3-vtk9 is not installed)"
                                                                 : "the peer gave no figures");
            peerRuns = false;
            continue;
        }
        peerCold.push_back(b.rounds[0].seconds);
        if (round == 0)
            peerFirst = b;
    }
    // Warm: one process each, every round after its first, the two
    // processes' rounds alternating one by one (the order alternating too).
    std::vector<double> ourWarm, peerWarm;
    std::vector<double> ourWarmExtraction, ourWarmWeld, ourWarmBusy;
    {
        SteppedContender ourProcess(ourCommand(kMaskRounds + 1) + " stepped");
        std::unique_ptr<SteppedContender> peerProcess;
        if (peerRuns)
            peerProcess = std::make_unique<SteppedContender>(peerCommand(kMaskRounds + 1) + " stepped");
        for (int round = 0; round <= kMaskRounds; ++round)
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn == 0) == (round % 2 == 0))
                    ourProcess.Round();
                else if (peerProcess)
                    peerProcess->Round();
            }
        for (const MaskRound& r : ourProcess.Finish().rounds) {
            ourWarm.push_back(r.seconds);
            ourWarmExtraction.push_back(r.phases.extraction);
            ourWarmWeld.push_back(r.phases.weld);
            ourWarmBusy.push_back(r.phases.busy);
        }
        if (peerProcess)
            for (const MaskRound& r : peerProcess->Finish().rounds)
                peerWarm.push_back(r.seconds);
    }
    for (std::vector<double>* warm : {&ourWarm, &ourWarmExtraction, &ourWarmWeld, &ourWarmBusy})
        if (!warm->empty())
            warm->erase(warm->begin());
    if (!peerWarm.empty())
        peerWarm.erase(peerWarm.begin());
    std::filesystem::remove(file);

    const MaskRound& o = ourFirst.rounds[0];
    std::printf("  ours (cut, extract, weld)     %9llu vertices %9llu triangles  area %.1f  (digest %s)\n",
                static_cast<unsigned long long>(o.vertices), static_cast<unsigned long long>(o.triangles), o.area,
                ourFirst.digest.c_str());
    PrintSpread("cold", ourCold, "ms", 1e3);
    PrintSpread("warm", ourWarm, "ms", 1e3);
    PrintSpread("  warm: cut and extraction", ourWarmExtraction, "ms", 1e3);
    PrintSpread("  warm: weld", ourWarmWeld, "ms", 1e3);
    PrintSpread("  warm: threads busy", ourWarmBusy, "%", 1e2);
    if (!peerRuns || peerFirst.rounds.empty() || peerWarm.size() != ourWarm.size())
        return;
    const MaskRound& p = peerFirst.rounds[0];
    std::printf("  vtkFlyingEdges3D              %9llu vertices %9llu triangles  area %.1f  (%s)\n",
                static_cast<unsigned long long>(p.vertices), static_cast<unsigned long long>(p.triangles), p.area,
                peerFirst.backend.c_str());
    PrintSpread("cold", peerCold, "ms", 1e3);
    PrintSpread("warm", peerWarm, "ms", 1e3);
    const bool same = o.vertices == p.vertices && o.triangles == p.triangles &&
                      std::abs(o.area - p.area) <= 1e-6 * std::max(1.0, p.area);
    std::printf("  same mesh (vertices, triangles, area): %s\n", same ? "yes" : "NO");
    std::vector<double> coldRatios, warmRatios;
    for (size_t i = 0; i < ourCold.size() && i < peerCold.size(); ++i)
        coldRatios.push_back(ourCold[i] / peerCold[i]);
    for (size_t i = 0; i < ourWarm.size(); ++i)
        warmRatios.push_back(ourWarm[i] / peerWarm[i]);
    const Spread cold = SpreadOf(coldRatios), warm = SpreadOf(warmRatios);
    std::printf("  ours / vtkFlyingEdges3D per round: cold %.2f / %.2f / %.2f (goal <= 1.4 in every round: %s), "
                "warm %.2f / %.2f / %.2f (goal <= 1.2 in every round: %s)\n",
                cold.min, cold.median, cold.max, LumivoxBench::Verdict(same && cold.max <= 1.4), warm.min,
                warm.median, warm.max, LumivoxBench::Verdict(same && warm.max <= 1.2));
}

void MasksAgainstFlyingEdges(const LabelVolume& volume)
{
    const int threads = GetUsableCpuCount();
    std::printf("\nMask meshing: a %d^3 mask meshed whole into one indexed welded mesh, ours and "
                "vtkFlyingEdges3D on %d threads each in processes of their own, pinned alike (this process's CPU "
                "set); %d cold rounds (a fresh process each, the mask file evicted from the page cache) and %d warm "
                "rounds; min / median / max\n",
                kEdge, threads, kMaskRounds, kMaskRounds);
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    MaskAgainstFlyingEdges("smooth", SmoothMask(volume), program, threads);
    MaskAgainstFlyingEdges("sparse", SparseMask(), program, threads);
    MaskAgainstFlyingEdges("dense noisy", DenseNoisyMask(), program, threads);
}

double MVoxelsPerSecond(double seconds)
{
    return static_cast<double>(kEdge) * kEdge * kEdge / seconds / 1.0e6;
}

// --- Simplification ------------------------------------------------------------

struct TriangleMesh {
    std::vector<glm::vec3> positions;
    std::vector<uint32_t> indices;
    size_t Triangles() const { return indices.size() / 3; }
};

TriangleMesh FromMCMesh(const MCMesh& mesh)
{
    TriangleMesh out;
    for (const MCVertex& v : mesh.vertices)
        out.positions.emplace_back(v.x, v.y, v.z);
    out.indices.assign(mesh.indices.begin(), mesh.indices.end());
    return out;
}

// A latitude-longitude sphere of stacks x slices quads (triangles at the poles).
TriangleMesh Sphere(int stacks, int slices, float radius)
{
    TriangleMesh mesh;
    mesh.positions.emplace_back(0.0f, 0.0f, radius);
    for (int i = 1; i < stacks; ++i) {
        const float theta = 3.14159265f * static_cast<float>(i) / static_cast<float>(stacks);
        for (int j = 0; j < slices; ++j) {
            const float phi = 6.2831853f * static_cast<float>(j) / static_cast<float>(slices);
            mesh.positions.emplace_back(radius * std::sin(theta) * std::cos(phi), radius * std::sin(theta) * std::sin(phi),
                                        radius * std::cos(theta));
        }
    }
    mesh.positions.emplace_back(0.0f, 0.0f, -radius);
    const uint32_t south = static_cast<uint32_t>(mesh.positions.size() - 1);
    auto ring = [slices](int i, int j) { return static_cast<uint32_t>(1 + (i - 1) * slices + (j % slices)); };
    for (int j = 0; j < slices; ++j)
        mesh.indices.insert(mesh.indices.end(), {0u, ring(1, j), ring(1, j + 1)});
    for (int i = 1; i + 1 < stacks; ++i)
        for (int j = 0; j < slices; ++j) {
            mesh.indices.insert(mesh.indices.end(), {ring(i, j), ring(i + 1, j), ring(i + 1, j + 1)});
            mesh.indices.insert(mesh.indices.end(), {ring(i, j), ring(i + 1, j + 1), ring(i, j + 1)});
        }
    for (int j = 0; j < slices; ++j)
        mesh.indices.insert(mesh.indices.end(), {ring(stacks - 1, j), south, ring(stacks - 1, j + 1)});
    return mesh;
}

// The distance from points to a mesh, through a uniform grid of its triangles.
class DistanceSampler {
public:
    explicit DistanceSampler(const TriangleMesh& mesh) : m_mesh(mesh)
    {
        m_low = glm::vec3(std::numeric_limits<float>::max());
        glm::vec3 high(-std::numeric_limits<float>::max());
        for (const glm::vec3& p : mesh.positions) {
            m_low = glm::min(m_low, p);
            high = glm::max(high, p);
        }
        m_low -= 1e-3f;
        const glm::vec3 extent = high - m_low + 2e-3f;
        // Cells about twice a triangle's edge hold a few triangles each; no
        // more than 256 cells a side.
        double edges = 0.0;
        for (size_t t = 0; t < mesh.Triangles(); ++t)
            edges += glm::distance(mesh.positions[mesh.indices[3 * t]], mesh.positions[mesh.indices[3 * t + 1]]);
        const float meanEdge = static_cast<float>(edges / static_cast<double>(std::max<size_t>(mesh.Triangles(), 1)));
        m_cell = std::max({2.0f * meanEdge, std::max({extent.x, extent.y, extent.z}) / 256.0f, 1e-6f});
        m_dims = glm::max(glm::ivec3(glm::ceil(extent / m_cell)), glm::ivec3(1));
        std::vector<uint32_t> counts(CellCount() + 1, 0);
        auto forCells = [&](size_t t, auto&& visit) {
            const glm::vec3 a = mesh.positions[mesh.indices[3 * t]], b = mesh.positions[mesh.indices[3 * t + 1]],
                            c = mesh.positions[mesh.indices[3 * t + 2]];
            const glm::ivec3 lo = CellOf(glm::min(a, glm::min(b, c))), hi = CellOf(glm::max(a, glm::max(b, c)));
            for (int z = lo.z; z <= hi.z; ++z)
                for (int y = lo.y; y <= hi.y; ++y)
                    for (int x = lo.x; x <= hi.x; ++x)
                        visit(Index(glm::ivec3(x, y, z)));
        };
        for (size_t t = 0; t < mesh.Triangles(); ++t)
            forCells(t, [&](size_t cell) { ++counts[cell + 1]; });
        for (size_t i = 1; i < counts.size(); ++i)
            counts[i] += counts[i - 1];
        m_start = counts;
        m_triangles.resize(counts.back());
        for (size_t t = 0; t < mesh.Triangles(); ++t)
            forCells(t, [&](size_t cell) { m_triangles[counts[cell]++] = static_cast<uint32_t>(t); });
    }

    float Distance(const glm::vec3& p) const
    {
        const glm::ivec3 home = CellOf(p);
        float best = std::numeric_limits<float>::max();
        const int maxRing = std::max({m_dims.x, m_dims.y, m_dims.z});
        for (int r = 0; r <= maxRing; ++r) {
            for (int z = home.z - r; z <= home.z + r; ++z)
                for (int y = home.y - r; y <= home.y + r; ++y)
                    for (int x = home.x - r; x <= home.x + r; ++x) {
                        if (std::max({std::abs(x - home.x), std::abs(y - home.y), std::abs(z - home.z)}) != r)
                            continue;
                        if (x < 0 || y < 0 || z < 0 || x >= m_dims.x || y >= m_dims.y || z >= m_dims.z)
                            continue;
                        const size_t cell = Index(glm::ivec3(x, y, z));
                        for (uint32_t i = m_start[cell]; i < m_start[cell + 1]; ++i) {
                            const uint32_t t = m_triangles[i];
                            const float squared = Collision::SquaredDistancePointTriangle(
                                p, m_mesh.positions[m_mesh.indices[3 * t]], m_mesh.positions[m_mesh.indices[3 * t + 1]],
                                m_mesh.positions[m_mesh.indices[3 * t + 2]]);
                            best = std::min(best, std::sqrt(squared));
                        }
                    }
            // Cells beyond ring r are at least r cells away.
            if (best <= static_cast<float>(r) * m_cell)
                break;
        }
        return best;
    }

private:
    size_t CellCount() const { return static_cast<size_t>(m_dims.x) * m_dims.y * m_dims.z; }
    glm::ivec3 CellOf(const glm::vec3& p) const
    {
        return glm::clamp(glm::ivec3((p - m_low) / m_cell), glm::ivec3(0), m_dims - 1);
    }
    size_t Index(const glm::ivec3& c) const
    {
        return (static_cast<size_t>(c.z) * m_dims.y + static_cast<size_t>(c.y)) * m_dims.x + static_cast<size_t>(c.x);
    }

    const TriangleMesh& m_mesh;
    glm::vec3 m_low{0.0f};
    float m_cell = 1.0f;
    glm::ivec3 m_dims{1};
    std::vector<uint32_t> m_start;
    std::vector<uint32_t> m_triangles;
};

struct SimplifiedResult {
    const char* name = "";
    bool ran = false;
    double ms = 0.0;
    size_t triangles = 0;
    double meanError = 0.0;
    double maxError = 0.0;
};

// The triangles reached, and the mean and maximum distance of the original
// surface (its vertices and the centroids of its triangles) from the
// simplified one.
void MeasureError(const TriangleMesh& original, const TriangleMesh& simplified, SimplifiedResult& result)
{
    result.triangles = simplified.Triangles();
    if (simplified.Triangles() == 0)
        return;
    const DistanceSampler sampler(simplified);
    double sum = 0.0, worst = 0.0;
    size_t count = 0;
    auto sample = [&](const glm::vec3& p) {
        const double d = sampler.Distance(p);
        sum += d;
        worst = std::max(worst, d);
        ++count;
    };
    for (const glm::vec3& p : original.positions)
        sample(p);
    for (size_t t = 0; t < original.Triangles(); ++t)
        sample((original.positions[original.indices[3 * t]] + original.positions[original.indices[3 * t + 1]] +
                original.positions[original.indices[3 * t + 2]]) / 3.0f);
    result.meanError = sum / static_cast<double>(count);
    result.maxError = worst;
}

// Tens of milliseconds vary by more than the goals' margins from run to
// run: a small mesh is simplified this many times by each library and the
// best time kept; a large one once.
int SimplificationRounds(const TriangleMesh& mesh)
{
    return mesh.Triangles() < 200000 ? 7 : 1;
}

SimplifiedResult RunQuadricSimplifier(const TriangleMesh& mesh)
{
    SimplifiedResult result;
    result.name = "QuadricSimplifier";
    result.ran = true;
    QuadricSimplifier simplifier;
    result.ms = 1e30;
    for (int round = 0; round < SimplificationRounds(mesh); ++round) {
        simplifier = QuadricSimplifier();
        simplifier.Vertices().resize(mesh.positions.size());
        for (size_t i = 0; i < mesh.positions.size(); ++i) {
            simplifier.Vertices()[i].p[0] = mesh.positions[i].x;
            simplifier.Vertices()[i].p[1] = mesh.positions[i].y;
            simplifier.Vertices()[i].p[2] = mesh.positions[i].z;
        }
        simplifier.Triangles().resize(mesh.Triangles());
        for (size_t t = 0; t < mesh.Triangles(); ++t)
            for (int j = 0; j < 3; ++j)
                simplifier.Triangles()[t].v[j] = static_cast<int32_t>(mesh.indices[3 * t + static_cast<size_t>(j)]);
        const Clock::time_point start = Clock::now();
        simplifier.Simplify(MarchingCubes::SimplificationTarget(mesh.Triangles()), 7.0, false);
        result.ms = std::min(result.ms, Ms(Seconds(start)));
    }
    TriangleMesh out;
    for (const SimplifierVertex& v : simplifier.Vertices())
        out.positions.emplace_back(v.p[0], v.p[1], v.p[2]);
    for (const SimplifierTriangle& t : simplifier.Triangles())
        out.indices.insert(out.indices.end(), {static_cast<uint32_t>(t.v[0]), static_cast<uint32_t>(t.v[1]),
                                               static_cast<uint32_t>(t.v[2])});
    MeasureError(mesh, out, result);
    return result;
}

SimplifiedResult RunMeshOptimizer(const TriangleMesh& mesh)
{
    SimplifiedResult result;
    result.name = "meshopt_simplify";
#ifdef MESHING_BENCH_MESHOPT
    result.ran = true;
    const size_t targetIndices = 3 * static_cast<size_t>(MarchingCubes::SimplificationTarget(mesh.Triangles()));
    std::vector<unsigned int> destination(mesh.indices.size());
    float reached = 0.0f;
    size_t count = 0;
    result.ms = 1e30;
    for (int round = 0; round < SimplificationRounds(mesh); ++round) {
        const Clock::time_point start = Clock::now();
#if MESHOPTIMIZER_VERSION >= 180
        count = meshopt_simplify(destination.data(), mesh.indices.data(), mesh.indices.size(), &mesh.positions[0].x,
                                 mesh.positions.size(), sizeof(glm::vec3), targetIndices, 1.0f, 0, &reached);
#else
        count = meshopt_simplify(destination.data(), mesh.indices.data(), mesh.indices.size(), &mesh.positions[0].x,
                                 mesh.positions.size(), sizeof(glm::vec3), targetIndices, 1.0f, &reached);
#endif
        result.ms = std::min(result.ms, Ms(Seconds(start)));
    }
    TriangleMesh out;
    out.positions = mesh.positions;
    out.indices.assign(destination.begin(), destination.begin() + static_cast<std::ptrdiff_t>(count));
    MeasureError(mesh, out, result);
#else
    (void)mesh;
#endif
    return result;
}

#ifdef MESHING_BENCH_VTK
vtkSmartPointer<vtkPolyData> ToPolyData(const TriangleMesh& mesh)
{
    vtkNew<vtkPoints> points;
    points->SetNumberOfPoints(static_cast<vtkIdType>(mesh.positions.size()));
    for (size_t i = 0; i < mesh.positions.size(); ++i)
        points->SetPoint(static_cast<vtkIdType>(i), mesh.positions[i].x, mesh.positions[i].y, mesh.positions[i].z);
    vtkNew<vtkCellArray> polys;
    for (size_t t = 0; t < mesh.Triangles(); ++t) {
        const vtkIdType ids[3] = {mesh.indices[3 * t], mesh.indices[3 * t + 1], mesh.indices[3 * t + 2]};
        polys->InsertNextCell(3, ids);
    }
    vtkSmartPointer<vtkPolyData> data = vtkSmartPointer<vtkPolyData>::New();
    data->SetPoints(points);
    data->SetPolys(polys);
    return data;
}
#endif

SimplifiedResult RunVtkDecimation(const TriangleMesh& mesh)
{
    SimplifiedResult result;
    result.name = "vtkQuadricDecimation";
#ifdef MESHING_BENCH_VTK
    result.ran = true;
    vtkSmartPointer<vtkPolyData> input = ToPolyData(mesh);
    vtkSmartPointer<vtkQuadricDecimation> decimation;
    result.ms = 1e30;
    for (int round = 0; round < SimplificationRounds(mesh); ++round) {
        decimation = vtkSmartPointer<vtkQuadricDecimation>::New();
        decimation->SetInputData(input);
        decimation->SetTargetReduction(2.0 / 3.0);
        const Clock::time_point start = Clock::now();
        decimation->Update();
        result.ms = std::min(result.ms, Ms(Seconds(start)));
    }
    vtkPolyData* output = decimation->GetOutput();
    TriangleMesh out;
    for (vtkIdType i = 0; i < output->GetNumberOfPoints(); ++i) {
        double p[3];
        output->GetPoint(i, p);
        out.positions.emplace_back(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]));
    }
    vtkCellArray* polys = output->GetPolys();
    vtkNew<vtkIdList> cell;
    for (vtkIdType c = 0; c < polys->GetNumberOfCells(); ++c) {
        polys->GetCellAtId(c, cell);
        if (cell->GetNumberOfIds() == 3)
            for (vtkIdType j = 0; j < 3; ++j)
                out.indices.push_back(static_cast<uint32_t>(cell->GetId(j)));
    }
    MeasureError(mesh, out, result);
#else
    (void)mesh;
#endif
    return result;
}

void SimplificationRound(const char* title, const TriangleMesh& mesh)
{
    std::printf("\nSimplification of %s: %zu triangles to a third\n", title, mesh.Triangles());
    const SimplifiedResult results[3] = {RunQuadricSimplifier(mesh), RunMeshOptimizer(mesh), RunVtkDecimation(mesh)};
    for (const SimplifiedResult& r : results) {
        if (!r.ran) {
            std::printf("  %-22s not built (library not installed)\n", r.name);
            continue;
        }
        std::printf("  %-22s %9.1f ms  %9zu triangles  mean error %.4f  max error %.4f\n", r.name, r.ms, r.triangles,
                    r.meanError, r.maxError);
    }
    if (results[1].ran) {
        const double timeRatio = results[0].ms / results[1].ms;
        const double errorRatio = results[0].meanError / std::max(results[1].meanError, 1e-12);
        std::printf("  time / meshoptimizer's: %.2f (goal <= 1.5: %s); mean error / meshoptimizer's: %.2f (goal <= 1.25: %s)\n",
                    timeRatio, LumivoxBench::Verdict(timeRatio <= 1.5), errorRatio, LumivoxBench::Verdict(errorRatio <= 1.25));
    }
    if (results[2].ran) {
        const double speedUp = results[2].ms / results[0].ms;
        std::printf("  vtkQuadricDecimation's time / ours: %.1f (goal >= 5: %s)\n", speedUp,
                    LumivoxBench::Verdict(speedUp >= 5.0));
    }
}

// The blocks classified by the "Mask" program under the software renderer,
// as segments (each voxel's own value is its label).
void GpuClassification(const std::vector<Block>& blocks)
{
    LumivoxTest::OffscreenGLContext context;
    if (!context.Valid() || !context.MakeCurrent()) {
        std::printf("\nGPU classification: no off-screen context (%s)\n", context.Error().c_str());
        return;
    }
    std::unique_ptr<SB::Shader> program = ComputeSupport::LoadComputeProgram("Mask", "shaders/Mask.cs", "STATISTICS_PASS");
    VolumeTexture mask;
    mask.Reset();
    const Clock::time_point start = Clock::now();
    int classified = 0;
    for (const Block& block : blocks) {
        Raster copy = Raster::ConstructEmpty(block.raster);
        std::memcpy(copy.GetData(), block.raster.GetData(), copy.GetDataSize());
        MarchingCubes::ClassifyInputs inputs;
        inputs.splitByID = true;
        inputs.cullOnly = true;
        inputs.bytesPerChannel = 2;
        const float scale = 1.0f / static_cast<float>(kEdge);
        for (int a = 0; a < 3; ++a) {
            inputs.rasterBox[a] = static_cast<float>(block.origin[a]) * scale;
            inputs.rasterBox[a + 3] = static_cast<float>(block.origin[a] + kBlock + 1) * scale;
        }
        classified += MarchingCubes::ClassifyRasterOnGPU(copy, *program, mask, inputs) ? 1 : 0;
    }
    const double seconds = Seconds(start);
    std::printf("\nGPU classification (llvmpipe, left out of the ratios): %d of %zu blocks of 65^3 in %.1f ms, "
                "%.1f Mvoxel/s\n",
                classified, blocks.size(), Ms(seconds), MVoxelsPerSecond(seconds));
    program.reset();
}

} // namespace

int main(int argc, char** argv)
{
    if ((argc == 5 || argc == 6) && std::string(argv[1]) == "--mask-process")
        return MaskProcess(argv[2], std::atoi(argv[3]), std::atoi(argv[4]),
                           argc == 6 && std::string(argv[5]) == "stepped");
    std::printf("Meshing bench: %d^3 uint16 volume, %d labels, %d^3 blocks with one-voxel borders\n", kEdge, kLabels,
                kBlock);
    const LabelVolume volume = MakeVolume();
    const std::vector<Block> blocks = CutBlocks(volume);
    std::vector<uint16_t> ids;
    for (int label = 1; label <= kLabels; ++label)
        ids.push_back(static_cast<uint16_t>(label));
    const glm::ivec3 grid(kEdge);

    MasksAgainstFlyingEdges(volume);
    if (std::getenv("MESHING_BENCH_MASK_ONLY"))
        return 0;

    TaskManager pool;
    std::printf("pool: %d workers; the best of 3 runs\n", TaskManager::DefaultWorkerCount());
    MeshFragmentStore store;
    std::vector<std::shared_ptr<MCMesh>> meshes(kLabels);
    double extraction = 1e9, assembly = 1e9;
    for (int run = 0; run < 3; ++run) {
        store.Reset(true);
        Clock::time_point start = Clock::now();
        for (const Block& block : blocks)
            pool.AddTask([&store, &block, &ids, grid](std::function<void()>&) {
                MarchingCubes::ExtractRasterSurfacesByID(block.raster, {0, 0, 0, kBlock, kBlock, kBlock}, ids,
                                                         block.origin, grid, store);
            });
        pool.WaitUntilIdle();
        extraction = std::min(extraction, Seconds(start));

        start = Clock::now();
        for (int label = 1; label <= kLabels; ++label)
            pool.AddTask([&store, &meshes, label](std::function<void()>&) {
                meshes[static_cast<size_t>(label - 1)] =
                    MarchingCubes::AssembleLabelMesh(store, true, static_cast<uint32_t>(label));
            });
        pool.WaitUntilIdle();
        assembly = std::min(assembly, Seconds(start));
    }

    const Clock::time_point smoothStart = Clock::now();
    for (const std::shared_ptr<MCMesh>& mesh : meshes)
        pool.AddTask([mesh](std::function<void()>&) {
            MarchingCubes::SmoothMesh(*mesh, 3);
            mesh->ComputeNormals();
        });
    pool.WaitUntilIdle();
    const double smoothing = Seconds(smoothStart);

    uint64_t triangles = 0;
    size_t largest = 0;
    for (size_t i = 0; i < meshes.size(); ++i) {
        triangles += meshes[i]->triangleCount;
        if (meshes[i]->triangleCount > meshes[largest]->triangleCount)
            largest = i;
    }
    std::printf("\n  %-34s %9.1f ms  %8.1f Mvoxel/s  %9llu triangles\n", "extraction (pool)", Ms(extraction),
                MVoxelsPerSecond(extraction), static_cast<unsigned long long>(triangles));
    std::printf("  %-34s %9.1f ms\n", "assembly with components", Ms(assembly));
    std::printf("  %-34s %9.1f ms\n", "3 smoothing passes and normals", Ms(smoothing));
    const double ours = extraction + assembly;
    std::printf("  %-34s %9.1f ms  %8.1f Mvoxel/s\n", "extraction + assembly", Ms(ours), MVoxelsPerSecond(ours));
    uint64_t digest = 1469598103934665603ull;
    for (const std::shared_ptr<MCMesh>& mesh : meshes)
        digest = MeshDigest(*mesh, digest);
    std::printf("  label meshes after smoothing: digest %016llx\n", static_cast<unsigned long long>(digest));

#ifdef MESHING_BENCH_VTK
    std::printf("\nVTK SMP backend %s, %d threads\n", vtkSMPTools::GetBackend(),
                vtkSMPTools::GetEstimatedNumberOfThreads());
    vtkNew<vtkImageData> image;
    image->SetDimensions(kEdge, kEdge, kEdge);
    vtkNew<vtkUnsignedShortArray> scalars;
    scalars->SetArray(const_cast<uint16_t*>(volume.voxels.data()), static_cast<vtkIdType>(volume.voxels.size()), 1);
    image->GetPointData()->SetScalars(scalars);
    // Both filters of all labels, normals off; their wall time.
    auto runFilter = [&image](auto& filter, const char* name) {
        filter->SetInputData(image);
        filter->GenerateValues(kLabels, 1, kLabels);
        filter->ComputeNormalsOff();
        filter->ComputeGradientsOff();
        Clock::time_point begin = Clock::now();
        filter->Update();
        const double seconds = Seconds(begin);
        std::printf("  %-34s %9.1f ms  %8.1f Mvoxel/s  %9lld triangles\n", name, Ms(seconds),
                    MVoxelsPerSecond(seconds), static_cast<long long>(filter->GetOutput()->GetNumberOfPolys()));
        return seconds;
    };
    vtkNew<vtkDiscreteFlyingEdges3D> flyingEdgesFilter;
    const double flyingEdges = runFilter(flyingEdgesFilter, "vtkDiscreteFlyingEdges3D");
    vtkNew<vtkDiscreteMarchingCubes> discreteFilter;
    const double discrete = runFilter(discreteFilter, "vtkDiscreteMarchingCubes");
    std::printf("  extraction + assembly / flying edges: %.2f (goal <= 1.5: %s)\n", ours / flyingEdges,
                LumivoxBench::Verdict(ours / flyingEdges <= 1.5));
    std::printf("  extraction + assembly / discrete marching cubes: %.2f (goal < 1: %s)\n", ours / discrete,
                LumivoxBench::Verdict(ours < discrete));
#else
    std::printf("\nvtkDiscreteFlyingEdges3D, vtkDiscreteMarchingCubes: not built (libvtk9-dev not installed)\n");
#endif

    SimplificationRound("the largest label mesh", FromMCMesh(*meshes[largest]));
    SimplificationRound("a sphere", Sphere(500, 1000, 100.0f));

    GpuClassification(blocks);
    return 0;
}
