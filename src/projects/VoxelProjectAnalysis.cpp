// The analysis actions of a volume project: the estimate of each channel's
// total grey value made when a project opens. The histogram,
// colocalisation and mask operations are only declared so far; they come
// with the analysis actions, which fill their bodies.
#include "projects/VoxelProject.h"

#include "projectstore/DBAccessor.h"
#include "projectstore/ProjectIO.h"
#include "foundation/Log.h"
#include "foundation/MemoryReserver.h"
#include "foundation/Raster.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>

void VoxelProject::DilateMasks(bool on)
{
    (void)on;
}

void VoxelProject::CreateHistogram() {}

void VoxelProject::CalculateColoc() {}

// --- Opening ---

namespace {

// The 8 bytes of a little-endian unsigned 64-bit value.
std::string EncodeUInt64(uint64_t value)
{
    std::string bytes(8, '\0');
    for (size_t i = 0; i < 8; ++i)
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return bytes;
}

// Adds every voxel's channel values of a tightly interleaved row to `sums`.
template <typename T>
void AddRow(const uint8_t* row, int voxels, int channels, uint64_t* sums)
{
    const T* values = reinterpret_cast<const T*>(row);
    for (int v = 0; v < voxels; ++v)
        for (int c = 0; c < channels; ++c) {
            const T value = values[v * channels + c];
            if constexpr (std::is_floating_point_v<T>)
                // Truncated; what no unsigned total can hold counts nothing.
                sums[c] += (value >= T(1) && value < T(18446744073709551616.0)) ? static_cast<uint64_t>(value) : 0;
            else
                sums[c] += static_cast<uint64_t>(value);
        }
}

} // namespace

void VoxelProject::EstimateTotalGrayValue()
{
    if (!m_project.GetImplementation() || m_project.GetBlockSize() == glm::ivec3(0))
        return;
    ProjectIO::DBAccessor db = m_project.GetDBAccessor();
    const std::string firstKey = std::string(kEstimatedGrayLevelName) + "1";
    std::string stored;
    if (db.GetRaw(firstKey, stored))
        return;

    // One read on this thread: the root block, or a definite nothing.
    const int channels = std::clamp(GetChannelCount(), 0, kMaxChannels);
    const ProjectIO::DataType type = m_project.GetDataType();
    const Raster::DataType rasterType = ProjectIO::DataTypeAndChannelToRasterType(type, m_project.GetChannelCount());
    const glm::ivec3 blockSize = m_project.GetBlockSize();
    const uint64_t voxels = uint64_t(blockSize.x) * uint64_t(blockSize.y) * uint64_t(blockSize.z);
    MemoryReservation reservation =
        m_project.GetReserver().MakeReservation(2 * uint64_t(Raster::GetBytesPerVoxel(rasterType)) * voxels);
    const Raster root = m_project.GetBlockSynchronous(0, 0, std::move(reservation), false);
    if (!root.Valid() || !root.GetData()) {
        VXLOG_ERROR("Cannot estimate the total gray values of \"%s\": its root block cannot be read.",
                    m_projectPath.string().c_str());
        return;
    }

    uint64_t sums[kMaxChannels] = {0, 0, 0, 0};
    const glm::ivec3 size = root.GetSize();
    bool supported = true;
    for (int z = 0; z < size.z && supported; ++z)
        for (int y = 0; y < size.y && supported; ++y) {
            const uint8_t* row = root.GetScanLinePtr(y, z, true);
            switch (type) {
            case ProjectIO::UINT8: AddRow<uint8_t>(row, size.x, channels, sums); break;
            case ProjectIO::UINT16: AddRow<uint16_t>(row, size.x, channels, sums); break;
            case ProjectIO::UINT32: AddRow<uint32_t>(row, size.x, channels, sums); break;
            case ProjectIO::FLOAT: AddRow<float>(row, size.x, channels, sums); break;
            case ProjectIO::HALF_FLOAT:
                // Said once, not once per value: a block has many.
                VXLOG_ERROR("Cannot compute average gray values for half float data.");
                supported = false;
                break;
            default:
                VXLOG_ERROR("Cannot compute average gray values for unknown data type.");
                supported = false;
                break;
            }
        }

    // The root block holds 1/8^h of the voxels.
    const int height = std::max(m_project.GetPyramidHeight(), 0);
    uint64_t scale = 1;
    for (int i = 0; i < height; ++i)
        scale *= 8;
    for (int k = 1; k <= kMaxChannels; ++k)
        db.PutRaw(std::string(kEstimatedGrayLevelName) + std::to_string(k), EncodeUInt64(sums[k - 1] * scale));
}
