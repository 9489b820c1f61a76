// RoiMetaRecord: the stored description of one region of interest (its id
// and its bounding box in voxel units), kept per experiment in the project
// database. A plain value; no sharing, no locks.
#pragma once

#include "foundation/Serialisation.h"

#include <glm/vec3.hpp>

#include <cstddef>
#include <cstdint>

struct RoiMetaRecord {
    int32_t id = 0;
    glm::vec3 minimum{0.0f};
    glm::vec3 maximum{0.0f};

    bool operator==(const RoiMetaRecord& other) const
    {
        return id == other.id && minimum == other.minimum && maximum == other.maximum;
    }
    bool operator!=(const RoiMetaRecord& other) const { return !(*this == other); }
    // The record's size in the binary serialisation.
    static constexpr size_t size() { return 28; }
};

// 28 bytes: int32 id, then the two corners as three floats each.
inline void SerialiseFields(SB::SerialisationStream& stream, RoiMetaRecord& record)
{
    SB::TransferField(stream, record.id);
    SB::TransferField(stream, record.minimum);
    SB::TransferField(stream, record.maximum);
}
