/*
 * GoogleTest cases that pin down how Raster lays out, shares, budgets, mirrors, clears, exports,
 * imports and maps its voxel bytes. A typical case builds a raster, fills it through the helpers
 * of RasterTestSupport, runs one operation and compares raw bytes, lengths or addresses. The
 * expected numbers rest on one layout rule: a row is padded to a multiple of 4 bytes, and the data
 * length is that stride times height times depth. Cases share no rasters or files, but
 * AssertionRecorder installs a global message box handler and resets it when destroyed, so two of
 * them must not overlap in one test. Scratch directories and reservers are declared ahead of the
 * rasters using them, because locals are destroyed in reverse order.
 */
#include "foundation/MemoryReserver.h"
#include "foundation/Raster.h"
#include "foundation/SizeArithmetic.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "RasterTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using RasterTestSupport::AllBytes;
using RasterTestSupport::AssertionRecorder;
using RasterTestSupport::FillPattern;
using RasterTestSupport::Get;
using RasterTestSupport::Set;

namespace {

// Binary mode keeps newline bytes untranslated, and truncation lets one path be reused for shorter
// contents. The stream closes on return, so the bytes can be read back right after the call.
void WriteFile(const std::filesystem::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Overwrites sizeof(T) bytes in place, in the host's byte order. The string does not grow, so
// offset + sizeof(T) must stay within its size.
template <typename T>
void PutLE(std::string& bytes, size_t offset, T value)
{
    std::memcpy(&bytes[offset], &value, sizeof value);
}

// Expected properties of one data type. The voxel size is the channel count times the component
// size, for example 3 x 2 = 6 bytes for RGB16.
struct TypeRow {
    Raster::DataType type;
    uint32_t bytesPerVoxel;
    uint32_t channels;
    Raster::ComponentKind kind;
};

// The order matters: a row's index must equal the numeric value of its type, here 0 to 19. A new
// type goes at the end, since moving a row would renumber types already stored in files.
constexpr TypeRow kTypes[] = {
    {Raster::R8, 1, 1, Raster::KIND_UINT8},      {Raster::R16, 2, 1, Raster::KIND_UINT16},
    {Raster::R32, 4, 1, Raster::KIND_UINT32},    {Raster::RG8, 2, 2, Raster::KIND_UINT8},
    {Raster::RG16, 4, 2, Raster::KIND_UINT16},   {Raster::RG32, 8, 2, Raster::KIND_UINT32},
    {Raster::RGB8, 3, 3, Raster::KIND_UINT8},    {Raster::RGB16, 6, 3, Raster::KIND_UINT16},
    {Raster::RGB32, 12, 3, Raster::KIND_UINT32}, {Raster::RGBA8, 4, 4, Raster::KIND_UINT8},
    {Raster::RGBA16, 8, 4, Raster::KIND_UINT16}, {Raster::RGBA32, 16, 4, Raster::KIND_UINT32},
    {Raster::RF, 4, 1, Raster::KIND_FLOAT},      {Raster::RGF, 8, 2, Raster::KIND_FLOAT},
    {Raster::RGBF, 12, 3, Raster::KIND_FLOAT},   {Raster::RGBAF, 16, 4, Raster::KIND_FLOAT},
    {Raster::RHF, 2, 1, Raster::KIND_HALF},      {Raster::RGHF, 4, 2, Raster::KIND_HALF},
    {Raster::RGBHF, 6, 3, Raster::KIND_HALF},    {Raster::RGBAHF, 8, 4, Raster::KIND_HALF},
};

} // namespace

// ---- Types and layout --------------------------------------------------------

TEST(RasterTypes, TableOfTypesKindsAndChannels)
{
    int value = 0;
    for (const TypeRow& row : kTypes) {
        SCOPED_TRACE(row.type);
        EXPECT_EQ(static_cast<int>(row.type), value++); // the numbers are stored in files
        EXPECT_EQ(Raster::GetBytesPerVoxel(row.type), row.bytesPerVoxel);
        EXPECT_EQ(Raster::GetChannelCount(row.type), row.channels);
        EXPECT_EQ(Raster::GetComponentKind(row.type), row.kind);
        // The reverse lookup must lead back to the same type, so no two types may share both kind
        // and channel count.
        EXPECT_EQ(Raster::GetDataType(row.kind, row.channels), row.type);
    }
    // One below the first type, the first number past the last row, and one far outside. A new
    // type numbered 20 means this list has to change too.
    for (int unknown : {-1, 20, 1000}) {
        EXPECT_EQ(Raster::GetBytesPerVoxel(static_cast<Raster::DataType>(unknown)), 0u);
        EXPECT_EQ(Raster::GetComponentKind(static_cast<Raster::DataType>(unknown)), Raster::KIND_INVALID);
    }
    // Channel counts run from 1 to 4, so 5 and 0 probe both ends, and an invalid kind is refused
    // even with a legal count.
    EXPECT_EQ(Raster::GetDataType(Raster::KIND_UINT8, 5), Raster::INVALID_TYPE);
    EXPECT_EQ(Raster::GetDataType(Raster::KIND_FLOAT, 0), Raster::INVALID_TYPE);
    EXPECT_EQ(Raster::GetDataType(Raster::KIND_INVALID, 1), Raster::INVALID_TYPE);
}

TEST(RasterLayout, RowsArePaddedToFourBytes)
{
    // line is the row size in bytes without padding, and stride is the same size rounded up to a
    // multiple of 4.
    struct Case {
        Raster::DataType type;
        int width;
        uint64_t line, stride;
    };
    // RGB8 at width 5 gives 5 x 3 = 15 bytes and a stride of 16, while R32 at width 3 gives 12,
    // which is already a multiple of 4 and stays 12.
    const Case cases[] = {
        {Raster::R8, 1, 1, 4},     {Raster::RGB8, 5, 15, 16}, {Raster::R16, 3, 6, 8},   {Raster::RGB16, 5, 30, 32},
        {Raster::RGBA8, 3, 12, 12}, {Raster::R32, 3, 12, 12},  {Raster::RF, 1, 4, 4},    {Raster::RGBF, 7, 84, 84},
        {Raster::RGBHF, 1, 6, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " width " + std::to_string(c.width));
        Raster r = Raster::ConstructEmpty(c.type, glm::ivec3(c.width, 3, 2));
        EXPECT_EQ(r.GetScanLineSize(), c.line);
        EXPECT_EQ(r.GetScanLineSizeAligned(), c.stride);
        // Height 3 and depth 2 make six rows, and the last row carries its padding too.
        EXPECT_EQ(r.GetDataSize(), c.stride * 3 * 2);
        EXPECT_TRUE(r.Valid());
        // Row (y, z) starts at (z * height + y) strides, or row sizes unpadded.
        EXPECT_EQ(r.GetScanLinePtr(2, 1) - r.GetData(), static_cast<ptrdiff_t>(c.stride * 5));
        // The unpadded form gives the offset in a tightly packed copy. For RGB8 at width 5, row
        // (2, 1) is at 5 x 15 = 75 instead of 5 x 16 = 80, so it must not be used to address the
        // padded buffer.
        EXPECT_EQ(r.GetScanLinePtr(2, 1, false) - r.GetData(), static_cast<ptrdiff_t>(c.line * 5));
    }
}

TEST(RasterLayout, ValidMeansTheLengthMatchesTypeAndSize)
{
    Raster r = Raster::ConstructEmpty(Raster::R16, glm::ivec3(3, 2, 2));
    // Rows of 3 x 2 = 6 bytes are padded to 8, and 8 x 2 x 2 = 32.
    EXPECT_EQ(r.GetDataSize(), 32u);
    EXPECT_TRUE(r.Valid());
    // size() counts 16 bytes on top of the data, which is why the empty raster below reports 16
    // and not 0.
    EXPECT_EQ(r.size(), 48u);
    std::vector<uint8_t> zeros(32, 0);
    EXPECT_EQ(AllBytes(r), zeros); // padding included
    // Changing the type leaves the buffer alone. As R8 the same box needs 4 x 2 x 2 = 16 bytes,
    // which no longer matches the 32 held.
    r.SetDataType(Raster::R8);
    EXPECT_EQ(r.GetDataSize(), 32u);
    EXPECT_FALSE(r.Valid());

    Raster empty;
    EXPECT_EQ(empty.GetDataSize(), 0u);
    EXPECT_EQ(empty.size(), 16u);
    EXPECT_FALSE(empty.Valid());
    EXPECT_EQ(empty.GetData(), nullptr);
    EXPECT_EQ(empty.GetSize(), glm::ivec3(0));
    // The default type is a real one, so an empty raster has to be recognised by Valid() or its
    // size and not by its type.
    EXPECT_EQ(empty.GetDataType(), Raster::R8);
    EXPECT_FALSE(empty.IsFileMapped());

    // A box with no voxels has no bytes and is not valid either.
    EXPECT_FALSE(Raster::ConstructEmpty(Raster::R8, glm::ivec3(4, 0, 1)).Valid());
}

TEST(RasterLayout, NegativeSizeAssertsAndGivesAnInvalidRaster)
{
    AssertionRecorder asserts;
    Raster r = Raster::ConstructEmpty(Raster::R8, glm::ivec3(4, -1, 1));
    EXPECT_FALSE(r.Valid());
    EXPECT_EQ(r.GetData(), nullptr);
    // A negative size is treated as a caller error and raises exactly one assertion; the result is
    // an empty raster, not an exception.
    EXPECT_EQ(asserts.Count(), 1u);
}

TEST(RasterLayout, LengthsBeyond64BitsSaturateAndAreRefused)
{
    // 2^20 x 18867 x 1864863099 bytes is 2^65 + 2^20: a wrapped product
    // would be 1 MiB.
    const glm::ivec3 wrapping(1 << 20, 18867, 1864863099);
    // Overflow is reported as the marker value kSizeOverflow, which callers must test for before
    // using the result as a length.
    EXPECT_EQ(Raster::GetAlignedDataSize(Raster::R8, wrapping), SB::kSizeOverflow);
    const glm::ivec3 largest(INT32_MAX);
    EXPECT_EQ(Raster::GetAlignedDataSize(Raster::RGBAF, largest), SB::kSizeOverflow);
    // Rows of 2^31 padded bytes: four slices of 2^31 - 1 rows fit, five do not.
    EXPECT_EQ(Raster::GetAlignedDataSize(Raster::R8, glm::ivec3(INT32_MAX, INT32_MAX, 4)),
              (uint64_t(1) << 33) * uint64_t(INT32_MAX));
    // Five slices would take 5 x 2^31 x (2^31 - 1) bytes, about 1.25 x 2^64, while four stay 2^33
    // bytes below 2^64.
    EXPECT_EQ(Raster::GetAlignedDataSize(Raster::R8, glm::ivec3(INT32_MAX, INT32_MAX, 5)), SB::kSizeOverflow);

    LumivoxTest::LogCapture log;
    Raster empty = Raster::ConstructEmpty(Raster::R8, wrapping);
    EXPECT_FALSE(empty.Valid());
    EXPECT_EQ(empty.GetData(), nullptr);
    EXPECT_TRUE(log.Contains("1048576 x 18867 x 1864863099 voxels of type 0 take more than 2^64 bytes")) << log.Text();

    // Created after the ConstructEmpty call above, so the single assertion counted belongs to
    // ConstructFromData.
    AssertionRecorder asserts;
    // The buffer has exactly the wrapped length of 1 MiB, so a wrapping size calculation would
    // find it large enough. The array deleter is needed because the default deleter of
    // shared_ptr<uint8_t> would call plain delete.
    std::shared_ptr<uint8_t> bytes(new uint8_t[1 << 20], std::default_delete<uint8_t[]>());
    EXPECT_FALSE(Raster::ConstructFromData(Raster::R8, wrapping, bytes).Valid());
    EXPECT_EQ(asserts.Count(), 1u);
}

TEST(RasterLayout, OctantMasks)
{
    // Bit 0 of the index selects x, bit 1 selects y and bit 2 selects z: index 5 is binary 101 and
    // gives (1, 0, 1).
    const glm::ivec3 expected[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0},
                                   {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(Raster::GetMask(i), expected[i]) << i;
    // An index outside 0 to 7 yields -1000 in each component, which cannot be confused with a mask
    // of zeros and ones.
    EXPECT_EQ(Raster::GetMask(8), glm::ivec3(-1000));
    EXPECT_EQ(Raster::GetMask(-1), glm::ivec3(-1000));
}

// ---- Value semantics -----------------------------------------------------------

TEST(RasterValue, CopiesShareBytesAndMovesTakeThem)
{
    Raster a = Raster::ConstructEmpty(Raster::RG8, glm::ivec3(3, 2, 1));
    Raster b = a;
    EXPECT_EQ(a.GetData(), b.GetData());
    // Copying a Raster does not detach it, so a write through one copy is seen by the others. Code
    // that needs separate bytes has to build a new raster.
    Set<uint8_t>(b, 1, 1, 0, 77);
    EXPECT_EQ(Get<uint8_t>(a, 1, 1, 0), 77);

    // The address is kept so the checks can tell a handed-over buffer from one that was copied.
    const uint8_t* bytes = a.GetData();
    Raster c = std::move(a);
    EXPECT_EQ(c.GetData(), bytes);
    EXPECT_TRUE(c.Valid());
    // The source keeps size and type but owns nothing, and says so.
    EXPECT_EQ(a.GetData(), nullptr);
    EXPECT_EQ(a.GetDataSize(), 0u);
    EXPECT_FALSE(a.Valid());
    EXPECT_EQ(a.GetSize(), glm::ivec3(3, 2, 1));
    EXPECT_EQ(a.GetDataType(), Raster::RG8);

    // Move assignment must follow the same rule as move construction, including the zero length
    // left in the source.
    Raster d;
    d = std::move(c);
    EXPECT_EQ(d.GetData(), bytes);
    EXPECT_EQ(c.GetDataSize(), 0u);
}

TEST(RasterValue, ConstructEmptyFromAnotherGetsItsOwnZeroedBuffer)
{
    MemoryReserver reserver;
    reserver.SetLimit(1 << 20);
    Raster source = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(5, 2, 2));
    // The pattern makes the source non-zero, so bytes copied by mistake would show up in the zero
    // check below.
    FillPattern(source);
    ASSERT_TRUE(source.AssignMemoryReservation(reserver.MakeReservation(source.GetDataSize())));

    Raster copy = Raster::ConstructEmpty(source);
    EXPECT_NE(copy.GetData(), source.GetData());
    EXPECT_EQ(copy.GetDataType(), Raster::RGB8);
    EXPECT_EQ(copy.GetSize(), source.GetSize());
    EXPECT_EQ(copy.GetDataSize(), source.GetDataSize());
    EXPECT_EQ(AllBytes(copy), std::vector<uint8_t>(copy.GetDataSize(), 0));
    // The reservation is shared, not split: the budget still counts it once.
    EXPECT_EQ(reserver.GetUsed(), source.GetDataSize());
    // Used stays at 64 bytes here because the copy still holds the shared reservation; it falls to
    // 0 when the copy goes as well.
    source = Raster();
    EXPECT_EQ(reserver.GetUsed(), copy.GetDataSize());
    copy = Raster();
    EXPECT_EQ(reserver.GetUsed(), 0u);
}

TEST(RasterValue, AdoptedBytesGoThroughTheCallersDeleter)
{
    int deleted = 0;
    uint8_t* bytes = new uint8_t[16]();
    {
        // The counter shows that the caller's deleter runs, and that it runs once rather than once
        // per raster.
        std::shared_ptr<uint8_t> data(bytes, [&deleted](uint8_t* p) {
            ++deleted;
            delete[] p;
        });
        Raster r = Raster::ConstructFromData(Raster::R16, glm::ivec3(2, 2, 2), data);
        EXPECT_EQ(r.GetData(), bytes);
        EXPECT_EQ(r.GetDataSize(), 16u);
        EXPECT_TRUE(r.Valid());
        Raster copy = r;
        // Drops two of the three owners. The bytes must survive until copy leaves the scope, and a
        // count of 1 here would mean the raster had not taken a share.
        data.reset();
        r = Raster();
        EXPECT_EQ(deleted, 0);
    }
    EXPECT_EQ(deleted, 1);
}

// ---- Memory budget -------------------------------------------------------------

TEST(RasterBudget, AssignTakesExactlyTheRastersBytes)
{
    MemoryReserver reserver;
    reserver.SetLimit(100000);
    // Deliberately larger than the raster, so that the split can be seen: 600 bytes move to the
    // raster and 400 stay with the caller, while the total used remains 1000.
    MemoryReservation caller = reserver.MakeReservation(1000);
    ASSERT_TRUE(caller.IsValid());

    Raster r = Raster::ConstructEmpty(Raster::R8, glm::ivec3(20, 30, 1)); // 600 bytes
    ASSERT_EQ(r.GetDataSize(), 600u);
    EXPECT_TRUE(r.AssignMemoryReservation(caller));
    EXPECT_EQ(caller.GetSize(), 400u);
    EXPECT_EQ(r.GetMemoryReservation().GetSize(), 600u);
    EXPECT_EQ(reserver.GetUsed(), 1000u);

    // Copies share the reservation: the bytes go when the last copy goes.
    Raster copy = r;
    r = Raster();
    EXPECT_EQ(reserver.GetUsed(), 1000u);
    copy = Raster();
    // The raster's 600 bytes are back in the budget, and what remains is the caller's own 400.
    EXPECT_EQ(reserver.GetUsed(), 400u);
}

TEST(RasterBudget, ReassigningDropsTheEarlierReservation)
{
    MemoryReserver reserver;
    reserver.SetLimit(100000);
    Raster r = Raster::ConstructEmpty(Raster::R8, glm::ivec3(4, 4, 1));
    ASSERT_TRUE(r.AssignMemoryReservation(reserver.MakeReservation(16)));
    // For a moment both reservations exist, 32 bytes in all. The first must be released on
    // assignment, or the total below would stay at 32.
    ASSERT_TRUE(r.AssignMemoryReservation(reserver.MakeReservation(16)));
    EXPECT_EQ(reserver.GetUsed(), 16u);
}

TEST(RasterBudget, RefusedReservationsLeaveTheRasterAsItWas)
{
    LumivoxTest::LogCapture log;
    AssertionRecorder asserts;
    MemoryReserver reserver;
    reserver.SetLimit(100);
    Raster r = Raster::ConstructEmpty(Raster::R8, glm::ivec3(8, 8, 1)); // 64 bytes
    ASSERT_TRUE(r.AssignMemoryReservation(reserver.MakeReservation(64)));

    // Kept in a variable so its validity can be checked first, which shows that the refusal comes
    // from an invalid reservation and not from one that is too small.
    MemoryReservation failed = reserver.MakeReservation(1000); // can never fit
    ASSERT_FALSE(failed.IsValid());
    EXPECT_FALSE(r.AssignMemoryReservation(failed));
    EXPECT_FALSE(r.AssignMemoryReservation(MemoryReservation()));
    // This reservation fits the budget, 64 + 10 against a limit of 100, but covers less than the
    // raster's 64 bytes. A refusal must leave the earlier reservation in place.
    EXPECT_FALSE(r.AssignMemoryReservation(reserver.MakeReservation(10))); // too small
    EXPECT_EQ(r.GetMemoryReservation().GetSize(), 64u);
    EXPECT_TRUE(log.Contains("cannot hold 64 bytes"));

    // A raster without bytes needs no budget.
    EXPECT_TRUE(Raster().AssignMemoryReservation(MemoryReservation()));
}

// ---- MirrorY and Clear ---------------------------------------------------------

TEST(RasterMirror, RowsAreReversedPerSlice)
{
    Raster r = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(5, 3, 2));
    FillPattern(r);
    Raster m = r.MirrorY();
    ASSERT_TRUE(m.Valid());
    // The comparison spans 16 bytes, the full stride of a 5 x 3 = 15 byte row, so the padding byte
    // moves with its row. With height 3, row y comes from row 2 - y of the same slice.
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 3; ++y)
            EXPECT_EQ(0, std::memcmp(m.GetScanLinePtr(y, z), r.GetScanLinePtr(2 - y, z), 16)) << y << " " << z;
    EXPECT_EQ(AllBytes(m.MirrorY()), AllBytes(r));

    // With a height of 1 there is no other row to swap with, and the two slices must not trade
    // places.
    Raster flat = Raster::ConstructEmpty(Raster::R16, glm::ivec3(3, 1, 2));
    FillPattern(flat);
    EXPECT_EQ(AllBytes(flat.MirrorY()), AllBytes(flat));
}

