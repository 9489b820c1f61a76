#include "volumesources/CustomBlocks.h"

#include "volumesources/BlockTree.h"
#include "projectstore/ProjectIO.h"
#include "foundation/Assert.h"

#include <glm/common.hpp>
#include <glm/vector_relational.hpp>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// How long a background block read may take before the block is read on the
// calling thread instead.
constexpr std::chrono::milliseconds kBackgroundReadPatience{1000};

bool CanServeBlocks(ProjectIO::Project& project)
{
    const ProjectIO::ProjectStatus status = project.GetStatus();
    return status == ProjectIO::PS_VALID || status == ProjectIO::PS_CONVERTING;
}

bool HasVolume(const glm::ivec3& blockSize)
{
    return blockSize.x > 0 && blockSize.y > 0 && blockSize.z > 0;
}

} // namespace

glm::vec3 GetBlockOffset(ProjectIO::Project project, int32_t /*frame*/, int32_t depth, int32_t index)
{
    return glm::vec3(GetBlockOffsetInTree(project.GetTreeK(), project.GetBlockSize(), depth, index));
}

Block GetBlockAtPosition(ProjectIO::Project project, int32_t frame, int32_t depth, const glm::vec3& position,
                         bool synchronous)
{
    const int32_t k = project.GetTreeK();
    const glm::ivec3 blockSize = project.GetBlockSize();
    const glm::ivec3 cell(glm::floor(position / glm::vec3(blockSize)));
    const int64_t index = GetBlockIndexAtCell(k, depth, cell);
    const int32_t path = static_cast<int32_t>(index + GetFirstPathAtDepth(k, depth));

    Block block;
    block.offset = GetBlockOffset(project, frame, depth, static_cast<int32_t>(index));

    auto readNow = [&](bool keep) {
        const Raster::DataType type =
            ProjectIO::DataTypeAndChannelToRasterType(project.GetDataType(), project.GetChannelCount());
        const uint64_t voxels = uint64_t(blockSize.x) * uint64_t(blockSize.y) * uint64_t(blockSize.z);
        MemoryReservation reservation =
            project.GetReserver().MakeReservation(2 * uint64_t(Raster::GetBytesPerVoxel(type)) * voxels);
        return project.GetBlockSynchronous(frame, path, reservation, keep);
    };
    if (synchronous) {
        block.raster = readNow(false);
        return block;
    }

    // The block normally arrives through the project's cache. A block that
    // was never stored, or whose load failed, never arrives there: after a
    // while one read on this thread gives the definite answer (the block, or
    // nothing) instead of waiting forever. A project that cannot serve blocks
    // answers nothing at once.
    if (!CanServeBlocks(project))
        return block;
    const std::function<bool()> keepLoading = [] { return true; };
    const auto deadline = std::chrono::steady_clock::now() + kBackgroundReadPatience;
    block.raster = project.GetBlock(frame, path, true, keepLoading);
    while (!block.raster.Valid()) {
        if (!project.DoesBlockExist(frame, path) || !CanServeBlocks(project))
            return block;
        if (std::chrono::steady_clock::now() >= deadline) {
            block.raster = readNow(true);
            return block;
        }
        std::this_thread::yield();
        block.raster = project.GetBlock(frame, path, false, keepLoading);
    }
    return block;
}

bool OperateOnCustomBlocks(ProjectIO::Project project, int32_t frame, int32_t depth, const glm::vec3& offset,
                           const glm::vec3& size, bool synchronous, const CustomBlockOperation& operation)
{
    VXASSERT(size.x >= 0.0f && size.y >= 0.0f && size.z >= 0.0f,
             "OperateOnCustomBlocks: negative box size (%f, %f, %f)", size.x, size.y, size.z);
    const glm::ivec3 blockSize = project.GetBlockSize();
    if (!HasVolume(blockSize) || size.x < 0.0f || size.y < 0.0f || size.z < 0.0f)
        return true;

    const glm::vec3 block(blockSize);
    const glm::ivec3 steps = glm::ivec3(glm::floor(size / block)) + 2;
    glm::vec3 extent = block * float(int64_t(1) << depth);
    if (project.GetTreeK() != 8)
        extent.z = block.z;

    for (int z = 0; z < steps.z; ++z) {
        for (int y = 0; y < steps.y; ++y) {
            for (int x = 0; x < steps.x; ++x) {
                const glm::vec3 q = offset + glm::vec3(x, y, z) * block;
                // Positions before the tree would all land in its first block
                // along that axis and visit it again; the steps that start
                // inside the tree reach every block the box meets.
                if (glm::any(glm::greaterThanEqual(q, extent)) || glm::any(glm::lessThan(q, glm::vec3(0.0f))))
                    continue;
                const Block b = GetBlockAtPosition(project, frame, depth, q, synchronous);
                if (!b.raster.Valid())
                    continue;
                const glm::vec3 lower = glm::max(glm::vec3(0.0f), offset - b.offset);
                const glm::vec3 upper = glm::max(glm::vec3(0.0f), glm::min(block, offset + size - b.offset));
                const Raster piece = b.raster.Crop(glm::ivec3(lower), glm::ivec3(upper - lower));
                if (piece.Valid() && !operation(b, piece, lower, upper))
                    return false;
            }
        }
    }
    return true;
}

Raster GetCustomBlock(ProjectIO::Project project, int32_t frame, int32_t depth, const glm::vec3& offset,
                      const glm::vec3& size, bool synchronous)
{
    const Raster::DataType type =
        ProjectIO::DataTypeAndChannelToRasterType(project.GetDataType(), project.GetChannelCount());
    Raster result = Raster::ConstructEmpty(type, glm::ivec3(size));
    OperateOnCustomBlocks(project, frame, depth, offset, size, synchronous,
                          [&](const Block& block, const Raster& piece, const glm::vec3&, const glm::vec3&) {
                              result.Place(piece, glm::ivec3(glm::max(glm::vec3(0.0f), block.offset - offset)));
                              return true;
                          });
    return result;
}

uint8_t GetMaxValue(const Raster& raster, const glm::ivec3& from, const glm::ivec3& to)
{
    if (!raster.Valid())
        return 0;
    // The box selects bytes of the padded rows; clip it so that it never
    // reads outside the raster's bytes.
    const glm::ivec3 size = raster.GetSize();
    const int64_t rowBytes = static_cast<int64_t>(raster.GetScanLineSizeAligned());
    const int64_t x0 = std::max<int64_t>(from.x, 0), x1 = std::min<int64_t>(to.x, rowBytes);
    const int y0 = std::max(from.y, 0), y1 = std::min(to.y, size.y);
    const int z0 = std::max(from.z, 0), z1 = std::min(to.z, size.z);
    uint8_t result = 0;
    for (int z = z0; z < z1; ++z)
        for (int y = y0; y < y1; ++y) {
            const uint8_t* row = raster.GetScanLinePtr(y, z);
            for (int64_t x = x0; x < x1; ++x)
                result = std::max(result, row[x]);
        }
    return result;
}
