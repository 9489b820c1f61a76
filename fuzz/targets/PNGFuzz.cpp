// PNG pictures as a series of planes (the input twice), within the memory
// limit a conversion grants.
#include "FuzzReaders.h"
#include "FuzzTarget.h"

#include "volumesources/PNGReader.h"

LUMIVOX_FUZZ_TARGET(png)
{
    LumivoxFuzz::ReadPictureSeries<PNGReader>(data, size, "plane0.png");
    return 0;
}
