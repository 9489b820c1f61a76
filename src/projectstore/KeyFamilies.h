// The catalogue of the project database: every key family, the record kept
// under it and the stored form of that record.
//
// Global keys are used as given. Experiment keys are the current
// experiment's name, "::" and a record key (DBAccessor::ExperimentKey); every
// writer forms them from the experiment current at the time of the write, so
// switching the experiment switches every family at once. Positions that
// annotation records hold are in voxel units: writers divide world positions
// by the global "voxelSize", readers multiply by it.
//
// Each record lists its fields once in a SerialiseFields routine, so
// SB::Serialise / SB::Deserialise (and DBAccessor's record operations)
// give exactly the stored bytes. Every count and length inside a stored value
// is checked against the bytes present before anything is allocated for it.
//
// Key builders return record keys (without the experiment); DBAccessor forms
// the whole key and refuses one longer than DBAccessor::kMaxKeyLength. They
// are plain functions of their arguments and safe on any thread; the records
// are plain values.
#pragma once

#include "foundation/Serialisation.h"
#include "projectstore/RoiMetaRecord.h"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ProjectIO {

// --- key formation -----------------------------------------------------------
// Whole keys are formed, and over-long ones refused, by DBAccessor::FormatKey
// and DBAccessor::ExperimentKey.

// The text after the last ':' of a whole key: the name of a named record
// ("default::meshMeta::brain" gives "brain"; a name that itself holds ':'
// yields only its last piece).
std::string NameFromKey(std::string_view key);

// --- global keys -------------------------------------------------------------

