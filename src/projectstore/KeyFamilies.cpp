/*
 * Fixes how project records are named and laid out as bytes. The key functions join a family
 * prefix with an id or a name, and the SerialiseFields overloads list each record's fields in
 * stored order, one list serving both reading and writing except for multivariate data sets.
 * EncodedSizeWith and DecodeWith run such routines over a counting stream or over bytes in memory.
 * Mesh arrays and textures are compressed with LZ4 into a ByteBlock, which is stored as a count
 * followed by its bytes. Key texts and field orders are the storage format itself: changing either
 * cuts the code off from records already stored.
 */
#include "projectstore/KeyFamilies.h"

#include "foundation/Assert.h"
#include "foundation/FileHandle.h"
#include "foundation/Log.h"
#include "foundation/MemoryFile.h"

#include <lz4.h>
#include <lz4hc.h>

#include <cinttypes>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <limits>

namespace ProjectIO {

// --- key formation -----------------------------------------------------------

std::string NameFromKey(std::string_view key)
{
    // The search runs from the end, so "a::b::name" gives "name". A name that itself holds a colon
    // comes back without the part before its last colon, and a key ending in a colon gives an
    // empty name.
    size_t colon = key.rfind(':');
    if (colon == std::string_view::npos)
        return std::string(key);
    return std::string(key.substr(colon + 1));
}

namespace {

std::string Joined(std::string_view prefix, std::string_view name)
{
    std::string key;
    key.reserve(prefix.size() + name.size());
    key.append(prefix).append(name);
    return key;
}

std::string Numbered(const char* prefix, int64_t n)
{
    // The longest 64-bit number takes 20 characters with its sign, so 32 bytes hold it and the
    // terminator.
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%" PRId64, n);
    return Joined(prefix, buffer);
}

// The preset is not appended as a number but cuts characters off the front: "playbackHz" stays
// whole for 0, becomes "laybackHz" for 1 and "aybackHz" for 2. The three results are distinct
// keys, and readers and writers must both come through here to agree on them.
std::string WithoutFirst(const char* base, int count)
{
    std::string text(base);
    VXASSERT(count >= 0 && static_cast<size_t>(count) <= 2, "preset %d outside 0..2", count);
    // Should execution continue past the assertion, an outside value is treated as preset 0; a
    // negative one would otherwise turn into a huge offset and make substr throw.
    if (count < 0 || count > 2)
        count = 0;
    return text.substr(static_cast<size_t>(count));
}

} // namespace

std::string CountingPointKey(int32_t uniqueId) { return Numbered(Keys::kCountingPoints, uniqueId); }

// The "::" keeps the two numbers apart: measurement 3 with anchor 12 ends in "3::12" and
// measurement 31 with anchor 2 in "31::2", where bare digits would give "312" for both.
// NameFromKey returns only the anchor from such a key.
std::string DistanceAnchorKey(int32_t measurement, int32_t anchor)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%s%d::%d", Keys::kDistanceMeasurements, measurement, anchor);
    return buffer;
}

std::string MeasurementLabelPosKey(int32_t measurement) { return Numbered(Keys::kMeasurementLabelPos, measurement); }
std::string AngleMeasurementKey(int32_t angle) { return Numbered(Keys::kAngleMeasurements, angle); }
std::string ArrowDecorationKey(int32_t id) { return Numbered(Keys::kArrowDecorations, id); }
std::string BoxDecorationKey(int32_t id) { return Numbered(Keys::kBoxDecorations, id); }
std::string RoiMetaKey(int32_t id) { return Numbered(Keys::kRoiMeta, id); }
std::string RoiMinKey(int32_t id) { return Numbered(Keys::kRoiMin, id); }
std::string RoiMaxKey(int32_t id) { return Numbered(Keys::kRoiMax, id); }
std::string RoiMaskKey(int32_t id) { return Numbered(Keys::kRoiMask, id); }
std::string OnionSeriesKey(int32_t series) { return Numbered(Keys::kOnionSeries, series); }
std::string SkeletonVertexKey(int64_t id) { return Numbered(Keys::kSkeletonVertices, id); }

