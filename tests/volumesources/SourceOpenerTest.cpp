/*
 * Tests SourceOpener, which turns the paths a user gives into one volume source. It first works
 * out the files and format the paths stand for (FindSeries), and Open then goes on to a readable
 * source with voxel size and unit. The tests write small files of the formats into a temporary
 * folder, run an opener over them and compare files, format, shape and calibration, or the status
 * and message of a refusal. Most are tables of cases whose input files are written while the table
 * is being built, before the loop runs.
 */
#include "volumesources/SourceOpener.h"

#include "volumesources/Nd2Library.h"

#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "volumesources/DICOMTestSupport.h"
#include "volumesources/TIFFTestSupport.h"
#include "volumesources/VolumeFileFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using TIFFTestSupport::Layout;
using TIFFTestSupport::WriteTIFF;

// The Greek letter mu in UTF-8, followed by m. It is spelled in bytes so that it does not depend
// on the encoding of the source; the escape ends before the m, which is no hexadecimal digit.
const std::string kMicrometre = "\xCE\xBCm";

// Gives each test a folder of its own and helpers that take names relative to it. GoogleTest
// builds a new fixture object for each test, so m_dir is not shared between them.
class SourceOpenerTest : public ::testing::Test {
protected:
    // Returns a string because the opener takes paths as strings and its file lists and messages
    // are compared as strings.
    std::string Path(const std::string& name) const { return (m_dir / name).string(); }
    // Writes the bytes as they are, whatever the name says, which lets a test put text into a .tif
    // or half a file into a .czi. The path is returned so that a table row can write its file and
    // name it in one expression.
    std::string WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        CZIWriterForTests::Write(Path(name), bytes);
        return Path(name);
    }
    // Binary mode keeps the bytes unchanged on platforms that translate line ends. A file that
    // does not open yields an empty vector, not an error.
    std::vector<uint8_t> ReadBytes(const std::string& name) const
    {
        std::ifstream in(Path(name), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Writes the usual Imaris fixture with only the unit replaced; the string goes in as raw
    // bytes, so a Latin-1 unit can be tested too.
    std::string WriteImaris(const std::string& name, const std::string& unit = "um") const
    {
        ImarisTestSupport::FixtureSpec spec = VolumeFileFixtures::ImarisFixture();
        spec.unit = unit;
        ImarisTestSupport::WriteFixture(Path(name), spec);
        return Path(name);
    }

    // The helpers and the tests address files below this folder, so it has to live as long as the
    // openers that read them.
    LumivoxTest::TempDir m_dir;
};

} // namespace

// A folder stands for the numbered series of its first image file, and so
// does one file of the series (in the order of the numbers: 9 before 10); a
// multi-page TIFF stays alone; files given are taken in their order.
TEST_F(SourceOpenerTest, FindsTheFilesThePathsStandFor)
{
    // Twelve numbers without leading zeros: sorted as text, p10 and p11 would come before p2. The
    // vector keeps the order by number, which is the one expected below.
    fs::create_directories(m_dir / "series");
    std::vector<std::string> series;
    for (int z = 0; z < 12; ++z) {
        series.push_back(Path("series/p" + std::to_string(z) + ".tif"));
        WriteTIFF(series.back(), Layout{}, 1);
    }
    // A file of another kind in the folder must not appear in the series.
    std::ofstream(m_dir / "series" / "notes.txt") << "not an image";
    fs::create_directories(m_dir / "stacks");
    // These names are numbered like a series too, but each file has three pages, so neither may
    // pull in the other.
    WriteTIFF(m_dir / "stacks" / "stack1.tif", Layout{}, 3);
    WriteTIFF(m_dir / "stacks" / "stack2.tif", Layout{}, 3);
    const std::string czi = WriteBytes("volume.czi", VolumeFileFixtures::CZIFixture().bytes);

    struct Row {
        const char* what;
        std::vector<std::string> paths;
        std::vector<std::string> files;
        SourceFormat format;
    };
    // The files given as 3 and then 1 must be neither sorted nor completed to the whole series.
    // The folder with a trailing slash must yield the same strings as without it, with no doubled
    // separator.
    const Row rows[] = {
        {"a folder", {Path("series")}, series, SourceFormat::TIFF},
        {"a folder named with a slash", {Path("series") + "/"}, series, SourceFormat::TIFF},
        {"one file of the series", {Path("series/p5.tif")}, series, SourceFormat::TIFF},
        {"files as given", {series[3], series[1]}, {series[3], series[1]}, SourceFormat::TIFF},
        {"a stack beside another", {Path("stacks/stack1.tif")}, {Path("stacks/stack1.tif")}, SourceFormat::TIFF},
        {"a volume file", {czi}, {czi}, SourceFormat::CZI},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SourceOpener opener(row.paths);
        // FindSeries settles the files and the format only; the source stays invalid until Open is
        // called, as the last check of the loop confirms.
        ASSERT_TRUE(opener.FindSeries()) << opener.GetError();
        EXPECT_EQ(opener.GetFiles(), row.files);
        EXPECT_EQ(opener.GetFormat(), row.format);
        EXPECT_FALSE(opener.GetSource().Valid());
    }

    // The series opens as the planes of one volume, or as time points.
    SourceOpener planes({Path("series/p5.tif")});
    // Open is called without FindSeries before it, so it has to find the series itself. One page
    // of 16 x 12 from each of twelve files makes a depth of 12.
    ASSERT_TRUE(planes.Open()) << planes.GetError();
    EXPECT_EQ(planes.GetSource().GetSize(), glm::ivec3(16, 12, 12));
    EXPECT_EQ(planes.GetSource().GetFrameCount(), 1);
    // The first option turns the files into time points: the same twelve pages now give a depth of
    // 1 and 12 frames.
    SourceOpener frames({Path("series")}, SourceOptions{true});
    ASSERT_TRUE(frames.Open()) << frames.GetError();
    EXPECT_EQ(frames.GetSource().GetSize(), glm::ivec3(16, 12, 1));
    EXPECT_EQ(frames.GetSource().GetFrameCount(), 12);
}

