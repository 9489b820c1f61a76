#include "FuzzReaders.h"

#include "FuzzTarget.h"

#include "foundation/SizeArithmetic.h"
#include "projectstore/ProjectImplInterface.h"
#include "volumesources/ConversionDriver.h"
#include "volumesources/DataProvider.h"

#include <glm/common.hpp>

#include <algorithm>
#include <set>
#include <stdexcept>

namespace LumivoxFuzz {

namespace {

// The command line's own refusal (ConversionDriver::CheckSource), with the
// free memory that gives a project the target's budget: an input the
// command refuses from its stated shape is not read here either, and one it
// would convert is read as far as the budget allows.
bool ConvertibleWithinBudget(IReader& reader)
{
    const uint64_t freeMemory = kMemoryLimit * 100 / ProjectIO::ProjectImplInterface::kDefaultCacheSharePercent;
    // Not owned: the provider only asks the reader for its shape.
    const DataProvider source(IReaderPtr(IReaderPtr(), &reader));
    return ConversionDriver::CheckSource(source, freeMemory).empty();
}

bool FitsBudget(const IReader& reader, const glm::ivec3& size)
{
    return SB::MultiplySizes(2, reader.GetDataSizeForBlock(size)) <= kMemoryLimit;
}

void AskShape(IReader& reader)
{
    reader.GetSize();
    reader.GetFrameCount();
    reader.GetDataType();
    reader.GetChannelsCount();
    reader.GetVoxelDimensions();
    reader.GetChannelNames();
    reader.GetResolutionLayersCount();
}

} // namespace

void ReadPlanes(IReader& reader, int planes)
{
    AskShape(reader);
    const glm::ivec3 size = reader.GetSize();
    if (size.x <= 0 || size.y <= 0 || size.z <= 0)
        return;
    const glm::ivec3 plane(size.x, size.y, 1);
    if (!ConvertibleWithinBudget(reader) || !FitsBudget(reader, plane))
        return;
    std::set<int> zs;
    for (int z = 0; z < std::min(size.z, planes); ++z)
        zs.insert(z);
    zs.insert(size.z - 1);
    const int frames = std::min(reader.GetFrameCount(), 2);
    // A plane that cannot be read fails the read with a runtime_error naming
    // the file, which the conversion catches and reports: the expected end
    // of a damaged input, not a finding.
    try {
        for (int frame = 0; frame < frames; ++frame)
            for (int z : zs)
                reader.ReadBlock(glm::ivec3(0, 0, z), plane, frame);
    } catch (const std::runtime_error&) {
    }
    // Bands of rows, as the conversion reads a plane larger than a block:
    // down the first plane, then one band again (a decoder starting over).
    if (reader.HasSupportOfRowBandReads() && size.y >= 2) {
        const int half = size.y / 2;
        const glm::ivec3 bands[] = {{0, half, 0}, {half, size.y - half, 0}, {half / 2, half, 0}};
        for (const glm::ivec3& band : bands) {
            try {
                reader.ReadBlock(glm::ivec3(0, band.x, 0), glm::ivec3(size.x, band.y, 1), 0);
            } catch (const std::runtime_error&) {
            }
        }
    }
}

void ReadBoxes(IReader& reader, int edge)
{
    AskShape(reader);
    const glm::ivec3 size = reader.GetSize();
    if (size.x <= 0 || size.y <= 0 || size.z <= 0)
        return;
    const glm::ivec3 box = glm::min(size, glm::ivec3(edge));
    if (!ConvertibleWithinBudget(reader) || !FitsBudget(reader, box))
        return;
    const int levels = std::clamp(reader.GetResolutionLayersCount(), 1, 8);
    const int frames = std::min(reader.GetFrameCount(), 2);
    // As above: a block the file holds but cannot give fails the read with
    // a runtime_error, which the conversion catches and reports.
    try {
        for (int frame = 0; frame < frames; ++frame)
            for (int level = 0; level < levels; ++level) {
                reader.ReadBlock(glm::ivec3(0), box, frame, level);
                // Across the far corner of the level: partly outside the volume.
                const glm::ivec3 levelSize = glm::max(size >> level, glm::ivec3(1));
                reader.ReadBlock(levelSize - box / 2, box, frame, level);
            }
    } catch (const std::runtime_error&) {
    }
}

} // namespace LumivoxFuzz