// The direction is part of the key: the edge from 7 to 8 ends in "7-8", the one from 8 to 7 in
// "8-7", and they are separate records.
std::string SkeletonEdgeKey(int64_t parentId, int64_t childId)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%s%" PRId64 "-%" PRId64, Keys::kSkeletonEdges, parentId, childId);
    return buffer;
}

std::string SectionMappingKey(int64_t pointId, int32_t section)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%s%" PRId64 "-%d", Keys::kSectionMapping, pointId, section);
    return buffer;
}

std::string TraceKey(std::string_view name) { return Joined(Keys::kTraces, name); }
std::string LabelKey(std::string_view text) { return Joined(Keys::kLabel, text); }
std::string MeshKey(std::string_view family, std::string_view meshName) { return Joined(family, meshName); }
std::string TagOpacityKey(std::string_view tag) { return Joined(Keys::kTagOpacities, tag); }
std::string MultivariateDataKey(std::string_view stem) { return Joined(Keys::kMultivariateData, stem); }

std::string EstimatedGrayLevelKey(int channel)
{
    // Channels count from 0 but their keys from 1, so channel 0 is stored under 1. Widening before
    // the addition keeps the largest int from overflowing.
    return Numbered(Keys::kEstimatedGrayLevel, static_cast<int64_t>(channel) + 1);
}

std::string RenderSettingKey(std::string_view scheme, std::string_view setting)
{
    std::string key = Joined(Keys::kRenders, scheme);
    key.append("::").append(setting);
    return key;
}

std::string RenderEnabledOptionsKey(std::string_view scheme) { return RenderSettingKey(scheme, "enabledOptions"); }

std::string ColorSwitchKey(int preset) { return WithoutFirst("colorSwitch::", preset); }
std::string PlaybackHzKey(int preset) { return WithoutFirst("playbackHz", preset); }
std::string LegacyColorMatrixKey(int colorSwitch) { return WithoutFirst("colorMatrix", colorSwitch); }

// --- record routines ---------------------------------------------------------

using SB::TransferField;

namespace {

// The fields of a record in their stored order, in one call.
template <typename... Fields>
void TransferFields(SB::SerialisationStream& s, Fields&... fields)
{
    (TransferField(s, fields), ...);
}

// The map reader adds to the entries already there; a stored record replaces
// them.
template <typename Map>
void TransferReplacing(SB::SerialisationStream& s, Map& map)
{
    if (s.IsReading())
        map.clear();
    TransferField(s, map);
}

} // namespace

void SerialiseFields(SB::SerialisationStream& s, CountingPointRecord& r)
{
    TransferFields(s, r.position, r.color, r.uniqueId);
}

void SerialiseFields(SB::SerialisationStream& s, ProofSessionRecord& r)
{
    TransferFields(s, r.regionsProofed, r.totalRegions, r.additions, r.deletions, r.currentRegion, r.stride,
                      r.originalCount, r.finalCount, r.predictedTotal, r.proofTime, r.percentProofed, r.mean,
                      r.standardDeviation, r.samplingError, r.regionSize, r.firstCorner, r.secondCorner,
                      r.proofedRegions, r.regionOrigins);
    // The two maps come last in the stored order. They are transferred apart from the other fields
    // because they must be emptied before a read.
    TransferReplacing(s, r.regionTimes);
    TransferReplacing(s, r.regionCounts);
}

void SerialiseFields(SB::SerialisationStream& s, DistanceAnchorRecord& r)
{
    TransferFields(s, r.position, r.segmentLength, r.totalLength);
}

void SerialiseFields(SB::SerialisationStream& s, AngleRecord& r)
{
    TransferFields(s, r.vertex, r.ref1, r.ref2, r.angle);
}

void SerialiseFields(SB::SerialisationStream& s, ArrowRecord& r)
{
    TransferFields(s, r.a, r.b, r.thresholdAlong, r.color, r.altColor, r.length, r.radiusA, r.radiusB, r.id);
}