// DICOM files are found by content, whatever their names, and their
// spacings are millimetres.
TEST_F(SourceOpenerTest, AFolderOfDICOMFilesIsItsSeries)
{
    using namespace DICOMTestSupport;
    // The files are made here and then moved, so the folder under test holds just the three images
    // and the text file. A rename works only within one file system, so both folders have to be on
    // the same one.
    LumivoxTest::TempDir scratch;
    fs::create_directories(m_dir / "scan");
    for (int z = 0; z < 3; ++z) {
        Image image;
        image.rows = 2;
        image.columns = 3;
        // The instance numbers run 3, 2, 1 for the files a, b, c, and the slice locations 7.5, 5
        // and 2.5. The opener's file list is nevertheless expected as a, b, c.
        image.instance = 3 - z;
        image.sliceLocation = std::to_string(2.5 * (3 - z));
        // DICOM gives the spacing between rows first and between columns second, separated by a
        // backslash. So 0.8 is the voxel's y and 0.6 its x, the reverse of the order in which they
        // are written.
        image.pixelSpacing = "0.8\\0.6";
        image.pixels = Pack16({1, 2, 3, 4, 5, 6});
        // The names have no extension, so nothing but the content can mark these files as DICOM.
        const std::string name = std::string(1, char('a' + z));
        fs::rename(WriteDICOM(scratch, name, image), m_dir / "scan" / name);
    }
    std::ofstream(m_dir / "scan" / "readme.txt") << "three planes";

    SourceOpener opener({Path("scan")});
    ASSERT_TRUE(opener.Open()) << opener.GetError();
    EXPECT_EQ(opener.GetFormat(), SourceFormat::DICOM);
    EXPECT_EQ(opener.GetFiles(), (std::vector<std::string>{Path("scan/a"), Path("scan/b"), Path("scan/c")}));
    // Columns come first: 3 columns, 2 rows and 3 planes.
    EXPECT_EQ(opener.GetSource().GetSize(), glm::ivec3(3, 2, 3));
    EXPECT_EQ(opener.GetVoxelUnit(), "mm");
    const glm::vec3 voxel = opener.GetVoxelSize();
    EXPECT_NEAR(voxel.x, 0.6f, 1e-5f);
    EXPECT_NEAR(voxel.y, 0.8f, 1e-5f);
    // The depth of a voxel is the step between slice locations, 7.5 - 5.0 = 2.5.
    EXPECT_NEAR(voxel.z, 2.5f, 1e-5f);
}