TEST(RasterClear, ClearsTheBoxUpToTheFarFaces)
{
    Raster r = Raster::ConstructEmpty(Raster::R8, glm::ivec3(4, 3, 2));
    // A non-zero fill makes cleared voxels distinguishable from those left alone.
    std::memset(r.GetData(), 0xAB, r.GetDataSize());
    // The second argument is an extent and not an end corner: 1 + 3 = 4, 1 + 2 = 3 and 1 + 1 = 2
    // are the exclusive ends, equal to the raster's size and therefore allowed.
    r.Clear(glm::ivec3(1, 1, 1), glm::ivec3(3, 2, 1)); // touches x = 4, y = 3, z = 2
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                bool inside = x >= 1 && y >= 1 && z >= 1;
                EXPECT_EQ(Get<uint8_t>(r, x, y, z), inside ? 0 : 0xAB) << x << y << z;
            }
}

TEST(RasterClear, BoxOutsideAssertsAndClearsNothing)
{
    AssertionRecorder asserts;
    Raster r = Raster::ConstructEmpty(Raster::RG16, glm::ivec3(4, 3, 2));
    std::memset(r.GetData(), 0xAB, r.GetDataSize());
    const std::vector<uint8_t> before = AllBytes(r);
    r.Clear(glm::ivec3(1, 1, 1), glm::ivec3(4, 2, 1)); // one voxel past x
    // This box overlaps the raster at x = 0, yet nothing is cleared: a box that sticks out is
    // refused whole, not clipped.
    r.Clear(glm::ivec3(-1, 0, 0), glm::ivec3(2, 1, 1));
    EXPECT_EQ(asserts.Count(), 2u);
    EXPECT_EQ(AllBytes(r), before);
}

