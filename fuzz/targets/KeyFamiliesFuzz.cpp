// The stored records of the project database (every key family's value) and
// the compressed arrays of mesh and material records. The first byte picks
// the record; the rest is its stored value.
#include "FuzzTarget.h"

#include "projectstore/KeyFamilies.h"
#include "projectstore/RoiMetaRecord.h"

#include <string>
#include <string_view>

namespace {

// Returns the value whatever became of the decoding, so the mesh and material cases go on to
// unpack arrays even from a record that was refused or only partly filled.
template <typename T>
T Decode(std::string_view bytes)
{
    // Value-initialised, so those cases don't read indeterminate sizes if decoding stops early.
    T value{};
    ProjectIO::DecodeRecord(bytes, value);
    return value;
}

} // namespace

LUMIVOX_FUZZ_TARGET(key_families)
{
    using namespace ProjectIO;
    if (size < 1)
        return 0;
    // A one-byte input gives an empty view, which is still decoded as an empty stored value.
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    // The remainder runs from 0 to 18, and 18 falls to the default: byte 34 picks the mesh record
    // (34 - 19 = 15), byte 37 the ROI one. Adding a case means raising the divisor too.
    switch (data[0] % 19) {
    case 0: Decode<CountingPointRecord>(bytes); break;
    case 1: Decode<ProofSessionRecord>(bytes); break;
    case 2: Decode<DistanceAnchorRecord>(bytes); break;
    case 3: Decode<AngleRecord>(bytes); break;
    case 4: Decode<ArrowRecord>(bytes); break;
    case 5: Decode<BoxRecord>(bytes); break;
    case 6: Decode<LabelInstanceRecord>(bytes); break;
    case 7: Decode<LegacyLabelInstanceRecord>(bytes); break;
    case 8: Decode<OnionSeriesRecord>(bytes); break;
    case 9: Decode<TraceRecord>(bytes); break;
    case 10: Decode<SkeletonVertexRecord>(bytes); break;
    case 11: Decode<SkeletonEdgeRecord>(bytes); break;
    case 12: Decode<SectionMappingRecord>(bytes); break;
    case 13: Decode<MeshSizeRecord>(bytes); break;
    case 14: Decode<BoundingBoxRecord>(bytes); break;
    case 15: {
        const MeshRecord mesh = Decode<MeshRecord>(bytes);
        std::string vertices, indices;
        // The stated sizes come from the input as well, so they may disagree with the compressed
        // data.
        DecompressMeshArray(mesh.vertexData, mesh.vertexBytes, vertices);
        DecompressMeshArray(mesh.indexData, mesh.indexBytes, indices);
        break;
    }
    case 16: {
        const MeshMaterialRecord material = Decode<MeshMaterialRecord>(bytes);
        std::string pixels;
        UnpackTextureBlock(material.texture, pixels);
        break;
    }
    case 17: Decode<MultivariateDataRecord>(bytes); break;
    default: Decode<RoiMetaRecord>(bytes); break;
    }
    return 0;
}
