// What a BossDB service hands a cut-out request: a blosc buffer that must
// hold exactly the voxels of the block asked for. The first byte picks the
// voxel type, the next three the block's extent (1 to 64 voxels each); the
// rest is the body. A decoded block is valid and of the size asked for; a
// refused one says why.
#include "FuzzTarget.h"

#include "online/BossDBReader.h"

#include <cstdlib>

LUMIVOX_FUZZ_TARGET(bossdb_cutout)
{
    if (size < 4)
        return 0;
    static const Raster::DataType kTypes[] = {Raster::R8, Raster::R16, Raster::R32, Raster::RF, Raster::RGB8};
    const Raster::DataType type = kTypes[data[0] % 5];
    const glm::ivec3 extent(data[1] % 64 + 1, data[2] % 64 + 1, data[3] % 64 + 1);
    const std::string body(reinterpret_cast<const char*>(data + 4), size - 4);
    std::string why;
    const Raster raster = BossDBReader::DecodeCutout(body, type, extent, why);
    if (raster.Valid())
        LUMIVOX_FUZZ_CHECK(raster.GetSize() == extent && raster.GetDataType() == type);
    else
        LUMIVOX_FUZZ_CHECK(!why.empty());
    return 0;
}
