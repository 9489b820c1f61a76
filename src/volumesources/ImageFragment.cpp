// ConversionDriver::AddImageFragment: writes a placed image fragment into one
// time point of an existing project, then refreshes every inner block above
// the leaves it changed, depth by depth.
#include "volumesources/ConversionDriver.h"
#include "volumesources/BlockTree.h"
#include "volumesources/ConversionTasks.h"
#include "volumesources/CustomBlocks.h"

#include "projectstore/ProjectIO.h"

#include "foundation/Assert.h"
#include "foundation/Log.h"

#include <glm/glm.hpp>
#include <glm/mat4x4.hpp>

#include <chrono>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

using namespace ConversionTasks;

namespace {

using Clock = std::chrono::steady_clock;

// Compares exactly, with no tolerance, so a rotation that is off by one rounding step takes the
// resampling path instead. glm stores columns first: m[3] holds the translation, and its x, y and
// z are left unchecked on purpose because any shift is allowed.
bool IsPureTranslation(const glm::mat4& m)
{
    for (int column = 0; column < 3; ++column) {
        for (int row = 0; row < 3; ++row) {
            if (m[column][row] != (column == row ? 1.0f : 0.0f))
                return false;
        }
        // The bottom row must be (0, 0, 0, 1), otherwise the matrix would do more than shift.
        if (m[column][3] != 0.0f)
            return false;
    }
    return m[3][3] == 1.0f;
}

// The fragment resampled into the box [minimum, maximum) of the project:
// every box voxel whose preimage falls inside the fragment takes the fragment
// voxel there (nearest, by truncation); the others keep the project's voxel.
Raster ResampleIntoBox(State& s, const Raster& fragment, const glm::mat4& transform, int frame,
                       const glm::ivec3& minimum, const glm::ivec3& size, int32_t levels)
{
    // The box starts as the project's own voxels, so a voxel the fragment does not cover is
    // written back unchanged.
    Raster box = GetCustomBlock(s.output, frame, levels, glm::vec3(minimum), glm::vec3(size), true);
    // The copy below steps through both rasters with the fragment's bytes per voxel, which is
    // right only when the two types are equal.
    if (!box.Valid() || box.GetSize() != size || box.GetDataType() != fragment.GetDataType())
        return Raster();
    // Walking the box and mapping back, rather than pushing fragment voxels forward, leaves no
    // holes where the transform enlarges. With a scale of 2, box voxels 4 and 5 map to 2.0 and
    // 2.5, and both take fragment voxel 2.
    const glm::mat4 inverse = glm::inverse(transform);
    const glm::ivec3 fragmentSize = fragment.GetSize();
    const uint32_t bpv = fragment.GetBytesPerVoxel();
    for (int k = 0; k < size.z; ++k) {
        for (int j = 0; j < size.y; ++j) {
            uint8_t* row = box.GetScanLinePtr(j, k);
            for (int i = 0; i < size.x; ++i) {
                const glm::vec4 q = inverse * glm::vec4(glm::vec3(minimum + glm::ivec3(i, j, k)), 1.0f);
                // The range is tested before truncation: -0.5 would truncate to 0 and smear the
                // fragment's first voxel beyond its edge.
                if (q.x < 0.0f || q.y < 0.0f || q.z < 0.0f || q.x >= static_cast<float>(fragmentSize.x) ||
                    q.y >= static_cast<float>(fragmentSize.y) || q.z >= static_cast<float>(fragmentSize.z))
                    continue;
                const glm::ivec3 source(q);
                const uint8_t* from =
                    fragment.GetScanLinePtr(source.y, source.z) + static_cast<uint64_t>(source.x) * bpv;
                std::memcpy(row + static_cast<uint64_t>(i) * bpv, from, bpv);
            }
        }
    }
    return box;
}

// The body of AddImageFragment.
void RunAddImageFragment(State& s, const Raster& fragment, const glm::mat4& transform, int frame)
{
    const Clock::time_point runStart = Clock::now();
    BeginRun(s);
    // Pairs with BeginRun: each return below calls it first, so the run is closed with its elapsed
    // time on failure as well.
    auto finish = [&s, runStart] {
        EndRun(s, std::chrono::duration<double>(Clock::now() - runStart).count());
    };

    ProjectIO::Project& project = s.output;
    const ProjectIO::ProjectStatus status = project.GetStatus();
    if (status != ProjectIO::PS_VALID && status != ProjectIO::PS_CONVERTING) {
        Fail(s, "ConversionDriver::AddImageFragment: the project " + SB::PathToUtf8(project.GetPathToVxgFile()) +
                    " cannot be written (status " + std::to_string(status) + ")");
        finish();
        return;
    }
    const glm::ivec3 block = project.GetBlockSize();
    const int32_t levels = project.GetPyramidHeight();
    const Raster::DataType type =
        ProjectIO::DataTypeAndChannelToRasterType(project.GetDataType(), project.GetChannelCount());
    const uint64_t bpv = fragment.GetBytesPerVoxel();
    // Each factor is widened before multiplying, since a product such as 2048 x 2048 x 2048 = 2^33
    // does not fit 32 bits.
    const uint64_t blockVoxels =
        static_cast<uint64_t>(block.x) * static_cast<uint64_t>(block.y) * static_cast<uint64_t>(block.z);

    // A fragment of another type would leave every leaf it meets unchanged
    // while reporting it rewritten.
    VXASSERT(fragment.GetDataType() == type, "Different datatypes!");
    if (!fragment.Valid() || fragment.GetDataType() != type) {
        Fail(s, "ConversionDriver::AddImageFragment: the fragment is empty or its voxel type differs from the "
                "project's");
    } else if (frame < 0 || frame >= project.GetFrameCount()) {
        Fail(s, "ConversionDriver::AddImageFragment: the project has no time point " + std::to_string(frame));
    }
    // The failures just above do not return by themselves; they leave through this one exit,
    // before any block is read or written.
    if (s.aborted) {
        finish();
        return;
    }

    // --- The fragment's box in the project's voxels.
    Raster placed = fragment;
    glm::vec3 minimum;
    glm::vec3 maximum;
    const glm::ivec3 fragmentSize = fragment.GetSize();
    // A shifted fragment needs no resampling and keeps its own voxels. Its box is not clamped to
    // the project, because the leaf loop cuts it to each leaf anyway.
    if (IsPureTranslation(transform)) {
        minimum = glm::vec3(transform[3]);
        maximum = minimum + glm::vec3(fragmentSize);
    } else {
        // Project size divided by voxel size gives the extent in voxels, the unit the transform
        // maps into.
        const glm::ivec3 extent(project.GetProjectDimensions() / project.GetVoxelSize());
        // The reversed limits make the first corner replace both values.
        glm::ivec3 lo(std::numeric_limits<int>::max());
        glm::ivec3 hi(std::numeric_limits<int>::min());
        // The three bits of the corner number choose 0 or the full size on x, y and z: corner 5
        // (binary 101) is (size.x, 0, size.z). All eight are needed because a rotation can make
        // any of them the outermost.
        for (int corner = 0; corner < 8; ++corner) {
            const glm::vec4 c((corner & 1) ? fragmentSize.x : 0, (corner & 2) ? fragmentSize.y : 0,
                              (corner & 4) ? fragmentSize.z : 0, 1.0f);
            const glm::ivec3 p = glm::clamp(glm::ivec3(glm::vec3(transform * c)), glm::ivec3(0), extent);
            lo = glm::min(lo, p);
            hi = glm::max(hi, p);
        }
        minimum = glm::vec3(lo);
        maximum = glm::vec3(hi);
        // Clamping collapses a box that lies outside: with an extent of 512, corners at 600 and
        // 700 both become 512, so hi equals lo on that axis.
        if (glm::any(glm::lessThanEqual(hi, lo))) {
            placed = Raster(); // nothing of the fragment lands in the project
        } else {
            MemoryReservation reservation = Reserve(s, 2 * bpv * blockVoxels, "resampled fragment");
            if (reservation.IsValid())
                placed = ResampleIntoBox(s, fragment, transform, frame, lo, hi - lo, levels);
            // The aborted test keeps this message from being added to a run that has already
            // stopped for another reason.
            if (!placed.Valid() && !s.aborted)
                Fail(s, "ConversionDriver::AddImageFragment: the project's voxels under the fragment could not be "
                        "read");
            if (s.aborted) {
                finish();
                return;
            }
        }
    }

    // --- The leaves it meets, and their ancestors.
    std::vector<std::set<int32_t>> dirty(static_cast<size_t>(levels)); // [0]: depth levels - 1, ..., root last
    // Blocks are numbered depth by depth from root 0, and the leaves are the range up to the first
    // path of the next depth. With levels = 2 that is 9 to 72.
    const int32_t firstLeaf = static_cast<int32_t>(GetFirstPathAtDepth(8, levels));
    const int32_t endLeaf = static_cast<int32_t>(GetFirstPathAtDepth(8, levels + 1));
    const uint64_t leafReservation = 4 * bpv * blockVoxels;
    for (int32_t i = firstLeaf; i < endLeaf && !s.aborted; ++i) {
        const glm::vec3 offset = GetBlockOffset(project, frame, levels, i - firstLeaf);
        Print(LOG_INFO, "offset for path %d is %f, %f, %f", i, offset.x, offset.y, offset.z);
        if (!placed.Valid())
            continue;
        const glm::vec3 leafMaximum = offset + glm::vec3(block);
        // These strict comparisons still let through a box that shares only a face with the leaf;
        // the piece size below settles that case.
        if (glm::any(glm::lessThan(maximum, offset)) || glm::any(glm::greaterThan(minimum, leafMaximum)))
            continue;
        const glm::vec3 lo = glm::max(minimum, offset);
        const glm::vec3 hi = glm::min(maximum, leafMaximum);
        // Truncates, so an overlap of less than one voxel counts as none.
        const glm::ivec3 pieceSize(hi - lo);
        // A box that only touches the leaf has nothing to write into it.
        if (glm::any(glm::lessThanEqual(pieceSize, glm::ivec3(0))))
            continue;

        MemoryReservation reservation = Reserve(s, leafReservation, "leaf block");
        if (!reservation.IsValid())
            break;
        Raster leaf = project.GetBlockSynchronous(frame, i, reservation, false);
        if (!leaf.Valid() || leaf.GetSize() != block || leaf.GetDataType() != type) {
            Fail(s, "ConversionDriver::AddImageFragment: block " + std::to_string(i) + " of time point " +
                        std::to_string(frame) + " could not be read");
            break;
        }
        // A cached block is shared with its readers: write into a copy.
        if (leaf.GetDataPtr().use_count() > 1) {
            Raster copy = Raster::ConstructEmpty(leaf.GetDataType(), leaf.GetSize());
            copy.Place(leaf, glm::ivec3(0));
            leaf = copy;
        }
        leaf.AssignMemoryReservation(reservation);
        // The same corner is expressed twice, relative to the box and relative to the leaf. For a
        // box from 10 to 110 on x and leaves 64 wide, the first leaf gets 54 voxels from piece
        // offset 0 placed at 10, and the second gets 46 from offset 54 placed at 0.
        const Raster piece = placed.Crop(glm::ivec3(lo - minimum), pieceSize);
        leaf.Place(piece, glm::ivec3(lo - offset));
        if (!StoreBlock(s, std::move(leaf), frame, i, reservation, true, 0))
            break;
        // Ancestors are marked only once the leaf has been handed over for storing. With levels =
        // 2, leaf 20 gives (20 - 1) / 8 = 2, then (2 - 1) / 8 = 0, the root. The sets keep a
        // parent once however many of its children changed.
        int32_t ancestor = i;
        for (std::set<int32_t>& set : dirty) {
            ancestor = (ancestor - 1) / 8;
            set.insert(ancestor);
        }
    }
    // The leaves must be settled before the first parents are computed from them.
    project.Wait();

    // --- Refresh the inner blocks, deepest first.
    const uint64_t blockBytes = bpv * blockVoxels;
    for (const std::set<int32_t>& set : dirty) {
        if (s.aborted)
            break;
        for (int32_t path : set) {
            const int threads = InnerThreads(s, DepthOf(path), blockBytes);
            // The values are captured by copy because the task runs after this iteration has
            // ended; s is captured by reference and outlives the task, as the pool is drained
            // below.
            Enqueue(s, [&s, path, frame, block, type, bpv, threads] {
                const float voxels = static_cast<float>(block.x) * static_cast<float>(block.y) *
                                     static_cast<float>(block.z);
                // Covers 17 blocks' bytes plus a margin. A block of 64 x 64 x 64 one-byte voxels
                // gives c = 4456448, and the reservation is 4456448 + 17476 + 16 = 4473940 bytes.
                const uint64_t c = static_cast<uint64_t>(voxels * static_cast<float>(bpv) * 17.0f);
                MemoryReservation reservation = Reserve(s, c + c / 255 + 16, "refreshed block");
                if (!reservation.IsValid())
                    return;
                Raster result =
                    DownSampleChildren(s, path, frame, block, type, glm::ivec3(0), reservation, threads);
                // After an abort the children may be incomplete, so nothing computed from them is
                // stored.
                if (s.aborted)
                    return;
                VXASSERT(result.Valid(), "Attempting to create block at path %d, but result was invalid!", path);
                if (result.Valid())
                    StoreBlock(s, std::move(result), frame, path, reservation, true, 0);
            });
        }
        // Tasks finish first, because they are what issues the stores, and then the project
        // settles those stores. The next depth reads these blocks as children; without both waits
        // it could be built from stale ones.
        s.pool.WaitUntilIdle();
        project.Wait();
    }
    // An aborted run keeps the percentage it had reached.
    if (!s.aborted)
        s.percentage = 100.0f;
    finish();
}

} // namespace

// The lambda holds references to the caller's arguments, so the operation has to be over before
// this returns.
void ConversionDriver::AddImageFragment(const Raster& fragment, const glm::mat4& transform, int frame)
{
    RunOperation(*m_impl, [&] { RunAddImageFragment(*m_impl, fragment, transform, frame); });
}