// ---- Raster file ---------------------------------------------------------------

TEST(RasterFile, ExportAndImportGiveBackTheRaster)
{
    LumivoxTest::TempDir dir;
    const Raster::DataType types[] = {Raster::R8, Raster::RGB8, Raster::RGBA16, Raster::RGBF, Raster::RGBHF};
    for (Raster::DataType type : types) {
        // Patterned and noisy data are both tried because a block that does not shrink is stored
        // raw, which takes a different form in the file.
        for (bool compressible : {true, false}) {
            SCOPED_TRACE(std::to_string(type) + (compressible ? " compressible" : " noise"));
            Raster r = Raster::ConstructEmpty(type, glm::ivec3(5, 4, 3));
            if (compressible) {
                FillPattern(r);
            } else {
                // A fixed seed gives the same bytes on each run. The top byte of the state is used
                // because the low bits of such a generator repeat after short periods.
                uint32_t state = 12345;
                // Runs over the whole data length, so the padding holds noise too and the final
                // comparison shows that it survives the round trip. FillPattern leaves padding at
                // zero.
                for (uint64_t i = 0; i < r.GetDataSize(); ++i) {
                    state = state * 1664525u + 1013904223u;
                    r.GetData()[i] = static_cast<uint8_t>(state >> 24);
                }
            }
            const std::string path = (dir / ("r" + std::to_string(type) + ".raster")).string();
            ASSERT_TRUE(r.Export(path));
            // No temporary file may remain next to the result once Export has succeeded.
            EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

            Raster back;
            ASSERT_TRUE(back.Import(path));
            EXPECT_EQ(back.GetDataType(), type);
            EXPECT_EQ(back.GetSize(), glm::ivec3(5, 4, 3));
            EXPECT_EQ(back.GetDataSize(), r.GetDataSize());
            EXPECT_TRUE(back.Valid());
            EXPECT_EQ(AllBytes(back), AllBytes(r));
        }
    }
}