void SerialiseFields(SB::SerialisationStream& s, BoxRecord& r)
{
    TransferFields(s, r.minCorner, r.maxCorner, r.color, r.altColor, r.edgeRadius, r.id);
}

void SerialiseFields(SB::SerialisationStream& s, LabelInstanceRecord& r)
{
    TransferFields(s, r.position, r.text, r.scale);
}

// The layout of LabelInstanceRecord without its closing scale. The bytes carry no mark of which
// layout they use, so the caller has to choose the matching record type.
void SerialiseFields(SB::SerialisationStream& s, LegacyLabelInstanceRecord& r)
{
    TransferFields(s, r.position, r.text);
}

void SerialiseFields(SB::SerialisationStream& s, OnionSeriesRecord& r)
{
    TransferField(s, r.color);
    TransferReplacing(s, r.positions);
}

void SerialiseFields(SB::SerialisationStream& s, TraceRecord& r)
{
    TransferField(s, r.name);
    TransferReplacing(s, r.positions);
}

void SerialiseFields(SB::SerialisationStream& s, SkeletonVertexRecord& r)
{
    TransferFields(s, r.id, r.x, r.y, r.z, r.radius, r.visited, r.type);
}

void SerialiseFields(SB::SerialisationStream& s, SkeletonEdgeRecord& r)
{
    TransferFields(s, r.parentId, r.childId);
}

void SerialiseFields(SB::SerialisationStream& s, SectionMappingRecord& r)
{
    TransferFields(s, r.pointId, r.section);
}

void SerialiseFields(SB::SerialisationStream& s, MeshSizeRecord& r)
{
    TransferFields(s, r.vertexCount, r.triangleCount);
}

void SerialiseFields(SB::SerialisationStream& s, BoundingBoxRecord& r)
{
    TransferFields(s, r.minCorner, r.maxCorner);
}

void SerialiseFields(SB::SerialisationStream& s, MeshRecord& r)
{
    TransferFields(s, r.vertexData, r.vertexBytes, r.vertexStride, r.indexData, r.indexBytes, r.indexSize, r.box);
}

void SerialiseFields(SB::SerialisationStream& s, MeshMaterialRecord& r)
{
    TransferFields(s, r.dataType, r.width, r.height, r.depth, r.texture, r.points);
}

namespace {

// These codes are stored in a data set's `types`, so their numbers must not change. A column with
// any other code is transferred as strings.
enum MultivariateType : int32_t { MVD_FLOAT = 0, MVD_INT = 1 };

// The column does not store its own type: `type` selects which of the three value lists is in the
// bytes, so reading needs the very code that was used for writing. The maximum comes before the
// minimum.
void TransferColumn(SB::SerialisationStream& s, int32_t type, MultivariateColumnRecord& c)
{
    TransferField(s, c.name);
    if (type == MVD_FLOAT)
        TransferField(s, c.floatValues);
    else if (type == MVD_INT)
        TransferField(s, c.intValues);
    else
        TransferField(s, c.stringValues);
    TransferField(s, c.max);
    TransferField(s, c.min);
    TransferReplacing(s, c.categories);
}

} // namespace