namespace Keys {

constexpr char kExperimentDirs[] = "::dirs::";           // + name: string
constexpr char kCurrentExperiment[] = "currentExp";      // string
constexpr char kVoxelSize[] = "voxelSize";               // vec3
constexpr char kVoxelUnit[] = "voxelUnit";               // string
constexpr char kSourceValueScale[] = "sourceValueScale";   // float: source value = stored x scale + offset
constexpr char kSourceValueOffset[] = "sourceValueOffset"; // float
constexpr char kSourceSize[] = "sourceSize";             // vec3: voxels of the data converted
constexpr char kCreationTimestamp[] = "creationTimestamp"; // string
constexpr char kSampleWeight[] = "sampleWeight";         // float, default 0
constexpr char kEstimatedGrayLevel[] = "estimatedGrayLevelCh"; // + channel from 1: uint64
constexpr char kBlockHash[] = "blockHash";               // string
constexpr char kCitation[] = "citation";                 // string
constexpr char kAcquisitionCoordinate[] = "acquisitionCoordinate"; // vec3, default 0
constexpr char kLiveDirectory[] = "liveDirectory";       // string
constexpr char kLiveFilesPerImage[] = "liveFilesPerImage"; // raw int32, 0 when missing

// --- experiment record keys and family prefixes ------------------------------

// Counting points.
constexpr char kCountingPoints[] = "countingPoints::";   // + id: CountingPointRecord
constexpr char kCountUniqueId[] = "countUniqueID";       // raw int32: next unused id
constexpr char kLastTempPoints[] = "lastTempPoints";     // list of vec3
constexpr char kProofSession[] = "proofSession";         // ProofSessionRecord
constexpr char kImportedCount[] = "m_count";             // int32 total of the last list import
constexpr char kImportedCountMap[] = "m_countmap";       // map int32 -> int32
constexpr char kImportedUniqueId[] = "m_uniqueID";       // raw int32
constexpr char kLegacyPoints[] = "points::";             // CountingPointRecord in world units

// Measurements.
constexpr char kNumberOfMeasurements[] = "numberOfMeasurements"; // int32
constexpr char kDistanceMeasurements[] = "distanceMeasurements::"; // + n "::" k: DistanceAnchorRecord
constexpr char kMeasurementLabelPos[] = "measurementsLabelPos::";  // + n: vec3
constexpr char kNumberOfAngles[] = "numberOfAngles";     // int32
constexpr char kAngleMeasurements[] = "angleMeasurements::"; // + n: AngleRecord
constexpr char kLegacyMeasurements[] = "measurements::"; // + n "::" k: DistanceAnchorRecord, world units
constexpr char kLegacyAngles[] = "angles::";             // + n: AngleRecord, world units

// Decorations.
constexpr char kArrowDecorations[] = "arrowDecorations::"; // + id: ArrowRecord
constexpr char kBoxDecorations[] = "boxDecorations::";   // + id: BoxRecord
constexpr char kArrowCount[] = "m_arrow_count";          // int32
constexpr char kNextArrowId[] = "m_next_arrow_id";       // int32
constexpr char kBoxCount[] = "m_box_count";              // int32
constexpr char kNextBoxId[] = "m_next_box_id";           // int32
constexpr char kLegacyArrows[] = "arrows::";             // ArrowRecord, world units
constexpr char kLegacyBoxes[] = "boxes::";               // BoxRecord, world units

// Labels. The label key has a blank after the colons; readers list every key
// beginning kLabelsPrefix.
constexpr char kLabel[] = "labels:: ";                   // + text: string (the text)
constexpr char kLabelsPrefix[] = "labels::";
constexpr char kLabelInstancesScaled[] = "labelInstancesScaled::"; // + suffix: LabelInstanceRecord
constexpr char kLegacyLabelInstances[] = "labelInstances::"; // + suffix: LegacyLabelInstanceRecord

// Cut planes.
constexpr char kCutPlaneList[] = "cutPlaneList";         // list of vec4
constexpr char kCutPlanesColorList[] = "cutPlanesColorList"; // list of vec4, 0..255

// Regions of interest.
constexpr char kRoiMeta[] = "roiMeta::";                 // + id: RoiMetaRecord
constexpr char kRoiMin[] = "roiMin::";                   // + id: vec3
constexpr char kRoiMax[] = "roiMax::";                   // + id: vec3
constexpr char kRoiMask[] = "roiMask::";                 // + id: Raster

// Onion series.
constexpr char kOnionSeries[] = "multiTracking::";       // + n (or name): OnionSeriesRecord
constexpr char kLegacyOnionSeries[] = "onion_series::";  // + name: OnionSeriesRecord, world units

// Point traces.
constexpr char kTraces[] = "tracking::";                 // + name: TraceRecord
constexpr char kLegacyTraces[] = "traces::";             // + any: TraceRecord, world units

// Skeletons.
constexpr char kSkeletonVertices[] = "swcVertices::";    // + id64: SkeletonVertexRecord
constexpr char kSkeletonEdges[] = "edge::";              // + parent "-" child: SkeletonEdgeRecord
constexpr char kSectionMapping[] = "sectionMapping::";   // + id "-" section: SectionMappingRecord
constexpr char kLegacyVertices[] = "vertex::";           // + any: SkeletonVertexRecord, world units

// Meshes: one mesh is the seven per-mesh keys of its name.
constexpr char kMeshes[] = "meshes::";                   // + name: MeshRecord
constexpr char kMeshMeta[] = "meshMeta::";               // + name: MeshSizeRecord
constexpr char kMeshBoundingBoxes[] = "meshBoundingBoxes::"; // + name: BoundingBoxRecord
constexpr char kMeshColors[] = "meshColors::";           // + name: vec3, 0..255
constexpr char kMeshMaterials[] = "meshMaterials::";     // + name: MeshMaterialRecord
constexpr char kMeshTransformPrefix[] = "meshTransform::"; // + name: mat4
constexpr char kMeshSetTransform[] = "meshTransform";    // mat4 of the whole set
constexpr char kMeshSpecificTags[] = "meshSpecificTags::"; // + name: list of string

// Tags.
constexpr char kMeshTags[] = "meshTags";                 // list of string
constexpr char kTagOpacities[] = "tagOpacities::";       // + tag: float, default 1

// Mesh review.
constexpr char kMeshReview[] = "meshReview";             // JSON document

// Multivariate data.
constexpr char kMultivariateData[] = "multivariateData::"; // + stem: MultivariateDataRecord
constexpr char kMvdName[] = "mvdName";                   // string
constexpr char kMvdCount[] = "mvdCount";                 // raw int32
constexpr char kMvdAxisIndex[] = "mvdAxisIndex";         // ivec4, -1 unused

// Remote volume.
constexpr char kDvidServer[] = "dvid_server";            // string
constexpr char kDvidUuid[] = "dvid_uuid";                // string
constexpr char kDvidDataTypeName[] = "dvid_datatypename"; // string

// Display settings.
constexpr char kActiveRenderer[] = "activeRenderer";     // string
constexpr char kRenders[] = "renders::";                 // + scheme "::" setting: string
constexpr char kPalette[] = "palette";                   // string
constexpr char kPaletteHash[] = "paletteHash";           // string
constexpr char kTransferFunctionColors[] = "transferFunctionColors";   // list of (float, vec3)
constexpr char kTransferFunctionOpacity[] = "transferFunctionOpacity"; // list of (float, float)

// Key-frame tracks.
constexpr char kCameraValueTrack[] = "cameraValueTrack";
constexpr char kWorldStateTrack[] = "worldStateTrack";
constexpr char kLegacyCameraTrack[] = "cameraTrack";

} // namespace Keys