TEST(RasterFile, HeaderLayout)
{
    LumivoxTest::TempDir dir;
    Raster r = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(5, 2, 1)); // 16-byte rows
    const auto path = dir / "a.raster";
    ASSERT_TRUE(r.Export(path.string()));
    const std::string bytes = LumivoxTest::ReadText(path);
    // Has to stop the test, because the copy below reads 24 bytes.
    ASSERT_GE(bytes.size(), 24u);
    // Six 32-bit integers: type, width, height, depth, data length and block length. The block
    // follows at byte 24, and a block length of -1 marks bytes stored raw.
    int32_t header[6];
    std::memcpy(header, bytes.data(), sizeof header);
    EXPECT_EQ(header[0], Raster::RGB8);
    EXPECT_EQ(header[1], 5);
    EXPECT_EQ(header[2], 2);
    EXPECT_EQ(header[3], 1);
    EXPECT_EQ(header[4], 32);
    EXPECT_GT(header[5], 0); // 32 zero bytes compress
}

TEST(RasterFile, ExportReplacesAnOlderFile)
{
    LumivoxTest::TempDir dir;
    const std::string path = (dir / "a.raster").string();
    Raster first = Raster::ConstructEmpty(Raster::R8, glm::ivec3(2, 2, 2));
    // Differs from the first raster in type, size and length, 72 bytes against 16, so anything
    // left of the older file would be noticed.
    Raster second = Raster::ConstructEmpty(Raster::R16, glm::ivec3(3, 3, 3));
    FillPattern(second);
    ASSERT_TRUE(first.Export(path));
    ASSERT_TRUE(second.Export(path));
    Raster back;
    ASSERT_TRUE(back.Import(path));
    EXPECT_EQ(back.GetDataType(), Raster::R16);
    EXPECT_EQ(AllBytes(back), AllBytes(second));
}