// Writing and reading take separate paths here, since the reader has to compare the leading column
// count with the list of type codes before it can interpret any column. The stored order is count,
// name, type codes, then the columns.
void SerialiseFields(SB::SerialisationStream& s, MultivariateDataRecord& r)
{
    if (s.IsWriting()) {
        VXASSERT(r.columns.size() == r.types.size(), "MultivariateDataRecord: %zu columns but %zu type codes",
                 r.columns.size(), r.types.size());
        int32_t count = static_cast<int32_t>(r.types.size());
        SB::Serialise(s, count);
        SB::Serialise(s, r.name);
        SB::Serialise(s, r.types);
        for (size_t i = 0; i < r.types.size(); ++i) {
            // The number of type codes governs how many columns are written. With three codes and
            // two columns the third is written as an empty column, so the count at the front still
            // matches what follows; columns beyond the codes are left out.
            MultivariateColumnRecord empty;
            TransferColumn(s, r.types[i], i < r.columns.size() ? r.columns[i] : empty);
        }
        return;
    }

    int32_t count = 0;
    SB::Deserialise(s, count);
    SB::Deserialise(s, r.name);
    // Emptied first, so that codes from an earlier use of the record cannot pass for stored ones.
    r.types.clear();
    SB::Deserialise(s, r.types); // its count is checked against the bytes left
    if (count != static_cast<int32_t>(r.types.size())) {
        // The columns cannot be told apart; like a rejected count, the rest
        // of the value is given up.
        Print(LOG_ERROR, "multivariate data set \"%s\": %d columns stored but %zu type codes", r.name.c_str(), count,
              r.types.size());
        // Moving to the end makes DecodeWith report the whole value as consumed.
        s.GetFile().Seek(s.GetFile().GetSize());
        r.types.clear();
        r.columns.clear();
        return;
    }
    // Fresh columns replace those of an earlier use: TransferColumn fills only one of a column's
    // three value lists, and the other two would keep old values.
    r.columns.assign(r.types.size(), MultivariateColumnRecord());
    for (size_t i = 0; i < r.types.size(); ++i)
        TransferColumn(s, r.types[i], r.columns[i]);
}

// --- value encoding ----------------------------------------------------------

namespace detail {

namespace {

// A stream that only counts what is written to it.
class CountingFile final : public SB::IFile {
public:
    const char* GetPointerConst() const override { return nullptr; }
    char* GetPointer() override { return nullptr; }
    bool Open(const SB::Path&, MODE) override { return false; }
    bool Valid() const override { return true; }
    // Moving the position never changes the size; only a write does.
    void Seek(size_t offset) const override { m_position = offset; }
    size_t Tell() const override { return m_position; }
    size_t GetSize() const override { return m_size; }
    bool Read(char*, size_t, size_t* count = nullptr) const override
    {
        if (count)
            *count = 0;
        return false;
    }
    bool Write(const wchar_t*, size_t size) override { return Advance(size); }
    bool Write(const char*, size_t size) override { return Advance(size); }
    void Flush() override {}

private:
    bool Advance(size_t size)
    {
        // The size is the furthest position a write has reached: after 10 bytes, a seek to 2 and 4
        // more bytes, the position is 6 and the size still 10.
        m_position += size;
        m_size = std::max(m_size, m_position);
        return true;
    }
    // Mutable because the interface declares Seek as const.
    mutable size_t m_position = 0;
    size_t m_size = 0;
};

} // namespace

// Runs the real write routine against a counter, so the size follows the encoding without a second
// description of it. `value` has lost its type and must point to the type that `write` expects.
// The price is a full pass over the value.
size_t EncodedSizeWith(WriteFn write, const void* value)
{
    auto counter = std::make_shared<CountingFile>();
    SB::FileHandle file(counter, SB::Path());
    SB::SerialisationStream stream = SB::SerialisationStream::ForWriting(file);
    write(stream, value);
    return counter->GetSize();
}

// Returns how far the read came, which a caller can compare with the size of `bytes` to notice
// left-over data. The view's memory has to stay valid during the call, and `value` must be of the
// type that `read` expects.
size_t DecodeWith(std::string_view bytes, ReadFn read, void* value)
{
    // A view of no bytes still needs a valid stream, so that the reads fail
    // as short reads and not as a missing file.
    static char emptyByte = 0;
    char* data = bytes.empty() ? &emptyByte : const_cast<char*>(bytes.data());
    auto memory = std::make_shared<SB::MemoryFileNoCopy>(data, bytes.size());
    SB::FileHandle file(memory, SB::Path());
    SB::SerialisationStream stream = SB::SerialisationStream::ForReading(file);
    read(stream, value);
    return file.Tell();
}

} // namespace detail

// --- compressed arrays -------------------------------------------------------