// --- record keys with numbers or names ---------------------------------------

std::string CountingPointKey(int32_t uniqueId);                      // "countingPoints::%d"
std::string DistanceAnchorKey(int32_t measurement, int32_t anchor);  // "distanceMeasurements::%d::%d", both from 1
std::string MeasurementLabelPosKey(int32_t measurement);             // "measurementsLabelPos::%d"
std::string AngleMeasurementKey(int32_t angle);                      // "angleMeasurements::%d"
std::string ArrowDecorationKey(int32_t id);                          // "arrowDecorations::%d"
std::string BoxDecorationKey(int32_t id);                            // "boxDecorations::%d"
std::string RoiMetaKey(int32_t id);                                  // "roiMeta::%d"
std::string RoiMinKey(int32_t id);                                   // "roiMin::%d"
std::string RoiMaxKey(int32_t id);                                   // "roiMax::%d"
std::string RoiMaskKey(int32_t id);                                  // "roiMask::%d"
std::string OnionSeriesKey(int32_t series);                          // "multiTracking::%d"
std::string SkeletonVertexKey(int64_t id);                           // "swcVertices::%lld"
std::string SkeletonEdgeKey(int64_t parentId, int64_t childId);      // "edge::%lld-%lld"
std::string SectionMappingKey(int64_t pointId, int32_t section);     // "sectionMapping::%lld-%d"
std::string TraceKey(std::string_view name);                         // "tracking::" + name
std::string LabelKey(std::string_view text);                         // "labels:: " + text
std::string MeshKey(std::string_view family, std::string_view meshName); // a kMesh* prefix + name
std::string TagOpacityKey(std::string_view tag);                     // "tagOpacities::" + tag
std::string MultivariateDataKey(std::string_view stem);              // "multivariateData::" + stem
// Global: "estimatedGrayLevelCh" + (channel + 1); channel counts from 0.
std::string EstimatedGrayLevelKey(int channel);
// "renders::" + scheme + "::" + setting, and the scheme's enabled options.
std::string RenderSettingKey(std::string_view scheme, std::string_view setting);
std::string RenderEnabledOptionsKey(std::string_view scheme);
// The colour-switch and playback keys of a shader preset (0, 1 or 2) are the
// base text with its first `preset` characters removed; so are the legacy
// colour matrices of switches 0 to 2.
std::string ColorSwitchKey(int preset);      // "colorSwitch::", "olorSwitch::", "lorSwitch::"
std::string PlaybackHzKey(int preset);       // "playbackHz", "laybackHz", "aybackHz"
std::string LegacyColorMatrixKey(int colorSwitch); // "colorMatrix", "olorMatrix", "lorMatrix"

