// Raster files (Raster::Export's header and LZ4 block).
#include "FuzzTarget.h"

#include "foundation/Raster.h"

LUMIVOX_FUZZ_TARGET(raster_file)
{
    const std::string path = LumivoxFuzz::WriteInput("block.raster", data, size).string();
    Raster raster;
    raster.Import(path);
    return 0;
}
