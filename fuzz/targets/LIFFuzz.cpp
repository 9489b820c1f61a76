// Leica LIF files: the header, the XML description and the memory blocks of
// whole planes.
#include "FuzzReaders.h"
#include "FuzzTarget.h"

#include "volumesources/LIFReader.h"

#include <memory>
#include <string>

LUMIVOX_FUZZ_TARGET(lif)
{
    const std::string path = LumivoxFuzz::WriteInput("image.lif", data, size).string();
    auto reader = std::make_shared<LIFReader>();
    reader->OpenFile(path);
    LumivoxFuzz::ReadPlanes(*reader);
    return 0;
}