// --- byte blocks -------------------------------------------------------------

// An int32 length, then the raw bytes: the compressed arrays of mesh records
// and the texture block of materials. Transferred in one piece.
struct ByteBlock {
    std::string bytes;
    bool operator==(const ByteBlock& other) const { return bytes == other.bytes; }
};

// --- records -----------------------------------------------------------------

// "countingPoints::" id; 20 bytes.
struct CountingPointRecord {
    glm::vec3 position{0.0f}; // voxel units (world units in the legacy "points::" family)
    int32_t color = 0;        // colour series 0..6
    int32_t uniqueId = 0;     // the number in the key
};

// "proofSession": the counting manager's last finished proofreading session.
struct ProofSessionRecord {
    int32_t regionsProofed = 0;
    int32_t totalRegions = 0;
    int32_t additions = 0;
    int32_t deletions = 0;
    int32_t currentRegion = 0;
    int32_t stride = 0;
    int32_t originalCount = 0;
    int32_t finalCount = 0;
    float predictedTotal = 0.0f;
    float proofTime = 0.0f;
    float percentProofed = 0.0f;
    float mean = 0.0f;
    float standardDeviation = 0.0f;
    float samplingError = 0.0f;
    glm::vec3 regionSize{0.0f};
    glm::vec3 firstCorner{0.0f};
    glm::vec3 secondCorner{0.0f};
    std::vector<int32_t> proofedRegions;
    std::vector<glm::vec3> regionOrigins;
    std::map<int32_t, float> regionTimes;
    std::map<int32_t, int32_t> regionCounts;
};

// "distanceMeasurements::" n "::" k; 20 bytes.
struct DistanceAnchorRecord {
    glm::vec3 position{0.0f}; // voxel units
    float segmentLength = 0.0f;
    float totalLength = 0.0f; // running total up to and including this anchor
};

// "angleMeasurements::" n; 40 bytes.
struct AngleRecord {
    glm::vec3 vertex{0.0f}; // "position" in the exchange format; voxel units
    glm::vec3 ref1{0.0f};
    glm::vec3 ref2{0.0f};
    float angle = 0.0f;     // degrees at the vertex
};

// "arrowDecorations::" id; 88 bytes. The selection flag is not stored.
struct ArrowRecord {
    glm::vec4 a{0.0f};      // end point a, voxel units; w as held
    glm::vec4 b{0.0f};
    float thresholdAlong[2] = {0.0f, 0.0f};
    glm::ivec4 color{0};    // RGBA 0..255
    glm::ivec4 altColor{0};
    float length = 0.0f;
    float radiusA = 0.0f;
    float radiusB = 0.0f;
    int32_t id = 0;
};

// "boxDecorations::" id; 72 bytes. The selection flag is not stored.
struct BoxRecord {
    glm::vec4 minCorner{0.0f}; // voxel units
    glm::vec4 maxCorner{0.0f};
    glm::ivec4 color{0};
    glm::ivec4 altColor{0};
    float edgeRadius = 0.0f;
    int32_t id = 0;
};

// "labelInstancesScaled::" suffix.
struct LabelInstanceRecord {
    glm::vec3 position{0.0f}; // voxel units
    std::string text;
    float scale = 0.0f;
};

// Legacy "labelInstances::" suffix.
struct LegacyLabelInstanceRecord {
    glm::vec3 position{0.0f};
    std::string text;
};

// "roiMeta::" id: RoiMetaRecord (projectstore/RoiMetaRecord.h), 28 bytes.

// "multiTracking::" n. The map's stored form is the count and then, in
// ascending frame order, the frame and the position: exactly the record's.
struct OnionSeriesRecord {
    int32_t color[3] = {0, 0, 0}; // m_color
    std::map<int32_t, glm::vec3> positions; // frame -> position, voxel units
};

// "tracking::" name.
struct TraceRecord {
    std::string name;
    std::map<uint32_t, glm::vec3> positions; // frame -> position
};