bool CompressMeshArray(const void* data, size_t size, ByteBlock& block)
{
    // Emptied before any check, so a failure never leaves the bytes of an earlier array in the
    // block.
    block.bytes.clear();
    // Comes before the casts to int below: LZ4's largest input lies under the int limit, so a size
    // that passes converts unchanged.
    if (size > static_cast<size_t>(LZ4_MAX_INPUT_SIZE)) {
        Print(LOG_ERROR, "CompressMeshArray: %zu bytes exceed the largest LZ4 block", size);
        return false;
    }
    // An empty array becomes an empty block, the one form that DecompressMeshArray accepts for
    // size 0.
    if (size == 0)
        return true;
    // The bound is LZ4's worst case, so even data that does not compress fits. The block does not
    // record the original size; the caller has to keep it for DecompressMeshArray.
    std::string buffer(static_cast<size_t>(LZ4_compressBound(static_cast<int>(size))), '\0');
    int written = LZ4_compress_HC(static_cast<const char*>(data), buffer.data(), static_cast<int>(size),
                                  static_cast<int>(buffer.size()), 9);
    if (written <= 0) {
        Print(LOG_ERROR, "CompressMeshArray: LZ4 could not compress %zu bytes", size);
        return false;
    }
    buffer.resize(static_cast<size_t>(written));
    block.bytes = std::move(buffer);
    return true;
}

bool DecompressMeshArray(const ByteBlock& block, int32_t size, std::string& data)
{
    data.clear();
    if (size < 0) {
        Print(LOG_ERROR, "DecompressMeshArray: negative array size %d", size);
        return false;
    }
    if (size == 0)
        return block.bytes.empty();
    // LZ4 expands at most 255-fold; a larger claim is corrupt and gets no
    // allocation.
    if (block.bytes.empty() || static_cast<uint64_t>(size) > static_cast<uint64_t>(block.bytes.size()) * 255u) {
        Print(LOG_ERROR, "DecompressMeshArray: %zu compressed bytes cannot hold %d bytes", block.bytes.size(), size);
        return false;
    }
    data.resize(static_cast<size_t>(size));
    int decoded = LZ4_decompress_safe(block.bytes.data(), data.data(), static_cast<int>(block.bytes.size()), size);
    // LZ4 returns a negative number for a malformed block and a smaller one for a block that ends
    // early; this comparison catches both.
    if (decoded != size) {
        Print(LOG_ERROR, "DecompressMeshArray: the block decoded to %d bytes instead of %d", decoded, size);
        data.clear();
        return false;
    }
    return true;
}

namespace {

// The head is two 32-bit integers: at offset 0 the compressed length, or -1 for pixels stored raw,
// and at offset 4 the size of the unpacked pixels. The payload follows from offset 8.
constexpr size_t kTextureHead = 8;

// Copied byte by byte with memcpy, so the offset needs no alignment; the number is stored in the
// machine's own byte order. Neither helper checks the bounds, so callers make sure that the head
// is there.
void PutInt32(std::string& out, size_t offset, int32_t v) { std::memcpy(out.data() + offset, &v, 4); }
int32_t GetInt32(const std::string& in, size_t offset)
{
    int32_t v = 0;
    std::memcpy(&v, in.data() + offset, 4);
    return v;
}

} // namespace

// Keeps the compressed form only when it is smaller than the pixels. 1000 bytes that shrink to 300
// give a block of 308 with the head 300 and 1000; if they shrink to no less than 1000, the block
// is 1008 bytes with the head -1 and 1000.
bool PackTextureBlock(const void* pixels, size_t size, ByteBlock& block)
{
    block.bytes.clear();
    if (size > static_cast<size_t>(LZ4_MAX_INPUT_SIZE)) {
        Print(LOG_ERROR, "PackTextureBlock: %zu bytes exceed the largest LZ4 block", size);
        return false;
    }
    int bound = LZ4_compressBound(static_cast<int>(size));
    std::string out(kTextureHead + static_cast<size_t>(bound), '\0');
    // An empty texture skips LZ4 and takes the raw branch, ending as a head alone that holds -1
    // and 0.
    int compressed = size == 0 ? 0
                               : LZ4_compress_default(static_cast<const char*>(pixels), out.data() + kTextureHead,
                                                      static_cast<int>(size), bound);
    if (compressed > 0 && static_cast<size_t>(compressed) < size) {
        out.resize(kTextureHead + static_cast<size_t>(compressed));
        PutInt32(out, 0, compressed);
    } else {
        out.resize(kTextureHead + size);
        // The payload area may hold the result of the rejected compression, which the raw pixels
        // overwrite. With size 0 `pixels` may be null, and memcpy must not be given a null
        // pointer.
        if (size)
            std::memcpy(out.data() + kTextureHead, pixels, size);
        PutInt32(out, 0, -1);
    }
    PutInt32(out, 4, static_cast<int32_t>(size));
    block.bytes = std::move(out);
    return true;
}

