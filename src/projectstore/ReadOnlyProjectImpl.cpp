/*
 * Gives the write side of a project inert bodies for derived projects to inherit; a raster or
 * reservation passed by value is stored nowhere and ends with the call.
 */
#include "projectstore/ReadOnlyProjectImpl.h"

namespace ProjectIO {

ReadOnlyProjectImpl::ReadOnlyProjectImpl(uint64_t cacheSharePercent) : ProjectImplInterface(cacheSharePercent) {}

void ReadOnlyProjectImpl::Init(DataType, Channels, glm::ivec3, int, int) {}

void ReadOnlyProjectImpl::FinalizeConversion() {}

bool ReadOnlyProjectImpl::AddBlock(Raster, int, int, MemoryReservation, bool)
{
    return false;
}

Raster ReadOnlyProjectImpl::GetBlockSynchronous(int, int, MemoryReservation, bool)
{
    return Raster();
}

} // namespace ProjectIO
