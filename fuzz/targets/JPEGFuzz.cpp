// JPEG pictures as a series of planes (the input twice), within the memory
// limit a conversion grants.
#include "FuzzReaders.h"
#include "FuzzTarget.h"

#include "volumesources/JPEGReader.h"

LUMIVOX_FUZZ_TARGET(jpeg)
{
    LumivoxFuzz::ReadPictureSeries<JPEGReader>(data, size, "plane0.jpg");
    return 0;
}