TEST(RasterFile, ExportIntoAMissingFolderFailsWithoutLeftovers)
{
    LumivoxTest::LogCapture log;
    LumivoxTest::TempDir dir;
    Raster r = Raster::ConstructEmpty(Raster::R8, glm::ivec3(2, 2, 2));
    EXPECT_FALSE(r.Export((dir / "missing" / "a.raster").string()));
    EXPECT_TRUE(log.Contains("missing"));
    // Neither the missing folder nor a temporary file may have been created by the failed export.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));

    // A length that disagrees with type and size could never be imported.
    r.SetDataType(Raster::RGB8);
    EXPECT_FALSE(r.Export((dir / "b.raster").string()));
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(RasterFile, ImportKeepsReservationAndFlag)
{
    LumivoxTest::TempDir dir;
    MemoryReserver reserver;
    reserver.SetLimit(100000);
    const std::string path = (dir / "a.raster").string();
    Raster source = Raster::ConstructEmpty(Raster::R8, glm::ivec3(8, 8, 8));
    ASSERT_TRUE(source.Export(path));

    Raster target = Raster::ConstructEmpty(Raster::R8, glm::ivec3(4, 4, 4));
    ASSERT_TRUE(target.AssignMemoryReservation(reserver.MakeReservation(64)));
    ASSERT_TRUE(target.Import(path));
    EXPECT_EQ(target.GetDataSize(), 512u);
    // Import swaps the bytes but does not touch the budget: 512 bytes are now held under a
    // reservation of 64. A caller that wants them counted has to assign a new reservation.
    EXPECT_EQ(target.GetMemoryReservation().GetSize(), 64u);
    EXPECT_FALSE(target.IsFileMapped());
}

// Every damaged file is refused before anything is allocated from its
// header, and the raster is left as it was.
TEST(RasterFile, DamagedFilesAreRefused)
{
    LumivoxTest::TempDir dir;
    const auto good = dir / "good.raster";
    Raster source = Raster::ConstructEmpty(Raster::RG16, glm::ivec3(6, 5, 4));
    FillPattern(source);
    ASSERT_TRUE(source.Export(good.string()));
    const std::string bytes = LumivoxTest::ReadText(good);

    // Noise does not compress, which yields a file with a raw block. Its length checks need
    // damaged samples of their own.
    Raster noise = Raster::ConstructEmpty(Raster::R8, glm::ivec3(64, 1, 1));
    uint32_t state = 7;
    for (uint64_t i = 0; i < noise.GetDataSize(); ++i) {
        state = state * 1664525u + 1013904223u;
        noise.GetData()[i] = static_cast<uint8_t>(state >> 24);
    }
    ASSERT_TRUE(noise.Export((dir / "raw.raster").string()));
    const std::string raw = LumivoxTest::ReadText(dir / "raw.raster");
    ASSERT_EQ(raw.size(), 24u + 64u); // stored raw: -1, then the bytes

    struct Case {
        const char* name;
        std::string bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", ""});
    // The cuts at 12 and 20 bytes both fall inside the 24-byte header; the second loses just the
    // block length.
    cases.push_back({"short header", bytes.substr(0, 12)});
    cases.push_back({"no block", bytes.substr(0, 20)});
    cases.push_back({"truncated block", bytes.substr(0, bytes.size() - 3)});
    cases.push_back({"truncated raw block", raw.substr(0, raw.size() - 1)});
    // Offset 16 holds the data length, which should be 24 x 5 x 4 = 480 for this raster.
    std::string lyingLength = bytes;
    PutLE<uint32_t>(lyingLength, 16, 0xFFFFFFF0u);
    cases.push_back({"length disagrees with the size", lyingLength});
    // Offsets 4, 8 and 12 hold width, height and depth. The data length still says 480, so the
    // header contradicts itself.
    std::string hugeSize = bytes;
    PutLE<uint32_t>(hugeSize, 4, 100000);
    PutLE<uint32_t>(hugeSize, 8, 100000);
    PutLE<uint32_t>(hugeSize, 12, 100000);
    cases.push_back({"huge size", hugeSize});
    // Here size and length agree, since 1024^3 = 2^30 = 0x40000000, so comparing header fields
    // with each other is not enough. The 64 bytes that follow the header are what give it away.
    std::string consistentButHuge = raw;
    PutLE<uint32_t>(consistentButHuge, 4, 1024); // 1024 x 1024 x 1024 R8 = 1 GiB, stored low 32 bits 0x40000000
    PutLE<uint32_t>(consistentButHuge, 8, 1024);
    PutLE<uint32_t>(consistentButHuge, 12, 1024);
    PutLE<uint32_t>(consistentButHuge, 16, 0x40000000u);
    cases.push_back({"1 GiB promised by a tiny file", consistentButHuge});
    std::string negativeWidth = bytes;
    PutLE<int32_t>(negativeWidth, 4, -6);
    cases.push_back({"negative width", negativeWidth});
    std::string unknownType = bytes;
    // The first number past the known types 0 to 19.
    PutLE<int32_t>(unknownType, 0, 20);
    cases.push_back({"unknown type", unknownType});
    std::string lyingBlock = bytes;
    PutLE<int32_t>(lyingBlock, 20, 0x7FFFFFF0);
    cases.push_back({"block longer than the file", lyingBlock});
    // The header stays intact up to byte 24, so the fault can be found only when the block itself
    // is decoded.
    std::string corruptBlock = bytes;
    for (size_t i = 24; i < corruptBlock.size(); ++i)
        corruptBlock[i] = static_cast<char>(0xFF);
    cases.push_back({"corrupt block", corruptBlock});

    AssertionRecorder asserts; // the stream reports corrupt blocks itself
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture per case, so a message logged for an earlier case cannot satisfy the check
        // for this one.
        LumivoxTest::LogCapture log;
        const auto path = dir / "bad.raster";
        WriteFile(path, c.bytes);
        Raster target = Raster::ConstructEmpty(Raster::R8, glm::ivec3(2, 2, 2));
        // An unchanged address shows that the old buffer was kept, not replaced by another of
        // equal length.
        const uint8_t* before = target.GetData();
        EXPECT_FALSE(target.Import(path.string()));
        EXPECT_EQ(target.GetData(), before);
        EXPECT_EQ(target.GetDataType(), Raster::R8);
        EXPECT_EQ(target.GetSize(), glm::ivec3(2, 2, 2));
        EXPECT_EQ(target.GetDataSize(), 16u); // rows of 2 padded to 4
        EXPECT_TRUE(log.Contains("bad.raster"));
    }

    Raster target;
    EXPECT_FALSE(target.Import((dir / "absent.raster").string()));
}

// ---- File mapping --------------------------------------------------------------

TEST(RasterFileMapped, BytesLiveInTheFileUntilTheLastCopyGoes)
{
    LumivoxTest::TempDir dir;
    const auto path = dir / "map.bin";
    {
        Raster r = Raster::ConstructEmptyFileMapped(Raster::RGB8, glm::ivec3(5, 4, 3), path.string());
        ASSERT_TRUE(r.Valid());
        EXPECT_TRUE(r.IsFileMapped());
        EXPECT_EQ(r.GetDataSize(), 16u * 4 * 3);
        EXPECT_EQ(AllBytes(r), std::vector<uint8_t>(r.GetDataSize(), 0));
        // Component 2 of the last voxel, at byte 11 x 16 + 4 x 3 + 2 = 190 of 192. Finding it in
        // the file shows that the mapping has the same padded layout as memory.
        Set<uint8_t>(r, 4, 3, 2, 0x5A, 2);
        const std::string file = LumivoxTest::ReadText(path);
        ASSERT_EQ(file.size(), r.GetDataSize());
        EXPECT_EQ(static_cast<uint8_t>(file[(2 * 4 + 3) * 16 + 4 * 3 + 2]), 0x5A);

        Raster copy = r;
        // The copy must keep both the mapping and the file alive, since the file is deleted along
        // with the last owner.
        r = Raster();
        EXPECT_TRUE(std::filesystem::exists(path));
        EXPECT_EQ(Get<uint8_t>(copy, 4, 3, 2, 2), 0x5A);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(RasterFileMapped, AnExistingFileKeepsItsContent)
{
    LumivoxTest::TempDir dir;
    const auto path = dir / "map.bin";
    // Eight bytes fill the first of the two slices: R16 at width 2 has rows of 4 bytes, and a
    // slice has two of them.
    WriteFile(path, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    Raster r = Raster::ConstructEmptyFileMapped(Raster::R16, glm::ivec3(2, 2, 2), path.string()); // 16 bytes
    ASSERT_TRUE(r.Valid());
    EXPECT_EQ(Get<uint16_t>(r, 0, 0, 0), 0x0201);
    // Voxel (1, 1, 0) starts at byte 4 + 2 = 6 and reads 07 08, which is 0x0807 with the low byte
    // first.
    EXPECT_EQ(Get<uint16_t>(r, 1, 1, 0), 0x0807);
    EXPECT_EQ(Get<uint16_t>(r, 0, 0, 1), 0); // grown part reads as zeros
}

TEST(RasterFileMapped, MappingsNeverAlias)
{
    LumivoxTest::TempDir dir;
    AssertionRecorder asserts;
    Raster a = Raster::ConstructEmptyFileMapped(Raster::R8, glm::ivec3(8, 8, 8), (dir / "a.bin").string());
    Raster b = Raster::ConstructEmptyFileMapped(Raster::R8, glm::ivec3(8, 8, 8), (dir / "b.bin").string());
    ASSERT_TRUE(a.Valid());
    ASSERT_TRUE(b.Valid());
    // The same voxel gets different values in the two rasters, so shared memory would make a read
    // back 22.
    Set<uint8_t>(a, 1, 1, 1, 11);
    Set<uint8_t>(b, 1, 1, 1, 22);
    EXPECT_EQ(Get<uint8_t>(a, 1, 1, 1), 11);
    EXPECT_EQ(Get<uint8_t>(b, 1, 1, 1), 22);

    // The file of a live raster is its own: a second mapping of it fails
    // instead of sharing (and later deleting) the first one's voxels.
    LumivoxTest::LogCapture log;
    Raster again = Raster::ConstructEmptyFileMapped(Raster::R8, glm::ivec3(8, 8, 8), (dir / "a.bin").string());
    EXPECT_FALSE(again.Valid());
    EXPECT_EQ(again.GetData(), nullptr);
    EXPECT_EQ(again.GetDataSize(), 0u);
    EXPECT_TRUE(asserts.Saw("Could not create file mapping object"));
    EXPECT_TRUE(log.Contains("a.bin"));
    // Cleaning up after the failed attempt must not delete the file that the first raster still
    // uses.
    EXPECT_TRUE(std::filesystem::exists(dir / "a.bin"));
    EXPECT_EQ(Get<uint8_t>(a, 1, 1, 1), 11);
}

TEST(RasterFileMapped, FailuresGiveAnInvalidRaster)
{
    LumivoxTest::TempDir dir;
    AssertionRecorder asserts;
    LumivoxTest::LogCapture log;
    Raster missingFolder =
        Raster::ConstructEmptyFileMapped(Raster::R8, glm::ivec3(4, 4, 4), (dir / "no" / "map.bin").string());
    EXPECT_FALSE(missingFolder.Valid());
    EXPECT_EQ(missingFolder.GetData(), nullptr);
    // A failed mapping returns an empty raster without the requested size, unlike a moved-from
    // raster, which keeps its size.
    EXPECT_EQ(missingFolder.GetSize(), glm::ivec3(0));

    Raster empty = Raster::ConstructEmptyFileMapped(Raster::R8, glm::ivec3(0, 4, 4), (dir / "e.bin").string());
    EXPECT_FALSE(empty.Valid());
    // A box without voxels must leave no file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "e.bin"));
}
