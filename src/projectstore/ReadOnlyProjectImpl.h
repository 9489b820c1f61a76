// ProjectIO::ReadOnlyProjectImpl: the base of the project implementations
// that present another format as a project without converting it (an
// Imaris file, a MouseLight tree). It refuses every write: Init and
// FinalizeConversion do nothing, AddBlock gives false and
// GetBlockSynchronous an invalid Raster; the implementation reads blocks
// only through GetBlock.
//
// Ownership and thread safety as for ProjectImplInterface; the refusals
// touch no state and may be called from any thread.
#pragma once

#include "projectstore/ProjectImplInterface.h"

#include <cstdint>

namespace ProjectIO {

class ReadOnlyProjectImpl : public ProjectImplInterface {
public:
    void Init(DataType dataType, Channels channels, glm::ivec3 blockSize, int frameCount,
              int pyramidHeight) override;
    void FinalizeConversion() override;
    bool AddBlock(Raster block, int frame, int node, MemoryReservation reservation, bool keep) override;
    Raster GetBlockSynchronous(int frame, int node, MemoryReservation reservation, bool keep = true) override;

protected:
    // `cacheSharePercent` as for ProjectImplInterface.
    explicit ReadOnlyProjectImpl(uint64_t cacheSharePercent = kDefaultCacheSharePercent);
};

} // namespace ProjectIO
