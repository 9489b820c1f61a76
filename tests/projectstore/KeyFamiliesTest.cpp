/*
 * Checks the byte layout of project database records, the spelling of the keys they are stored
 * under, and the migrations that move legacy records to current keys. The record tests encode a
 * value with DBAccessor::EncodeValue, then compare sizes or raw bytes, or decode it again with
 * DecodeRecord; damaged input must be refused. The key tests compare built keys with literal
 * strings, because data already stored can be found again only under the same spelling. The
 * migration tests share a fixture that sets a voxel size, writes legacy records into the current
 * experiment, runs one migration and reads the result back through the current key. Expected sizes
 * are written out as sums of field sizes, so a layout change shows up as a failing term.
 */
#include "projectstore/KeyFamilies.h"

#include "projectstore/DBAccessor.h"
#include "projectstore/LegacyMigrations.h"
#include "support/LogCapture.h"

#include "AnnotationRecordsTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace ProjectIO;
using LumivoxTest::DialogRecorder;
using LumivoxTest::HasKey;
using LumivoxTest::KeysUnder;
using LumivoxTest::RawValue;

namespace {

// Little-endian bytes of a sequence of 4- and 8-byte values.
class ByteWriter {
public:
    // The argument's type decides how many bytes are appended, so callers cast integers
    // explicitly: Put(uint8_t(1)) adds one byte where a plain 1 would add the size of an int.
    // Returning *this lets a whole record be written as one chain in field order.
    template <typename T>
    ByteWriter& Put(T value)
    {
        char bytes[sizeof(T)];
        // Copies the value's memory as it stands, so the result is little-endian because the host
        // is; nothing is swapped here.
        std::memcpy(bytes, &value, sizeof(T));
        m_bytes.append(bytes, sizeof(T));
        return *this;
    }
    const std::string& Bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

// Encodes and decodes in one step and hands back the decoded copy for field checks. It uses
// EXPECT_TRUE because the ASSERT macros return without a value and cannot be used in a function
// that returns one; after a failed decode the caller still gets whatever is in back.
template <typename T>
T RoundTrip(const T& value)
{
    T back{};
    EXPECT_TRUE(DecodeRecord(DBAccessor::EncodeValue(value), back));
    return back;
}

} // namespace

// --- record layouts ----------------------------------------------------------

TEST(KeyFamilyRecords, FixedRecordsHaveTheirStoredSizes)
{
    struct Row {
        const char* name;
        size_t encoded;
        size_t expected;
    };
    // Default records give the fixed part of each layout. The sizes are sums of packed fields, not
    // sizeof: a skeleton vertex is 8 + 3 * 8 + 4 + 1 + 4 = 41 bytes, which an aligned struct could
    // not have.
    const Row rows[] = {
        {"counting point", EncodedSize(CountingPointRecord()), 20},
        {"roi meta", EncodedSize(RoiMetaRecord()), 28},
        {"distance anchor", EncodedSize(DistanceAnchorRecord()), 20},
        {"angle", EncodedSize(AngleRecord()), 40},
        {"arrow", EncodedSize(ArrowRecord()), 88},
        {"box", EncodedSize(BoxRecord()), 72},
        {"skeleton vertex", EncodedSize(SkeletonVertexRecord()), 41},
        {"skeleton edge", EncodedSize(SkeletonEdgeRecord()), 16},
        {"section mapping", EncodedSize(SectionMappingRecord()), 12},
        {"mesh size", EncodedSize(MeshSizeRecord()), 8},
        {"bounding box", EncodedSize(BoundingBoxRecord()), 24},
        // 8 int32 and 15 floats, then four empty counted lists.
        {"proofreading session", EncodedSize(ProofSessionRecord()), 92 + 4 * 4},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.encoded, row.expected) << row.name;
}

TEST(KeyFamilyRecords, CountingPointAndVertexBytesFollowTheFieldOrder)
{
    CountingPointRecord point{glm::vec3(1.5f, -2.0f, 3.25f), 6, 42};
    EXPECT_EQ(DBAccessor::EncodeValue(point),
              ByteWriter().Put(1.5f).Put(-2.0f).Put(3.25f).Put(int32_t(6)).Put(int32_t(42)).Bytes());

    // visited (one byte) comes before type.
    SkeletonVertexRecord vertex{int64_t(7), 1.0, 2.0, 3.0, 0.5f, uint8_t(1), int32_t(3)};
    // The int32 type starts at offset 37, directly after the visited byte. Copying an aligned
    // struct instead would put three padding bytes between the two and break this comparison.
    EXPECT_EQ(DBAccessor::EncodeValue(vertex), ByteWriter()
                                                   .Put(int64_t(7))
                                                   .Put(1.0)
                                                   .Put(2.0)
                                                   .Put(3.0)
                                                   .Put(0.5f)
                                                   .Put(uint8_t(1))
                                                   .Put(int32_t(3))
                                                   .Bytes());

    // The arrow is checked at chosen offsets rather than in full. Each probed value differs from
    // its neighbours, so a field that shifts by one slot is noticed.
    ArrowRecord arrow;
    arrow.a = glm::vec4(1, 2, 3, 1);
    arrow.thresholdAlong[1] = 9.0f;
    arrow.altColor = glm::ivec4(10, 20, 30, 40);
    arrow.id = 77;
    const std::string bytes = DBAccessor::EncodeValue(arrow);
    float threshold = 0;
    // Two vec4 take the first 32 bytes, and the extra 4 skip thresholdAlong[0] to reach element 1.
    std::memcpy(&threshold, bytes.data() + 32 + 4, 4);
    int32_t alt = 0, id = 0;
    // altColor starts at 40 + 16 = 56, and 12 more bytes lead to its fourth component, the 40 set
    // above.
    std::memcpy(&alt, bytes.data() + 40 + 16 + 12, 4);
    // The id fills the last four of the 88 bytes.
    std::memcpy(&id, bytes.data() + 84, 4);
    EXPECT_EQ(threshold, 9.0f);
    EXPECT_EQ(alt, 40);
    EXPECT_EQ(id, 77);
}

TEST(KeyFamilyRecords, SeriesAreStoredInAscendingFrameOrder)
{
    OnionSeriesRecord series;
    series.color[0] = 255;
    series.color[2] = 7;
    // Frames are inserted as 5, -1, 2 so that insertion order and ascending order differ. The
    // negative frame also shows that frame numbers are compared as signed values; as unsigned
    // ones, -1 would come last.
    series.positions[5] = glm::vec3(5, 5, 5);
    series.positions[-1] = glm::vec3(-1, 0, 0);
    series.positions[2] = glm::vec3(2, 0, 0);
    const std::string bytes = DBAccessor::EncodeValue(series);
    // Three int32 colour values, an int32 count, then 16 bytes per frame: a 4-byte frame number
    // and a 12-byte position. That makes 12 + 4 + 48 = 64. ASSERT stops the test here because the
    // copies below read at fixed offsets up to byte 52.
    ASSERT_EQ(bytes.size(), 12u + 4u + 3u * 16u);
    int32_t count = 0, firstFrame = 0, lastFrame = 0;
    std::memcpy(&count, bytes.data() + 12, 4);
    std::memcpy(&firstFrame, bytes.data() + 16, 4);
    // Skips the 16-byte head and two entries of 16 bytes, so it reads the third entry's frame
    // number at offset 48.
    std::memcpy(&lastFrame, bytes.data() + 16 + 32, 4);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(firstFrame, -1);
    EXPECT_EQ(lastFrame, 5);

    OnionSeriesRecord back = RoundTrip(series);
    EXPECT_EQ(back.color[0], 255);
    EXPECT_EQ(back.color[2], 7);
    EXPECT_EQ(back.positions, series.positions);

    TraceRecord trace{"axon", {{3u, glm::vec3(1, 2, 3)}, {1u, glm::vec3(4, 5, 6)}}};
    TraceRecord traceBack = RoundTrip(trace);
    EXPECT_EQ(traceBack.name, "axon");
    EXPECT_EQ(traceBack.positions, trace.positions);
    // A length and four characters for the name, an entry count, then two 16-byte entries: 44
    // bytes.
    EXPECT_EQ(DBAccessor::EncodeValue(trace).size(), 4u + 4u + 4u + 2u * 16u);
}

TEST(KeyFamilyRecords, VariableRecordsRoundTrip)
{
    ProofSessionRecord session;
    session.regionsProofed = 3;
    session.samplingError = 0.25f;
    session.secondCorner = glm::vec3(9, 8, 7);
    // Deliberately unsorted: the list must come back as 4, 1, 9, in its own order.
    session.proofedRegions = {4, 1, 9};
    session.regionOrigins = {glm::vec3(1, 1, 1)};
    session.regionTimes = {{1, 2.5f}, {4, 0.5f}};
    session.regionCounts = {{9, 12}};
    ProofSessionRecord sessionBack = RoundTrip(session);
    EXPECT_EQ(sessionBack.regionsProofed, 3);
    EXPECT_EQ(sessionBack.samplingError, 0.25f);
    EXPECT_EQ(sessionBack.secondCorner, glm::vec3(9, 8, 7));
    EXPECT_EQ(sessionBack.proofedRegions, session.proofedRegions);
    EXPECT_EQ(sessionBack.regionOrigins, session.regionOrigins);
    EXPECT_EQ(sessionBack.regionTimes, session.regionTimes);
    EXPECT_EQ(sessionBack.regionCounts, session.regionCounts);
    // Decoding into a record in use replaces its maps rather than merging.
    ProofSessionRecord reused;
    reused.regionTimes = {{7, 1.0f}};
    // Neither 2 nor 5 is a key in session.regionCounts, so a decoder that merged would leave them
    // behind and fail the comparison below.
    reused.regionCounts = {{2, 3}, {5, 6}};
    ASSERT_TRUE(DecodeRecord(DBAccessor::EncodeValue(session), reused));
    EXPECT_EQ(reused.regionTimes, session.regionTimes);
    EXPECT_EQ(reused.regionCounts, session.regionCounts);

    LabelInstanceRecord label{glm::vec3(1, 2, 3), "cell", 0.02f};
    LabelInstanceRecord labelBack = RoundTrip(label);
    EXPECT_EQ(labelBack.text, "cell");
    EXPECT_EQ(labelBack.scale, 0.02f);
    // The legacy label holds just a position and a counted text, 12 + 4 + 2 = 18 bytes, with no
    // room for the scale that LabelInstanceRecord carries.
    EXPECT_EQ(DBAccessor::EncodeValue(LegacyLabelInstanceRecord{glm::vec3(0), "ab"}).size(), 12u + 4u + 2u);

    MeshMaterialRecord material;
    material.dataType = 9;
    material.width = 2;
    material.texture.bytes = std::string("\x01\x02\x03", 3);
    material.points = {glm::vec3(1, 2, 3)};
    MeshMaterialRecord materialBack = RoundTrip(material);
    EXPECT_EQ(materialBack.dataType, 9);
    EXPECT_EQ(materialBack.width, 2);
    EXPECT_EQ(materialBack.texture, material.texture);
    EXPECT_EQ(materialBack.points, material.points);
    // 16 bytes of fixed fields, then the texture as a length and 3 bytes, then the points as a
    // count and one 12-byte position: 39 in total.
    EXPECT_EQ(DBAccessor::EncodeValue(material).size(), 16u + 4u + 3u + 4u + 12u);
}

TEST(KeyFamilyRecords, MultivariateDataStoresOnlyEachColumnsOwnValues)
{
    MultivariateDataRecord data;
    data.name = "cells";
    // The type list decides which value list of the column at the same index is written: 0 selects
    // floatValues, 1 intValues and 2 stringValues.
    data.types = {0, 1, 2};
    data.columns.resize(3);
    data.columns[0].name = "x";
    data.columns[0].floatValues = {1.5f, 2.5f};
    data.columns[0].intValues = {99}; // not the column's type: not stored
    data.columns[1].intValues = {7};
    data.columns[2].stringValues = {"a", "bc"};
    data.columns[2].categories = {{"a", 1}, {"bc", 1}};
    data.columns[2].max = 3.0f;

    const std::string bytes = DBAccessor::EncodeValue(data);
    // count, name, type list, then the three columns.
    const size_t header = 4 + (4 + 5) + (4 + 3 * 4);
    // Name "x" with its length, two counted floats, 8 bytes of fixed fields and an empty category
    // count: 5 + 12 + 8 + 4 = 29. Storing the stray 99 would make the total larger.
    const size_t floatColumn = (4 + 1) + (4 + 2 * 4) + 8 + 4;
    const size_t intColumn = 4 + (4 + 4) + 8 + 4;
    // Strings carry their own length, so "a" takes 5 bytes and "bc" takes 6. The last group is the
    // category count followed by each name with its int32: 4 + (5 + 4) + (6 + 4) = 23.
    const size_t stringColumn = 4 + (4 + 5 + 6) + 8 + (4 + 5 + 4 + 6 + 4);
    EXPECT_EQ(bytes.size(), header + floatColumn + intColumn + stringColumn);

    MultivariateDataRecord back;
    ASSERT_TRUE(DecodeRecord(bytes, back));
    EXPECT_EQ(back.name, "cells");
    EXPECT_EQ(back.types, data.types);
    ASSERT_EQ(back.columns.size(), 3u);
    EXPECT_EQ(back.columns[0].floatValues, data.columns[0].floatValues);
    // The 99 was never written, so the decoded column has no integers; saving and loading drops
    // values that do not match the column's type.
    EXPECT_TRUE(back.columns[0].intValues.empty());
    EXPECT_EQ(back.columns[1].intValues, data.columns[1].intValues);
    EXPECT_EQ(back.columns[2].stringValues, data.columns[2].stringValues);
    EXPECT_EQ(back.columns[2].categories, data.columns[2].categories);
    EXPECT_EQ(back.columns[2].max, 3.0f);
}

TEST(KeyFamilyRecords, MeshRecordKeepsItsArraysAndDefaultsToAbsent)
{
    // An index size of -1 marks a mesh record that has no data yet, which no result of
    // IndexSizeFor checked below can be mistaken for.
    EXPECT_EQ(MeshRecord().indexSize, -1);
    EXPECT_EQ(MeshRecord::IndexSizeFor(65534), 2);
    // The switch to four bytes comes at 65535 itself, although that number still fits in 16 bits.
    // Moving the limit by one would change the index width chosen for such meshes.
    EXPECT_EQ(MeshRecord::IndexSizeFor(65535), 4);

    std::vector<float> vertices(400);
    for (size_t i = 0; i < vertices.size(); ++i)
        vertices[i] = float(i % 13);
    std::vector<uint16_t> indices(300);
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = uint16_t(i % 100);

    MeshRecord mesh;
    ASSERT_TRUE(CompressMeshArray(vertices.data(), vertices.size() * 4, mesh.vertexData));
    // The uncompressed size is kept beside the block because DecompressMeshArray needs it as an
    // argument; here it is 400 * 4 = 1600.
    mesh.vertexBytes = int32_t(vertices.size() * 4);
    mesh.vertexStride = 4;
    ASSERT_TRUE(CompressMeshArray(indices.data(), indices.size() * 2, mesh.indexData));
    mesh.indexBytes = int32_t(indices.size() * 2);
    // 300 indices give a size of 2, which matches the uint16_t array compressed above.
    mesh.indexSize = MeshRecord::IndexSizeFor(indices.size());
    mesh.box = {glm::vec3(-1), glm::vec3(1)};

    MeshRecord back = RoundTrip(mesh);
    EXPECT_EQ(back.indexSize, 2);
    EXPECT_EQ(back.box.maxCorner, glm::vec3(1));
    std::string restored;
    ASSERT_TRUE(DecompressMeshArray(back.vertexData, back.vertexBytes, restored));
    ASSERT_EQ(restored.size(), vertices.size() * 4);
    EXPECT_EQ(std::memcmp(restored.data(), vertices.data(), restored.size()), 0);

    // A stored size that the block does not decode to is refused.
    LumivoxTest::LogCapture log;
    EXPECT_FALSE(DecompressMeshArray(back.vertexData, back.vertexBytes - 4, restored));
    EXPECT_FALSE(DecompressMeshArray(back.vertexData, -1, restored));
    EXPECT_FALSE(DecompressMeshArray(back.vertexData, 0x7FFFFFFF, restored)); // no allocation for it
    // restored held 1600 bytes from the successful call, so this shows that a refused block does
    // not leave earlier output in place.
    EXPECT_TRUE(restored.empty());
}

TEST(KeyFamilyRecords, TextureBlocksAreCompressedOnlyWhenThatPays)
{
    // One repeated byte compresses very well, which forces the compressed form of the block.
    const std::string flat(4096, '\x11');
    ByteBlock block;
    ASSERT_TRUE(PackTextureBlock(flat.data(), flat.size(), block));
    int32_t head[2];
    std::memcpy(head, block.bytes.data(), 8);
    // The block opens with two int32: the compressed size, or -1 when the pixels are stored raw,
    // and then the pixel size. A positive first number must equal the count of bytes that follow
    // the 8-byte head.
    EXPECT_GT(head[0], 0);
    EXPECT_EQ(head[1], 4096);
    EXPECT_EQ(block.bytes.size(), 8u + size_t(head[0]));
    std::string pixels;
    ASSERT_TRUE(UnpackTextureBlock(block, pixels));
    EXPECT_EQ(pixels, flat);

    // 64 bytes with hardly any repetition, for which compression gains nothing, so the raw form is
    // expected.
    std::string noisy(64, '\0');
    for (size_t i = 0; i < noisy.size(); ++i)
        noisy[i] = char((i * 97 + 13) ^ (i >> 1));
    // Packs into the block that still holds the flat texture; its old contents must be replaced,
    // not appended to.
    ASSERT_TRUE(PackTextureBlock(noisy.data(), noisy.size(), block));
    std::memcpy(head, block.bytes.data(), 8);
    EXPECT_EQ(head[0], -1);
    ASSERT_TRUE(UnpackTextureBlock(block, pixels));
    EXPECT_EQ(pixels, noisy);

    LumivoxTest::LogCapture log;
    ByteBlock corrupt = block;
    corrupt.bytes.pop_back(); // raw bytes fewer than the stated size
    EXPECT_FALSE(UnpackTextureBlock(corrupt, pixels));
    // Two bytes cannot hold the 8-byte head, so the block must be refused before either number is
    // read.
    EXPECT_FALSE(UnpackTextureBlock(ByteBlock{std::string("\x01\x00", 2)}, pixels));
}

TEST(KeyFamilyRecords, ShortOrOverclaimingValuesAreRefusedWithoutAllocating)
{
    DialogRecorder dialogs;
    LumivoxTest::LogCapture log;

    CountingPointRecord point;
    const std::string full = DBAccessor::EncodeValue(CountingPointRecord{glm::vec3(1), 2, 3});
    // One byte short of the 20 a counting point needs. The refusal must also raise an "IO Error"
    // dialog, and the same record must still decode properly from the full value afterwards.
    EXPECT_FALSE(DecodeRecord(full.substr(0, 19), point));
    EXPECT_GE(dialogs.CountContaining("IO Error"), 1);
    EXPECT_TRUE(DecodeRecord(full, point));
    EXPECT_EQ(point.uniqueId, 3);

    // An onion series claiming two billion frames in a few bytes.
    const std::string greedy =
        ByteWriter().Put(int32_t(1)).Put(int32_t(2)).Put(int32_t(3)).Put(int32_t(0x7FFFFFFF)).Put(1.0f).Bytes();
    OnionSeriesRecord series;
    // After the colour and the count, 4 bytes remain, not even one 16-byte entry. The count has to
    // be checked against the bytes left before anything is reserved for it.
    EXPECT_FALSE(DecodeRecord(greedy, series));
    EXPECT_TRUE(series.positions.empty());

    // A mesh record whose vertex block claims more bytes than are stored.
    const std::string mesh = ByteWriter().Put(int32_t(1 << 30)).Put(int32_t(0)).Bytes();
    MeshRecord meshBack;
    // The block length claims 1 GiB while 4 bytes follow it.
    EXPECT_FALSE(DecodeRecord(mesh, meshBack));
    EXPECT_TRUE(meshBack.vertexData.bytes.empty());

    // A data set whose column count disagrees with its type list.
    MultivariateDataRecord data;
    data.types = {1};
    data.columns.resize(1);
    std::string bytes = DBAccessor::EncodeValue(data);
    int32_t wrongCount = 5;
    // The column count is the first field of the encoding, so overwriting the first four bytes
    // turns 1 into 5 while the type list still has one entry.
    std::memcpy(bytes.data(), &wrongCount, 4);
    MultivariateDataRecord dataBack;
    EXPECT_FALSE(DecodeRecord(bytes, dataBack));
    EXPECT_TRUE(dataBack.columns.empty());
}

// --- keys --------------------------------------------------------------------

TEST(KeyFamilyKeys, KeysAreFormedAsStored)
{
    struct Row {
        std::string key;
        const char* expected;
    };
    // The unusual spellings are the keys as stored and must match to the character. The
    // per-channel keys drop as many leading characters as the channel number: colorSwitch:: for 0,
    // lorSwitch:: for 2, laybackHz for 1. The gray level key counts channels from one instead,
    // labels:: is followed by a space, and a negative second vertex gives the double dash in
    // edge::5--6.
    const Row rows[] = {
        {CountingPointKey(12), "countingPoints::12"},
        {CountingPointKey(-1), "countingPoints::-1"},
        {DistanceAnchorKey(3, 2), "distanceMeasurements::3::2"},
        {MeasurementLabelPosKey(4), "measurementsLabelPos::4"},
        {AngleMeasurementKey(5), "angleMeasurements::5"},
        {ArrowDecorationKey(6), "arrowDecorations::6"},
        {BoxDecorationKey(7), "boxDecorations::7"},
        {RoiMetaKey(1), "roiMeta::1"},
        {RoiMinKey(1), "roiMin::1"},
        {RoiMaxKey(1), "roiMax::1"},
        {RoiMaskKey(2), "roiMask::2"},
        {OnionSeriesKey(0), "multiTracking::0"},
        {SkeletonVertexKey(12345678901234LL), "swcVertices::12345678901234"},
        {SkeletonEdgeKey(5, -6), "edge::5--6"},
        {SectionMappingKey(9, 2), "sectionMapping::9-2"},
        {TraceKey("t1"), "tracking::t1"},
        {LabelKey("cell"), "labels:: cell"},
        {MeshKey(Keys::kMeshBoundingBoxes, "brain"), "meshBoundingBoxes::brain"},
        {TagOpacityKey("tag"), "tagOpacities::tag"},
        {MultivariateDataKey("table"), "multivariateData::table"},
        {EstimatedGrayLevelKey(0), "estimatedGrayLevelCh1"},
        {RenderSettingKey("mip", "u_contrast"), "renders::mip::u_contrast"},
        {RenderEnabledOptionsKey("mip"), "renders::mip::enabledOptions"},
        {ColorSwitchKey(0), "colorSwitch::"},
        {ColorSwitchKey(2), "lorSwitch::"},
        {PlaybackHzKey(1), "laybackHz"},
        {LegacyColorMatrixKey(2), "lorMatrix"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.key, row.expected);
}

// The name comes from the last colon onwards, so a name that itself contains colons is shortened:
// left::cortex gives cortex, and a: gives an empty string. A key without a colon is returned
// whole.
TEST(KeyFamilyKeys, NameIsTheTextAfterTheLastColon)
{
    EXPECT_EQ(NameFromKey("default::meshMeta::brain"), "brain");
    EXPECT_EQ(NameFromKey("default::meshMeta::left::cortex"), "cortex");
    EXPECT_EQ(NameFromKey("default::meshMeta::a:"), "");
    EXPECT_EQ(NameFromKey("plain"), "plain");
}

// --- migrations ----------------------------------------------------------------

class LegacyMigrationTest : public LumivoxTest::ProjectDatabaseTest {
protected:
    void SetUp() override
    {
        // The override replaces the base SetUp, so it has to be called explicitly, and before m_db
        // is written to.
        ProjectDatabaseTest::SetUp();
        // Legacy positions are divided by this size to get voxel units. z differs from x and y so
        // that a mixed-up axis shows: (2, 4, 8) becomes (1, 2, 2).
        m_db.PutVec3(Keys::kVoxelSize, glm::vec3(2.0f, 2.0f, 4.0f));
    }
    // Stores a record under the current experiment, so "points::a" becomes "default::points::a"
    // until another experiment is selected. A failed ASSERT leaves just this helper, and the
    // calling test carries on.
    template <typename T>
    void PutInExperiment(const std::string& recordKey, const T& value)
    {
        std::string key;
        ASSERT_TRUE(m_db.ExperimentKey(recordKey, key));
        m_db.PutRecord(key, value);
    }
    // A missing key yields a default record, which could pass for a stored one; the HasKey check
    // is what tells the two apart.
    template <typename T>
    T GetInExperiment(const std::string& recordKey)
    {
        std::string key;
        EXPECT_TRUE(m_db.ExperimentKey(recordKey, key));
        EXPECT_TRUE(HasKey(m_db, key)) << key;
        return m_db.GetRecord(key, T());
    }
};

TEST_F(LegacyMigrationTest, CountingPointsMoveToVoxelUnitsWithoutOverwriting)
{
    PutInExperiment("points::a", CountingPointRecord{glm::vec3(2, 4, 8), 1, 3});
    PutInExperiment("points::b", CountingPointRecord{glm::vec3(4, 4, 4), 2, 5});
    // A current point already holds id 5.
    PutInExperiment(CountingPointKey(5), CountingPointRecord{glm::vec3(9), 0, 5});
    // The counter holds the next id to hand out, which the point that collides on id 5 will need.
    m_db.PutInt(Keys::kCountUniqueId, 6);

    // Point a keeps its id 3. Point b finds 5 taken, so it gets 6 from the counter, which then
    // moves to 7. The number in the record has to change along with the one in the key.
    EXPECT_EQ(MigrateLegacyCountingPoints(m_db), 2);
    EXPECT_TRUE(KeysUnder(m_db, "default::points::").empty());

    auto moved = GetInExperiment<CountingPointRecord>(CountingPointKey(3));
    EXPECT_EQ(moved.position, glm::vec3(1, 2, 2));
    EXPECT_EQ(moved.color, 1);
    // The point that already had id 5 is untouched: it is neither overwritten nor divided by the
    // voxel size.
    EXPECT_EQ(GetInExperiment<CountingPointRecord>(CountingPointKey(5)).position, glm::vec3(9));
    auto renumbered = GetInExperiment<CountingPointRecord>(CountingPointKey(6));
    EXPECT_EQ(renumbered.position, glm::vec3(2, 2, 1));
    EXPECT_EQ(renumbered.uniqueId, 6);
    EXPECT_EQ(m_db.GetInt(Keys::kCountUniqueId, 0), 7);

    EXPECT_EQ(MigrateLegacyCountingPoints(m_db), 0); // once only
}

TEST_F(LegacyMigrationTest, MeasurementsKeepTheirNumbersAndRaiseTheCounts)
{
    PutInExperiment("measurements::3::2", DistanceAnchorRecord{glm::vec3(2, 4, 8), 1.0f, 5.0f});
    PutInExperiment("angles::4", AngleRecord{glm::vec3(2), glm::vec3(4), glm::vec3(8), 90.0f});
    PutInExperiment("measurementsLabelPos::3", glm::vec3(1));
    m_db.PutInt(Keys::kNumberOfMeasurements, 1);

    // Counts the anchor and the angle. The label position already has its current key, so it is
    // not counted and stays where it is.
    EXPECT_EQ(MigrateLegacyMeasurements(m_db), 2);
    auto anchor = GetInExperiment<DistanceAnchorRecord>("distanceMeasurements::3::2");
    EXPECT_EQ(anchor.position, glm::vec3(1, 2, 2));
    // Just the position is converted; the stored length keeps its value.
    EXPECT_EQ(anchor.totalLength, 5.0f);
    auto angle = GetInExperiment<AngleRecord>("angleMeasurements::4");
    EXPECT_EQ(angle.ref2, glm::vec3(4, 4, 2));
    EXPECT_EQ(angle.angle, 90.0f);
    EXPECT_TRUE(KeysUnder(m_db, "default::measurements::").empty());
    EXPECT_TRUE(KeysUnder(m_db, "default::angles::").empty());
    EXPECT_TRUE(HasKey(m_db, "default::measurementsLabelPos::3"));
    // The counts rise to the highest number in use, not by the number of records moved:
    // measurement 3 lifts 1 to 3, and angle 4 lifts an unset count to 4.
    EXPECT_EQ(m_db.GetInt(Keys::kNumberOfMeasurements, 0), 3);
    EXPECT_EQ(m_db.GetInt(Keys::kNumberOfAngles, 0), 4);
}

TEST_F(LegacyMigrationTest, DecorationsSeriesTracesAndVerticesMove)
{
    ArrowRecord arrow;
    arrow.a = glm::vec4(2, 2, 4, 7);
    arrow.b = glm::vec4(4, 4, 8, 7);
    arrow.id = 12;
    PutInExperiment("arrows::x", arrow);
    BoxRecord box;
    box.maxCorner = glm::vec4(2, 2, 4, 0);
    box.id = 3;
    PutInExperiment("boxes::y", box);
    // The new keys come from the ids inside the records, 12 and 3, while the legacy suffixes x and
    // y are dropped. Division applies to x, y and z; the fourth component is set to 1, whether it
    // was 7 or 0.
    EXPECT_EQ(MigrateLegacyDecorations(m_db), 2);
    auto movedArrow = GetInExperiment<ArrowRecord>(ArrowDecorationKey(12));
    EXPECT_EQ(movedArrow.a, glm::vec4(1, 1, 1, 1));
    EXPECT_EQ(movedArrow.b, glm::vec4(2, 2, 2, 1));
    EXPECT_EQ(GetInExperiment<BoxRecord>(BoxDecorationKey(3)).maxCorner, glm::vec4(1, 1, 1, 1));

    OnionSeriesRecord series;
    series.positions[1] = glm::vec3(2, 2, 4);
    PutInExperiment("onion_series::old::7", series);
    // The new key keeps the last part of the old one, so old::7 becomes 7.
    EXPECT_EQ(MigrateLegacyOnionSeries(m_db), 1);
    EXPECT_EQ(GetInExperiment<OnionSeriesRecord>("multiTracking::7").positions.at(1), glm::vec3(1));

    PutInExperiment("traces::anything", TraceRecord{"t3", {{0u, glm::vec3(2, 2, 4)}}});
    // The key is built from the name in the record, t3, and not from the legacy suffix.
    EXPECT_EQ(MigrateLegacyTraces(m_db), 1);
    EXPECT_EQ(GetInExperiment<TraceRecord>("tracking::t3").positions.at(0), glm::vec3(1));

    // A radius has no axis, so it is divided by the mean voxel size: (2 + 2 + 4) / 3 = 8/3, which
    // brings this one to 1. The coordinates use their own axes, giving 10 / 2 = 5 for x and 10 / 4
    // = 2.5 for z.
    PutInExperiment("vertex::9", SkeletonVertexRecord{9, 10.0, 10.0, 10.0, 8.0f / 3.0f, 1, 2});
    EXPECT_EQ(MigrateLegacySkeletonVertices(m_db), 1);
    auto vertex = GetInExperiment<SkeletonVertexRecord>(SkeletonVertexKey(9));
    EXPECT_DOUBLE_EQ(vertex.x, 5.0);
    EXPECT_DOUBLE_EQ(vertex.z, 2.5);
    EXPECT_NEAR(vertex.radius, 1.0f, 1e-6f);
    EXPECT_EQ(vertex.type, 2);

    for (const char* legacy : {"default::arrows::", "default::boxes::", "default::onion_series::",
                               "default::traces::", "default::vertex::"})
        EXPECT_TRUE(KeysUnder(m_db, legacy).empty()) << legacy;
}

TEST_F(LegacyMigrationTest, MigrationStaysInTheCurrentExperiment)
{
    ASSERT_TRUE(m_db.CreateDirectory("B"));
    // Written while "default" is still current, so the switch to B leaves it outside the
    // migration's reach.
    PutInExperiment("points::a", CountingPointRecord{glm::vec3(2), 0, 1});
    ASSERT_TRUE(m_db.SetCurrentExperiment("B"));
    EXPECT_EQ(MigrateLegacyCountingPoints(m_db), 0);
    EXPECT_TRUE(HasKey(m_db, "default::points::a"));
}

TEST_F(LegacyMigrationTest, LabelInstancesAndColourMatrices)
{
    PutInExperiment("labelInstances::cell1_2_3", LegacyLabelInstanceRecord{glm::vec3(1, 2, 3), "cell"});
    PutInExperiment("labelInstances::gone", LegacyLabelInstanceRecord{glm::vec3(0), "unknown"});
    // The first callback decides by text whether a label is still known, and the second forms the
    // end of the new key. The record for "unknown" is not moved or counted, yet it is removed with
    // the rest, as the empty legacy prefix below shows.
    int moved = MigrateLegacyLabelInstances(
        m_db, 0.0005f, [](const std::string& text) { return text == "cell"; },
        [](const LabelInstanceRecord& r) { return r.text + "_scale:0.000500"; });
    EXPECT_EQ(moved, 1);
    auto scaled = GetInExperiment<LabelInstanceRecord>("labelInstancesScaled::cell_scale:0.000500");
    EXPECT_EQ(scaled.position, glm::vec3(1, 2, 3)); // labels keep their stored position
    EXPECT_EQ(scaled.scale, 0.0005f);
    EXPECT_TRUE(KeysUnder(m_db, "default::labelInstances::").empty());

    std::string key;
    // The legacy key for channel 1, short of one leading character like the other per-channel
    // keys. Its list moves unchanged to the matching olorSwitch:: key, and a second run finds
    // nothing left to move.
    ASSERT_TRUE(m_db.ExperimentKey("olorMatrix", key));
    m_db.WriteIntListToProject(key, {1, 2, 3, 4});
    EXPECT_EQ(MigrateLegacyColorMatrix(m_db, 1), 1);
    EXPECT_FALSE(HasKey(m_db, key));
    EXPECT_EQ(m_db.GetIntVector("default::olorSwitch::"), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(MigrateLegacyColorMatrix(m_db, 1), 0);
}

TEST_F(LegacyMigrationTest, UnusableVoxelSizeDoesNotProduceInfinities)
{
    LumivoxTest::LogCapture log;
    // Replaces the fixture's voxel size with one whose x cannot be divided by.
    m_db.PutVec3(Keys::kVoxelSize, glm::vec3(0.0f, 2.0f, 2.0f));
    PutInExperiment("points::a", CountingPointRecord{glm::vec3(3, 4, 4), 0, 0});
    EXPECT_EQ(MigrateLegacyCountingPoints(m_db), 1);
    // The zero axis leaves x at 3, while y and z are still divided: 4 / 2 = 2. One bad axis
    // therefore does not stop the migration, but it is reported in the log.
    EXPECT_EQ(GetInExperiment<CountingPointRecord>(CountingPointKey(0)).position, glm::vec3(3, 2, 2));
    EXPECT_TRUE(log.Contains("unusable"));
}