// Each format's lengths come out in the unit projects use; an axis without a
// length takes the others', and a file without any has voxels of 1 "pixel".
TEST_F(SourceOpenerTest, CalibratesEachFormatInTheUnitProjectsUse)
{
    using namespace CZIWriterForTests;
    // CZI states lengths in metres, so 3.0E-07 becomes 0.3 micrometres and 4.0E-07 becomes 0.4.
    // There is no entry for Z, whose expected length of 0.3 is that of X.
    const std::string xyOnly = "<Scaling><Items><Distance Id=\"X\"><Value>3.0E-07</Value></Distance>"
                               "<Distance Id=\"Y\"><Value>4.0E-07</Value></Distance></Items></Scaling>";
    const CZIFile plane = Build(Metadata(2, 2, 1, 1, "Gray8", xyOnly), {Tile(0, 0, 2, 2, 0, {1, 2, 3, 4})});
    // The same plane with no scaling at all, which has to fall back to voxels of one pixel.
    const CZIFile uncalibrated = Build(Metadata(2, 2, 1, 1, "Gray8"), {Tile(0, 0, 2, 2, 0, {1, 2, 3, 4})});
    WriteTIFF(m_dir / "stack.tif", Layout{}, 2);

    struct Row {
        const char* what;
        std::string path;
        glm::vec3 size;
        std::string unit;
    };
    // Units from Imaris files have to come out in UTF-8: the Latin-1 byte B5 before an m ends as
    // the same string as "um", and the byte C5 becomes the two bytes C3 85. Nanometres are kept as
    // they are, so 0.5 is not rescaled. An empty unit changes only the unit to "pixel"; the
    // lengths stay 0.5, 0.5 and 2.
    const Row rows[] = {
        {"TIFF", Path("stack.tif"), {1.0f, 1.0f, 1.0f}, "pixel"},
        {"CZI", WriteBytes("tiles.czi", VolumeFileFixtures::CZIFixture().bytes), {0.2f, 0.2f, 1.0f}, kMicrometre},
        {"CZI without z", WriteBytes("plane.czi", plane.bytes), {0.3f, 0.4f, 0.3f}, kMicrometre},
        {"CZI without lengths", WriteBytes("plain.czi", uncalibrated.bytes), {1.0f, 1.0f, 1.0f}, "pixel"},
        {"LIF", WriteBytes("stack.lif", VolumeFileFixtures::LIFFixture().bytes), {1.0f, 2.0f, 5.0f}, kMicrometre},
        {"Imaris in um", WriteImaris("um.ims"), {0.5f, 0.5f, 2.0f}, kMicrometre},
        {"Imaris, Latin-1 micro sign", WriteImaris("micro.h5", "\xB5m"), {0.5f, 0.5f, 2.0f}, kMicrometre},
        {"Imaris, Latin-1 unit", WriteImaris("angstrom.ims", "\xC5"), {0.5f, 0.5f, 2.0f}, "\xC3\x85"},
        {"Imaris in nm", WriteImaris("nm.hdf5", "nm"), {0.5f, 0.5f, 2.0f}, "nm"},
        {"Imaris without a unit", WriteImaris("none.ims", ""), {0.5f, 0.5f, 2.0f}, "pixel"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SourceOpener opener({row.path});
        ASSERT_TRUE(opener.Open()) << opener.GetError();
        const glm::vec3 voxel = opener.GetVoxelSize();
        // The lengths are compared with a tolerance because converting decimal values such as
        // 3.0E-07 metres to float micrometres is not exact.
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_NEAR(voxel[axis], row.size[axis], 1e-5f) << "axis " << axis;
        EXPECT_EQ(opener.GetVoxelUnit(), row.unit);
    }
}

// However each reader fails (it throws, stays unopened with a flag, or
// reports an empty shape), the opener answers false with one line that names
// the file and the reason, logs it, keeps no source and never asserts.
TEST_F(SourceOpenerTest, RefusesWithOneLineNamingTheFileAndTheReason)
{
    const std::string text = "not an image\n";
    const std::vector<uint8_t> textBytes(text.begin(), text.end());
    // None of these three files is an image, so the folder exists but has nothing to offer.
    fs::create_directories(m_dir / "mixed");
    std::ofstream(m_dir / "mixed" / "a.txt") << "a";
    std::ofstream(m_dir / "mixed" / "b.csv") << "1,2";
    std::ofstream(m_dir / "mixed" / "c.xyz") << "c";
    WriteTIFF(m_dir / "ok.tif", Layout{}, 2);
    // An intact file, kept as bytes so that the table can cut it off after 100.
    const std::vector<uint8_t> tiff = ReadBytes("ok.tif");

    // A deflated TIFF whose first strip is overwritten: it opens, but its
    // data do not decode.
    Layout deflated;
    deflated.compression = COMPRESSION_ADOBE_DEFLATE;
    WriteTIFF(m_dir / "damaged.tif", deflated, 2);
    std::vector<uint8_t> damaged = ReadBytes("damaged.tif");
    // The TIFF header takes the first 8 bytes and is left alone, so the file still opens. The 16
    // bytes after it are replaced, which breaks the compressed data.
    std::fill(damaged.begin() + 8, damaged.begin() + 24, uint8_t(0xFF));
    WriteBytes("damaged.tif", damaged);

    const std::vector<uint8_t> czi = VolumeFileFixtures::CZIFixture().bytes;
    const std::vector<uint8_t> lif = VolumeFileFixtures::LIFFixture().bytes;
    // WriteImaris returns a full path while ReadBytes takes a name inside m_dir, hence the step
    // through filename.
    const std::vector<uint8_t> ims = ReadBytes(fs::path(WriteImaris("whole.ims")).filename().string());
    // Imaris files stating more than their data sets hold: 20000^3 voxels
    // over 16^3 of data, 100000 time points over one.
    ImarisTestSupport::FixtureSpec oversized;
    // Only the stated size is changed, not the data, so the file is well formed but contradicts
    // itself.
    oversized.statedSize = glm::ivec3(20000);
    ImarisTestSupport::WriteFixture(Path("oversized.ims"), oversized);
    ImarisTestSupport::FixtureSpec timeless;
    timeless.statedFrames = 100000;
    ImarisTestSupport::WriteFixture(Path("time-points.ims"), timeless);

    // An ND2 library that refuses every file.
    Nd2Sdk::Functions refusing;
    refusing.FileOpenForReadUtf8 = [](const char*) -> Nd2Sdk::FileHandle { return 0; };
    // The setter is given the address of a local variable, so it has to be cleared before this
    // test returns. The checks up to that point are EXPECT; an ASSERT would return early and skip
    // the clearing.
    Nd2Sdk::SetFunctionsForTesting(&refusing);
    WriteBytes("cells.nd2", textBytes);

    struct Row {
        const char* what;
        std::vector<std::string> paths;
        bool timeSeries;
        std::string file; // the file the line names
        std::string reason;
    };
    // Each reason is a part of the expected message, not the whole. The rows run from requests
    // that cannot be met, through files whose content does not match their name, to files that are
    // cut or contradict themselves.
    const Row rows[] = {
        {"a missing file", {Path("gone.tif")}, false, "gone.tif", "input not found"},
        {"a folder of other files", {Path("mixed")}, false, "mixed", "no image file in the folder"},
        {"a folder among files", {Path("mixed"), Path("ok.tif")}, false, "mixed", "input is a folder"},
        {"a volume file with another file", {WriteBytes("a.czi", czi), Path("ok.tif")}, false, "a.czi",
         "on its own"},
        {"a volume file as time points", {WriteBytes("t.lif", lif)}, true, "t.lif", "its own time points"},
        {"text named .tif", {WriteBytes("notes.tif", textBytes)}, false, "notes.tif",
         "cannot be opened as a TIFF file"},
        {"text of an unknown kind", {WriteBytes("notes.xyz", textBytes)}, false, "notes.xyz",
         "is of a format that cannot be converted (it is no TIFF file); the formats converted are TIFF, PNG, JPEG, "
         "DICOM"},
        {"a NIfTI volume", {WriteBytes("brain.nii", std::vector<uint8_t>(352, 0))}, false, "brain.nii",
         "is of a format that cannot be converted"},
        {"an empty file", {WriteBytes("empty.tif", {})}, false, "empty.tif", "cannot be opened as a TIFF file"},
        {"a TIFF cut in its first page", {WriteBytes("cut.tif", {tiff.begin(), tiff.begin() + 100})}, false,
         "cut.tif", "cannot be opened as a TIFF file"},
        {"a TIFF whose data are damaged", {Path("damaged.tif")}, false, "damaged.tif", "Cannot read strip 0"},
        {"text named .png", {WriteBytes("notes.png", textBytes)}, false, "notes.png", "Not a PNG file"},
        {"text named .jpg", {WriteBytes("notes.jpg", textBytes)}, false, "notes.jpg", "Not a JPEG file"},
        {"text named .ims", {WriteBytes("text.ims", textBytes)}, false, "text.ims", "is not an HDF5 file"},
        {"HDF5 cut short", {WriteBytes("cut.h5", {ims.begin(), ims.begin() + ims.size() / 2})}, false, "cut.h5",
         "as an Imaris (HDF5) file: the HDF5 library cannot open it"},
        {"Imaris larger than its data", {Path("oversized.ims")}, false, "oversized.ims",
         "it states 20000 x 20000 x 20000 voxels, but its data hold 16 x 16 x 16"},
        {"Imaris with more time points than it holds", {Path("time-points.ims")}, false, "time-points.ims",
         "it states 100000 time points, but holds 1"},
        {"CZI cut short", {WriteBytes("cut.czi", {czi.begin(), czi.begin() + czi.size() / 2})}, false, "cut.czi",
         "(a CZI file): its first plane does not read"},
        {"LIF cut in its description", {WriteBytes("cut.lif", {lif.begin(), lif.begin() + 40})}, false, "cut.lif",
         "as a LIF file: it holds no readable image"},
        {"ND2 the library refuses", {Path("cells.nd2")}, false, "cells.nd2",
         "as an ND2 file: the ND2 library cannot open the file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Made anew for each row, so the counts and the log belong to that row alone. They come
        // before the opener in order to be in place for whatever it does.
        LumivoxTest::ThreadSafeAssertCapture asserts;
        LumivoxTest::LogCapture log;
        SourceOpener opener(row.paths, SourceOptions{row.timeSeries});
        EXPECT_FALSE(opener.Open());
        const std::string& error = opener.GetError();
        EXPECT_NE(error.find(row.file), std::string::npos) << error;
        EXPECT_NE(error.find(row.reason), std::string::npos) << error;
        // Reasons may come from a format's own library, but the message must still be a single
        // line.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_FALSE(opener.GetSource().Valid());
        // The log has to carry the very text that GetError returns, marked as an error.
        EXPECT_TRUE(log.Contains("E: " + error)) << log.Text();
        EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
    }
    // Takes the pointer to the local function table away while that table still exists.
    Nd2Sdk::SetFunctionsForTesting(nullptr);
}

// The status says what kind of failure it was: a request that is wrong in
// itself (checked on the paths as given, before any is looked at) apart
// from inputs that are missing, refused or damaged; a folder of several
// DICOM series lists them for the user to choose from.
TEST_F(SourceOpenerTest, SaysWhatKindOfFailureItIs)
{
    using Code = SB::Status::Code;
    const std::string text = "not an image\n";
    WriteTIFF(m_dir / "ok.tif", Layout{}, 2);
    const std::string czi = WriteBytes("a.czi", VolumeFileFixtures::CZIFixture().bytes);
    const std::vector<uint8_t> lif = VolumeFileFixtures::LIFFixture().bytes;

    struct Row {
        const char* what;
        std::vector<std::string> paths;
        SourceOptions options;
        Code code;
        std::string message;
    };
    // Two Usage rows name files that do not exist, gone.tif and gone.lif: the request is wrong by
    // its paths alone, so it must not end as NotFound. Text under an image name is Unsupported,
    // since it is not of that format, while a LIF file cut after 40 bytes is Invalid.
    const Row rows[] = {
        {"no input", {}, {}, Code::Usage, "no input given"},
        {"a volume file with a missing file", {czi, Path("gone.tif")}, {}, Code::Usage,
         czi + " is a CZI file, which is opened on its own, not with other files"},
        {"a missing volume file as time points", {Path("gone.lif")}, SourceOptions{true}, Code::Usage,
         Path("gone.lif") + " is a LIF file, which brings its own time points: it is not a time series of files"},
        {"a series chosen of a file", {Path("ok.tif")}, SourceOptions{false, 1}, Code::Usage,
         "--series chooses among the DICOM series of a folder; " + Path("ok.tif") + " holds none"},
        {"a missing file", {Path("gone.tif")}, {}, Code::NotFound, "input not found: " + Path("gone.tif")},
        {"text named .tif", {WriteBytes("notes.tif", {text.begin(), text.end()})}, {}, Code::Unsupported,
         "unsupported file: " + Path("notes.tif") + " cannot be opened as a TIFF file"},
        {"a folder among files", {m_dir.Path().string(), Path("ok.tif")}, {}, Code::Unsupported, "input is a folder"},
        {"text named .ims", {WriteBytes("text.ims", {text.begin(), text.end()})}, {}, Code::Unsupported,
         "is not an HDF5 file"},
        {"a LIF cut short", {WriteBytes("cut.lif", {lif.begin(), lif.begin() + 40})}, {}, Code::Invalid,
         "it holds no readable image"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LumivoxTest::ThreadSafeAssertCapture asserts;
        LumivoxTest::LogCapture log;
        SourceOpener opener(row.paths, row.options);
        EXPECT_FALSE(opener.Open());
        EXPECT_EQ(opener.GetStatus().GetCode(), row.code) << opener.GetError();
        EXPECT_NE(opener.GetError().find(row.message), std::string::npos) << opener.GetError();
        // The error text and the status must not drift apart: GetError is the message of the
        // status.
        EXPECT_EQ(opener.GetError(), opener.GetStatus().GetMessage());
        // Choices are for a folder of several DICOM series, so none of these failures may leave
        // any behind.
        EXPECT_TRUE(opener.GetDICOMSeriesChoices().empty());
        EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
    }

    SourceOpener opened({Path("ok.tif")});
    ASSERT_TRUE(opened.Open()) << opened.GetError();
    // After success the status is Ok and the error text is empty.
    EXPECT_TRUE(opened.GetStatus().IsOk());
    EXPECT_EQ(opened.GetError(), "");

    // Two series in one folder: none opens until one is chosen.
    using namespace DICOMTestSupport;
    LumivoxTest::TempDir scratch;
    fs::create_directories(m_dir / "study");
    // The first file belongs to the UID ending in 300 and the other two to the one ending in 200.
    // The list expected below starts with 200, so its numbers do not follow the order of the
    // files.
    const struct {
        const char* uid;
        int columns, rows, instance;
    } members[] = {{"1.2.826.0.1.3680043.9.7777.300", 3, 2, 1},
                   {"1.2.826.0.1.3680043.9.7777.200", 2, 2, 1},
                   {"1.2.826.0.1.3680043.9.7777.200", 2, 2, 2}};
    int n = 0;
    for (const auto& member : members) {
        Image image;
        image.rows = member.rows;
        image.columns = member.columns;
        image.instance = member.instance;
        // The tag (0020,000e) is the Series Instance UID, which tells the two series apart.
        image.extraLines = std::string("(0020,000e) UI [") + member.uid + "]\n";
        // The number of values has to match rows times columns, which differs between the series.
        image.pixels = Pack16(std::vector<int32_t>(size_t(member.rows * member.columns), 7));
        const std::string name = "im" + std::to_string(n++);
        fs::rename(WriteDICOM(scratch, name, image), m_dir / "study" / name);
    }
    SourceOpener unchosen({Path("study")});
    EXPECT_FALSE(unchosen.FindSeries());
    // Having to choose is reported as Failed, apart from wrong requests and from bad files.
    EXPECT_EQ(unchosen.GetStatus().GetCode(), Code::Failed) << unchosen.GetError();
    EXPECT_NE(unchosen.GetError().find("holds 2 DICOM series"), std::string::npos) << unchosen.GetError();
    EXPECT_EQ(unchosen.GetDICOMSeriesChoices(),
              (std::vector<std::string>{"1: 1.2.826.0.1.3680043.9.7777.200, 2 x 2, 2 files",
                                        "2: 1.2.826.0.1.3680043.9.7777.300, 3 x 2, 1 file"}));
    // The second option is the number of the series, counted from 1. There are two, so 3 is not
    // found, yet the list is still filled and can be shown again.
    SourceOpener beyond({Path("study")}, SourceOptions{false, 3});
    EXPECT_FALSE(beyond.FindSeries());
    EXPECT_EQ(beyond.GetStatus().GetCode(), Code::NotFound) << beyond.GetError();
    EXPECT_EQ(beyond.GetDICOMSeriesChoices().size(), 2u);
    SourceOpener chosen({Path("study")}, SourceOptions{false, 1});
    ASSERT_TRUE(chosen.Open()) << chosen.GetError();
    // Number 1 is the series ending in 200, whose files are im1 and im2; im0 must not be among
    // them. Two files of 2 x 2 give a volume of 2 x 2 x 2.
    EXPECT_EQ(chosen.GetFiles(), (std::vector<std::string>{Path("study/im1"), Path("study/im2")}));
    EXPECT_EQ(chosen.GetSource().GetSize(), glm::ivec3(2, 2, 2));
}

// A DICOM file the reader cannot take (here RLE-compressed) stops a folder's
// conversion only where it may be a plane of the chosen series: one of
// another series is passed over with a line saying why. A DICOM file whose
// preamble holds a TIFF header is still read as DICOM.
TEST_F(SourceOpenerTest, AnUnreadableDICOMFileOfAnotherSeriesIsPassedOver)
{
    using namespace DICOMTestSupport;
    LumivoxTest::TempDir scratch;
    // Puts one image of the given series into a folder below m_dir, creating the folder when
    // needed. The last argument names the DCMTK tool that recompresses the file, and an empty
    // string leaves it uncompressed.
    const auto write = [&](const std::string& folder, const std::string& name, const char* uid, int instance,
                           const std::string& convert) {
        fs::create_directories(m_dir / folder);
        Image image;
        image.instance = instance;
        image.extraLines = std::string("(0020,000e) UI [") + uid + "]\n";
        image.pixels = Pack16(std::vector<int32_t>(16, 7));
        fs::rename(WriteDICOM(scratch, name, image, convert), m_dir / folder / name);
    };
    const char* ct = "1.2.826.0.1.3680043.9.7777.10";
    const char* dose = "1.2.826.0.1.3680043.9.7777.20";
    // Both folders hold the same three file names, and only the series of the compressed file
    // differs: dose in "other", ct in "same".
    for (const std::string folder : {"other", "same"}) {
        write(folder, "ct1", ct, 1, "");
        write(folder, "ct2", ct, 2, "");
        write(folder, "rle", folder == "other" ? dose : ct, 3, "dcmcrle");
    }

    SourceOpener other({Path("other")});
    ASSERT_TRUE(other.Open()) << other.GetError();
    EXPECT_EQ(other.GetFiles(), (std::vector<std::string>{Path("other/ct1"), Path("other/ct2")}));
    // An ASSERT, because the lines below index the first entry. The note has to give both the
    // series of the file and the reason it cannot be read.
    ASSERT_EQ(other.GetPassedOver().size(), 1u);
    EXPECT_NE(other.GetPassedOver()[0].find(Path("other/rle") + " is passed over: it belongs to another series (" +
                                            dose + ")"),
              std::string::npos)
        << other.GetPassedOver()[0];
    EXPECT_NE(other.GetPassedOver()[0].find("unsupported transfer syntax"), std::string::npos);

    SourceOpener same({Path("same")});
    // Here the compressed file belongs to the series being opened, so leaving it out would
    // silently drop a plane. The whole request is refused instead.
    EXPECT_FALSE(same.Open());
    EXPECT_EQ(same.GetStatus().GetCode(), SB::Status::Code::Unsupported) << same.GetError();
    EXPECT_NE(same.GetError().find(Path("same/rle") + " as a DICOM file: unsupported transfer syntax"),
              std::string::npos)
        << same.GetError();

    // The first bytes of the preamble say TIFF; "DICM" after it decides, so
    // the file is read, or refused, as the DICOM file it is.
    const uint8_t tiff[] = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // One readable and one unreadable file, since the format must be recognised in both cases.
    for (const std::string file : {"other/ct1", "other/rle"}) {
        SCOPED_TRACE(file);
        std::vector<uint8_t> bytes = ReadBytes(file);
        // A DICOM file starts with a preamble of 128 bytes whose content is free, followed by
        // "DICM". Overwriting the first 8 bytes leaves that mark and the image intact.
        std::copy(std::begin(tiff), std::end(tiff), bytes.begin());
        // The name has no extension, so it gives no hint of either format. The second pass
        // overwrites the file of the first.
        WriteBytes("dual", bytes);
        SourceOpener dual({Path("dual")}, SourceOptions{false, 0, true});
        // The result is kept rather than asserted, because the format must be DICOM whether or not
        // the file opens.
        const bool opened = dual.Open();
        EXPECT_EQ(dual.GetFormat(), SourceFormat::DICOM);
        // The uncompressed file opens, while the compressed one must fail with the DICOM reader's
        // reason and not with a complaint about TIFF.
        if (file == "other/ct1")
            EXPECT_TRUE(opened) << dual.GetError();
        else
            EXPECT_NE(dual.GetError().find("as a DICOM file: unsupported transfer syntax"), std::string::npos)
                << dual.GetError();
    }
}
