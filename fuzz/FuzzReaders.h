// What the conversion asks of a volume source, done the way it does it: the
// shape queries, then reads of whole planes (or of boxes, for sources with
// arbitrary reads) only when the block fits the memory budget it grants
// (LumivoxFuzz::kMemoryLimit, twice the block as the conversion reserves).
#pragma once

#include "FuzzTarget.h"

#include "volumesources/IReader.h"

#include <memory>
#include <string>

namespace LumivoxFuzz {

// The shape queries, then the first `planes` planes and the last one of the
// first two frames.
void ReadPlanes(IReader& reader, int planes = 2);
// The input written as `name` and read as a series of two such pictures by
// a reader of one picture per plane (PNGReader, JPEGReader) within the
// memory limit.
template <class PictureReader>
void ReadPictureSeries(const uint8_t* data, size_t size, const char* name)
{
    const std::string path = WriteInput(name, data, size).string();
    auto reader = std::make_shared<PictureReader>();
    reader->SetMemoryLimit(kMemoryLimit);
    if (reader->OpenFiles({path, path}))
        ReadPlanes(*reader);
}
// The shape queries, then a few boxes of at most `edge` voxels a side at each
// resolution level, inside and across the volume's far corner.
void ReadBoxes(IReader& reader, int edge = 32);

} // namespace LumivoxFuzz