// "swcVertices::" id; 41 bytes (visited before type).
struct SkeletonVertexRecord {
    int64_t id = 0;
    double x = 0.0, y = 0.0, z = 0.0; // voxel units
    float radius = 0.0f;              // divided by the mean voxel-size component
    uint8_t visited = 0;              // 0 or 1
    int32_t type = 0;
};

// "edge::" parent "-" child; 16 bytes.
struct SkeletonEdgeRecord {
    int64_t parentId = 0;
    int64_t childId = 0;
};

// "sectionMapping::" id "-" section; 12 bytes.
struct SectionMappingRecord {
    int64_t pointId = 0;
    int32_t section = 0;
};

// "meshMeta::" name; 8 bytes.
struct MeshSizeRecord {
    int32_t vertexCount = 0;
    int32_t triangleCount = 0;
};

// "meshBoundingBoxes::" name and the box inside a mesh record; 24 bytes.
struct BoundingBoxRecord {
    glm::vec3 minCorner{0.0f};
    glm::vec3 maxCorner{0.0f};
};

// "meshes::" name. Both arrays are single LZ4 blocks (high compression,
// level 9). Each vertex begins with float x, y, z and a word whose first
// three bytes are the normal (signed bytes, component x 127). The default
// record is the absent one: empty arrays and an index size of -1.
struct MeshRecord {
    ByteBlock vertexData;
    int32_t vertexBytes = 0;      // size of the vertex array before compression
    int32_t vertexStride = 0;     // 4-byte words per vertex
    ByteBlock indexData;
    int32_t indexBytes = 0;       // size of the index array before compression
    int32_t indexSize = -1;       // 4 when the mesh has more than 65534 indices, else 2
    BoundingBoxRecord box;

    // 2 or 4: the index size a mesh with `indexCount` indices is stored with.
    static int32_t IndexSizeFor(size_t indexCount) { return indexCount > 65534 ? 4 : 2; }
};

// "meshMaterials::" name. The texture block holds an int32 compressed size
// (-1 when the pixels are stored raw), an int32 uncompressed size and the LZ4
// payload or the raw pixels (see PackTextureBlock).
struct MeshMaterialRecord {
    int32_t dataType = 0; // Raster::DataType
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
    ByteBlock texture;
    std::vector<glm::vec3> points;
};

// One column of a multivariate data set. Only the value list of the column's
// type is stored.
struct MultivariateColumnRecord {
    std::string name;
    std::vector<float> floatValues;   // type 0
    std::vector<int32_t> intValues;   // type 1
    std::vector<std::string> stringValues; // any other type
    float max = 0.0f;
    float min = 0.0f;
    std::map<std::string, int32_t> categories;
};

// "multivariateData::" stem: int32 column count, the name, the list of type
// codes (0 float, 1 int, other string), then one column record per column in
// the form of its type. Reading trusts the type list for the number of
// columns; a column count that disagrees with it is reported.
struct MultivariateDataRecord {
    std::string name;
    std::vector<int32_t> types;
    std::vector<MultivariateColumnRecord> columns; // one per type code
};

// --- record routines ---------------------------------------------------------

void SerialiseFields(SB::SerialisationStream& stream, CountingPointRecord& r);
void SerialiseFields(SB::SerialisationStream& stream, ProofSessionRecord& r);
void SerialiseFields(SB::SerialisationStream& stream, DistanceAnchorRecord& r);
void SerialiseFields(SB::SerialisationStream& stream, AngleRecord& r);
void SerialiseFields(SB::SerialisationStream& stream, ArrowRecord& r);
void SerialiseFields(SB::SerialisationStream& stream, BoxRecord& r);
void SerialiseFields(SB::SerialisationStream& stream, LabelInstanceRecord& r);
void SerialiseFields(SB::SerialisationStream& stream, LegacyLabelInstanceRecord& r);
void SerialiseFields(SB::SerialisationStream& stream, OnionSeriesRecord& r);
void SerialiseFields(SB::SerialisationStream& stream, TraceRecord& r);
void SerialiseFields(SB::SerialisationStream& stream, SkeletonVertexRecord& r);
void SerialiseFields(SB::SerialisationStream& stream, SkeletonEdgeRecord& r);
void SerialiseFields(SB::SerialisationStream& stream, SectionMappingRecord& r);
void SerialiseFields(SB::SerialisationStream& stream, MeshSizeRecord& r);
void SerialiseFields(SB::SerialisationStream& stream, BoundingBoxRecord& r);
void SerialiseFields(SB::SerialisationStream& stream, MeshRecord& r);
void SerialiseFields(SB::SerialisationStream& stream, MeshMaterialRecord& r);
void SerialiseFields(SB::SerialisationStream& stream, MultivariateDataRecord& r);