bool UnpackTextureBlock(const ByteBlock& block, std::string& pixels)
{
    pixels.clear();
    const std::string& in = block.bytes;
    // Has to precede the two GetInt32 calls, and it also keeps the subtraction for `payload` from
    // wrapping below zero.
    if (in.size() < kTextureHead) {
        Print(LOG_ERROR, "UnpackTextureBlock: %zu bytes hold no texture head", in.size());
        return false;
    }
    int32_t compressed = GetInt32(in, 0);
    int32_t size = GetInt32(in, 4);
    size_t payload = in.size() - kTextureHead;
    // Tested before the casts to unsigned types further down, where a negative size would become a
    // huge one.
    if (size < 0) {
        Print(LOG_ERROR, "UnpackTextureBlock: negative texture size %d", size);
        return false;
    }
    if (compressed == -1) {
        if (payload != static_cast<size_t>(size)) {
            Print(LOG_ERROR, "UnpackTextureBlock: %zu raw bytes stored for a %d-byte texture", payload, size);
            return false;
        }
        pixels.assign(in, kTextureHead, payload);
        return true;
    }
    // A length of 0 is refused too, since PackTextureBlock stores an empty texture raw. The length
    // must match the payload exactly, so a cut or extended block fails here, before the pixels are
    // allocated.
    if (compressed <= 0 || static_cast<size_t>(compressed) != payload ||
        static_cast<uint64_t>(size) > static_cast<uint64_t>(payload) * 255u) {
        Print(LOG_ERROR, "UnpackTextureBlock: compressed size %d does not fit the %zu bytes stored for %d bytes",
              compressed, payload, size);
        return false;
    }
    pixels.resize(static_cast<size_t>(size));
    int decoded = LZ4_decompress_safe(in.data() + kTextureHead, pixels.data(), compressed, size);
    if (decoded != size) {
        Print(LOG_ERROR, "UnpackTextureBlock: the payload decoded to %d bytes instead of %d", decoded, size);
        pixels.clear();
        return false;
    }
    return true;
}

} // namespace ProjectIO

// --- byte blocks -------------------------------------------------------------

namespace SB {

void Serialiser<ProjectIO::ByteBlock>::Write(SerialisationStream& stream, const ProjectIO::ByteBlock& value)
{
    // The length written below is the count WriteCount returned, not the size of the value, so
    // that the bytes agree with the count ahead of them.
    size_t count = detail::WriteCount(stream, value.bytes.size());
    if (count == 0)
        return;
    if (!stream.GetFile().Write(value.bytes.data(), count))
        Print(LOG_ERROR, "IO Error: could not write a block of %zu bytes", count);
}

void Serialiser<ProjectIO::ByteBlock>::Read(SerialisationStream& stream, ProjectIO::ByteBlock& value)
{
    // Cleared first, so that a rejected count or a count of 0 leaves an empty block and not the
    // earlier contents.
    value.bytes.clear();
    int count = 0;
    if (!detail::ReadCount(stream, count, 1) || count == 0)
        return;
    value.bytes.resize(static_cast<size_t>(count));
    if (!stream.GetFile().Read(value.bytes.data(), value.bytes.size()))
        Print(LOG_ERROR, "IO Error: a block of %d bytes ends early", count);
}

} // namespace SB
