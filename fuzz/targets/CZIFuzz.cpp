// Zeiss CZI files: segments, metadata and the sub-blocks of whole planes.
#include "FuzzReaders.h"
#include "FuzzTarget.h"

#include "volumesources/CZIReader.h"

#include <memory>
#include <string>

LUMIVOX_FUZZ_TARGET(czi)
{
    const std::string path = LumivoxFuzz::WriteInput("image.czi", data, size).string();
    auto reader = std::make_shared<CZIReader>();
    if (reader->OpenFile(path))
        LumivoxFuzz::ReadPlanes(*reader);
    return 0;
}