// --- value encoding ----------------------------------------------------------

// The stored bytes of one value are DBAccessor::EncodeValue.
// The number of stored bytes of one value.
template <typename T>
size_t EncodedSize(const T& value);
// Decodes one value from stored bytes (viewed, not copied). False when the
// bytes were too short for the value or held a count or length they could
// not hold (the serialisation has then reported "IO Error"), or held a map
// key twice; `value` holds what was read. Bytes after the value are allowed.
template <typename T>
bool DecodeRecord(std::string_view bytes, T& value);

// --- compressed arrays -------------------------------------------------------

// One LZ4 block of `size` bytes at high compression, level 9 (the form of
// both arrays of a mesh record). False, logged, when the input is larger
// than LZ4 can take.
bool CompressMeshArray(const void* data, size_t size, ByteBlock& block);
// Restores exactly `size` bytes (the stored uncompressed size). False,
// logged, when the size is negative or the block does not decode to exactly
// that many bytes; nothing is allocated for a size the block cannot hold.
bool DecompressMeshArray(const ByteBlock& block, int32_t size, std::string& data);

// The texture block of a material record: compressed when that makes it
// smaller, raw (-1) otherwise.
bool PackTextureBlock(const void* pixels, size_t size, ByteBlock& block);
// The pixels of a texture block; false, logged, when its sizes disagree with
// its bytes or the payload does not decode to the stated size.
bool UnpackTextureBlock(const ByteBlock& block, std::string& pixels);

namespace detail {
using WriteFn = void (*)(SB::SerialisationStream&, const void*);
using ReadFn = void (*)(SB::SerialisationStream&, void*);
// The number of bytes `write` produces, without keeping them.
size_t EncodedSizeWith(WriteFn write, const void* value);
// Reads one value; returns the bytes consumed.
size_t DecodeWith(std::string_view bytes, ReadFn read, void* value);

template <typename T>
void WriteOne(SB::SerialisationStream& stream, const void* v)
{
    SB::Serialise(stream, *static_cast<const T*>(v));
}
template <typename T>
void ReadOne(SB::SerialisationStream& stream, void* v)
{
    SB::Deserialise(stream, *static_cast<T*>(v));
}
} // namespace detail

template <typename T>
size_t EncodedSize(const T& value)
{
    return detail::EncodedSizeWith(&detail::WriteOne<T>, &value);
}

template <typename T>
bool DecodeRecord(std::string_view bytes, T& value)
{
    size_t consumed = detail::DecodeWith(bytes, &detail::ReadOne<T>, &value);
    // Every failed read leaves the value shorter (or the stream abandoned at
    // its end), so a clean read is one whose value encodes to exactly the
    // bytes it consumed. Bytes after the value are allowed.
    return consumed == EncodedSize(value);
}

} // namespace ProjectIO

namespace SB {

// A byte block moves in one read or write; its stored length is checked
// against the bytes left before anything is allocated.
template <>
struct Serialiser<ProjectIO::ByteBlock> {
    static constexpr size_t kMinEncodedSize = 4;
    static void Write(SerialisationStream& stream, const ProjectIO::ByteBlock& value);
    static void Read(SerialisationStream& stream, ProjectIO::ByteBlock& value);
};

} // namespace SB
