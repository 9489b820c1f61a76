// `lumivox convert` on DICOM series written by DCMTK's tools: the built
// program runs in a child process, and the project it writes is opened here.
#include "volumesources/DICOMTestSupport.h"
#include "volumesources/OpeningFunctions.h"
#include "projectstore/ProjectIO.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "ProgramRunSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using LumivoxTest::TempDir;
using ProgramRunSupport::Outcome;
using ProgramRunSupport::RunLumivox;
using namespace DICOMTestSupport;

namespace {

// Five planes of 24 x 20 16-bit samples, plane z holding 1000 z + x + y,
// rows 0.8 apart and columns 0.6, slice locations 3.0 apart, JPEG lossless.
std::vector<std::string> WriteSeries(const TempDir& dir, const fs::path& folder)
{
    fs::create_directories(folder);
    std::vector<std::string> files;
    for (int z = 0; z < 5; ++z) {
        Image image;
        image.rows = 20;
        image.columns = 24;
        image.instance = z + 1;
        image.sliceLocation = std::to_string(-30.0 + 3.0 * z);
        image.pixelSpacing = "0.8\\0.6";
        image.sliceThickness = "2.0";
        std::vector<int32_t> values;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 24; ++x)
                values.push_back(1000 * z + x + y);
        image.pixels = Pack16(values);
        const std::string name = "slice" + std::to_string(z) + ".dcm";
        const fs::path written = WriteDICOM(dir, name, image, "dcmcjpeg +el");
        fs::rename(written, folder / name);
        files.push_back((folder / name).string());
    }
    return files;
}

} // namespace

// The files of a series (given in any order, or as their folder) convert
// into a project with the series' planes in instance order and its spacing
// as the voxel size, in millimetres.
TEST(LumivoxConvertDICOMTest, ASeriesConvertsWithItsSpacing)
{
    TempDir dir;
    std::vector<std::string> files = WriteSeries(dir, dir / "series");
    std::reverse(files.begin(), files.end());

    for (const bool asFolder : {false, true}) {
        SCOPED_TRACE(asFolder ? "folder" : "files");
        const std::string name = asFolder ? "byfolder" : "byfiles";
        std::vector<std::string> args = {"convert"};
        if (asFolder)
            args.push_back((dir / "series").string());
        else
            args.insert(args.end(), files.begin(), files.end());
        args.insert(args.end(), {(dir / "projects").string(), "--name", name});
        const Outcome convert = RunLumivox(dir, args);
        ASSERT_EQ(convert.status, 0) << convert.err;
        EXPECT_NE(convert.out.find("Converted 2400 voxels"), std::string::npos) << convert.out;

        const Outcome info = RunLumivox(dir, {"info", (dir / "projects" / name).string()});
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("Data type    16-Bit"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Voxel size   0.6 x 0.8 x 3 mm"), std::string::npos) << info.out;

        const LumivoxTest::ScopedEnv dataHomeEnv("XDG_DATA_HOME", (dir / "data-home").string());
        const LumivoxTest::ScopedEnv homeRootEnv("LUMIVOX_HOME_ROOT", (dir / "home").string());
        ProjectIO::Project project = ProjectIO::OpenProject(dir / "projects" / name);
        ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
        const glm::vec3 voxel = project.GetVoxelSize();
        EXPECT_NEAR(voxel.x, 0.6f, 1e-5f);
        EXPECT_NEAR(voxel.y, 0.8f, 1e-5f);
        EXPECT_NEAR(voxel.z, 3.0f, 1e-5f);
        Raster block = project.GetBlockSynchronous(0, 0, MemoryReservation(), false);
        ASSERT_TRUE(block.Valid());
        for (int z = 0; z < 5; ++z)
            for (int y : {0, 19}) {
                uint16_t sample = 0;
                std::memcpy(&sample, block.GetScanLinePtr(y, z) + 2 * 23, 2);
                EXPECT_EQ(sample, 1000 * z + 23 + y) << "plane " << z << ", row " << y;
            }
        project.Close();
    }
}

// A folder holding two series lists them and converts neither until one is
// chosen; --series N converts the N-th of the list.
TEST(LumivoxConvertDICOMTest, AFolderOfSeveralSeriesListsThemAndConvertsTheChosenOne)
{
    TempDir dir;
    fs::create_directories(dir / "study");
    struct Member {
        const char* uid;
        int columns, rows, instance, value;
    };
    const Member members[] = {{"1.2.826.0.1.3680043.9.7777.300", 10, 8, 1, 30},
                              {"1.2.826.0.1.3680043.9.7777.300", 10, 8, 2, 31},
                              {"1.2.826.0.1.3680043.9.7777.300", 10, 8, 3, 32},
                              {"1.2.826.0.1.3680043.9.7777.200", 6, 4, 1, 70},
                              {"1.2.826.0.1.3680043.9.7777.200", 6, 4, 2, 71}};
    int n = 0;
    for (const Member& m : members) {
        Image image;
        image.rows = m.rows;
        image.columns = m.columns;
        image.instance = m.instance;
        image.extraLines = std::string("(0020,000e) UI [") + m.uid + "]\n";
        image.pixels = Pack16(std::vector<int32_t>(size_t(m.rows * m.columns), m.value));
        const std::string name = "im" + std::to_string(n++);
        fs::rename(WriteDICOM(dir, name, image), dir / "study" / name);
    }

    const std::string projects = (dir / "projects").string();
    const Outcome listed = RunLumivox(dir, {"convert", (dir / "study").string(), projects});
    EXPECT_EQ(listed.status, 1);
    EXPECT_NE(listed.err.find("holds 2 DICOM series"), std::string::npos) << listed.err;
    // Both series, by UID, with their size and count.
    EXPECT_NE(listed.err.find("1: 1.2.826.0.1.3680043.9.7777.200, 6 x 4, 2 files"), std::string::npos) << listed.err;
    EXPECT_NE(listed.err.find("2: 1.2.826.0.1.3680043.9.7777.300, 10 x 8, 3 files"), std::string::npos) << listed.err;
    EXPECT_NE(listed.err.find("--series N"), std::string::npos) << listed.err;
    EXPECT_FALSE(fs::exists(dir / "projects"));

    const Outcome chosen = RunLumivox(dir, {"convert", (dir / "study").string(), projects, "--series", "2"});
    ASSERT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_NE(chosen.out.find("Converted 240 voxels"), std::string::npos) << chosen.out;
    const LumivoxTest::ScopedEnv dataHomeEnv("XDG_DATA_HOME", (dir / "data-home").string());
    const LumivoxTest::ScopedEnv homeRootEnv("LUMIVOX_HOME_ROOT", (dir / "home").string());
    ProjectIO::Project project = ProjectIO::OpenProject(dir / "projects" / "study");
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    Raster block = project.GetBlockSynchronous(0, 0, MemoryReservation(), false);
    ASSERT_TRUE(block.Valid());
    for (int z = 0; z < 3; ++z) {
        uint16_t sample = 0;
        std::memcpy(&sample, block.GetScanLinePtr(3, z) + 2 * 4, 2);
        EXPECT_EQ(sample, 30 + z);
    }
    project.Close();
}

// A member of a folder's series that is cut short, or in a transfer syntax
// the reader refuses, fails the conversion naming the file; the series never
// closes up around it.
TEST(LumivoxConvertDICOMTest, AnUnreadableMemberFailsTheConversionNamingIt)
{
    TempDir dir;
    struct Case {
        const char* folder;
        // Passed through this DCMTK command: none cuts the file short.
        const char* convert;
        // The message: these around the file's path.
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {"cut", "", "conversion failed: DICOM file \"", "\""},
        {"rle", "dcmcrle", "cannot read ", " as a DICOM file: unsupported transfer syntax"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path folder = dir / c.folder;
        fs::create_directories(folder);
        for (int z = 0; z < 3; ++z) {
            Image image;
            image.rows = image.columns = 16;
            image.instance = z + 1;
            image.pixels = Pack16(std::vector<int32_t>(256, 100 * z));
            const std::string name = "s" + std::to_string(z) + ".dcm";
            fs::rename(WriteDICOM(dir, name, image, z == 1 ? c.convert : ""), folder / name);
        }
        const fs::path bad = folder / "s1.dcm";
        if (std::string(c.convert).empty()) {
            std::vector<uint8_t> bytes = ReadBytes(bad);
            bytes.resize(bytes.size() - 100);
            WriteBytes(bad, bytes);
        }

        const fs::path projects = dir / (std::string(c.folder) + "-projects");
        const Outcome o = RunLumivox(dir, {"convert", folder.string(), projects.string()});
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_EQ(o.out.find("Converted"), std::string::npos) << o.out;
        EXPECT_NE(o.err.find(c.before + bad.string() + c.after), std::string::npos) << o.err;
    }
}

// Signed samples keep their meaning across the whole volume: planes of a CT
// series and of a signed TIFF stack with different smallest samples store one
// value as one stored value, and the project maps every stored value back to
// the source's (the mapping shown by info).
TEST(LumivoxConvertDICOMTest, SignedVolumesMapBackToTheirValuesInEveryPlane)
{
    TempDir dir;
    // Plane z: a minimum of -1000 - 500 z at (0, 0), else 40 + 10 z + x.
    const auto source = [](int x, int y, int z) { return x == 0 && y == 0 ? -1000 - 500 * z : 40 + 10 * z + x; };
    fs::create_directories(dir / "ct");
    for (int z = 0; z < 3; ++z) {
        Image image;
        image.pixelRepresentation = 1;
        image.instance = z + 1;
        std::vector<int32_t> values;
        for (int y = 0; y < image.rows; ++y)
            for (int x = 0; x < image.columns; ++x)
                values.push_back(source(x, y, z));
        image.pixels = Pack16(values);
        const std::string name = "ct" + std::to_string(z) + ".dcm";
        fs::rename(WriteDICOM(dir, name, image), dir / "ct" / name);
    }
    WriteText(dir / "write.py", "import numpy as np, tifffile\n"
                                "z, y, x = np.meshgrid(np.arange(3), np.arange(4), np.arange(4), indexing='ij')\n"
                                "a = np.where((x == 0) & (y == 0), -1000 - 500 * z, 40 + 10 * z + x)\n"
                                "tifffile.imwrite('" + (dir / "signed.tif").string() + "', a.astype(np.int16), photometric='minisblack')\n");
    ASSERT_TRUE(RunTool("/usr/bin/python3 " + ShellQuote(dir / "write.py"), dir.Path())) << "needs python3-tifffile";

    for (const fs::path input : {dir / "ct", dir / "signed.tif"}) {
        SCOPED_TRACE(input.filename().string());
        const std::string name = input.stem().string();
        const Outcome convert = RunLumivox(dir, {"convert", input.string(), (dir / "projects").string()});
        ASSERT_EQ(convert.status, 0) << convert.err;
        const Outcome info = RunLumivox(dir, {"info", (dir / "projects" / name).string()});
        EXPECT_NE(info.out.find("Values       source value = stored value - 32768"), std::string::npos) << info.out;

        const LumivoxTest::ScopedEnv dataHomeEnv("XDG_DATA_HOME", (dir / "data-home").string());
        const LumivoxTest::ScopedEnv homeRootEnv("LUMIVOX_HOME_ROOT", (dir / "home").string());
        ProjectIO::Project project = ProjectIO::OpenProject(dir / "projects" / name);
        ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
        Raster block = project.GetBlockSynchronous(0, 0, MemoryReservation(), false);
        ASSERT_TRUE(block.Valid());
        for (int z = 0; z < 3; ++z)
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) {
                    uint16_t stored = 0;
                    std::memcpy(&stored, block.GetScanLinePtr(y, z) + 2 * x, 2);
                    EXPECT_EQ(project.ToSourceValue(stored), source(x, y, z)) << x << "," << y << "," << z;
                }
        project.Close();
    }
}

// A series' Rescale Slope and Intercept become the project's value mapping,
// joined with the signed samples' shift: the stored values stay the file's
// (shifted when signed), info prints the mapping, and ToSourceValue gives
// the rescaled values (a CT's Hounsfield units).
TEST(LumivoxConvertDICOMTest, RescaledSeriesMapToTheirUnits)
{
    TempDir dir;
    struct Row {
        const char* name;
        int signedness;
        const char* rescale; // dump lines
        int storedShift;     // stored = file value + shift
        double slope, intercept;
        const char* shown;
    };
    const Row rows[] = {
        {"ct", 0, "(0028,1052) DS [-1024]\n(0028,1053) DS [1]\n", 0, 1.0, -1024.0,
         "source value = stored value - 1024"},
        {"signedct", 1, "(0028,1052) DS [-1024]\n(0028,1053) DS [1]\n", 32768, 1.0, -1024.0,
         "source value = stored value - 33792"},
        {"quarter", 0, "(0028,1053) DS [0.25]\n", 0, 0.25, 0.0, "source value = stored value x 0.25"},
        {"signedslope", 1, "(0028,1052) DS [100]\n(0028,1053) DS [2]\n", 32768, 2.0, 100.0,
         "source value = stored value x 2 - 65436"},
    };
    // Planes of 5 x 3 (an odd size the block tree rounds up), plane z
    // holding values from -1000 up when signed, from 0 up otherwise.
    const auto fileValue = [](const Row& row, int x, int y, int z) {
        return (row.signedness ? -1000 : 0) + 700 * z + 40 * y + x;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path folder = dir / row.name;
        fs::create_directories(folder);
        for (int z = 0; z < 3; ++z) {
            Image image;
            image.columns = 5;
            image.rows = 3;
            image.instance = z + 1;
            image.pixelRepresentation = row.signedness;
            image.extraLines = row.rescale;
            std::vector<int32_t> values;
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 5; ++x)
                    values.push_back(fileValue(row, x, y, z));
            image.pixels = Pack16(values);
            const std::string name = "plane" + std::to_string(z) + ".dcm";
            fs::rename(WriteDICOM(dir, name, image), folder / name);
        }
        const Outcome convert = RunLumivox(dir, {"convert", folder.string(), (dir / "projects").string()});
        ASSERT_EQ(convert.status, 0) << convert.err;
        const Outcome info = RunLumivox(dir, {"info", (dir / "projects" / row.name).string()});
        EXPECT_NE(info.out.find(std::string("Values       ") + row.shown + "\n"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Size         5 x 3 x 3 voxels (the block tree covers 8 x 4 x 4)"), std::string::npos)
            << info.out;

        const LumivoxTest::ScopedEnv dataHomeEnv("XDG_DATA_HOME", (dir / "data-home").string());
        const LumivoxTest::ScopedEnv homeRootEnv("LUMIVOX_HOME_ROOT", (dir / "home").string());
        ProjectIO::Project project = ProjectIO::OpenProject(dir / "projects" / row.name);
        ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
        Raster block = project.GetBlockSynchronous(0, 0, MemoryReservation(), false);
        ASSERT_TRUE(block.Valid());
        for (int z = 0; z < 3; ++z)
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 5; ++x) {
                    uint16_t stored = 0;
                    std::memcpy(&stored, block.GetScanLinePtr(y, z) + 2 * x, 2);
                    const int value = fileValue(row, x, y, z);
                    EXPECT_EQ(stored, value + row.storedShift) << x << "," << y << "," << z;
                    EXPECT_EQ(project.ToSourceValue(stored), value * row.slope + row.intercept)
                        << x << "," << y << "," << z;
                }
        project.Close();
    }

    // Files of one series that rescale differently: nothing is written, and
    // the message names the file.
    const fs::path mixed = dir / "mixed";
    fs::create_directories(mixed);
    for (int z = 0; z < 2; ++z) {
        Image image;
        image.instance = z + 1;
        image.extraLines = z == 0 ? "(0028,1052) DS [-1024]\n" : "(0028,1052) DS [0]\n";
        image.pixels = Pack16(std::vector<int32_t>(16, 100));
        const std::string name = "plane" + std::to_string(z) + ".dcm";
        fs::rename(WriteDICOM(dir, name, image), mixed / name);
    }
    const Outcome refused = RunLumivox(dir, {"convert", mixed.string(), (dir / "refused").string()});
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find("\"" + (mixed / "plane1.dcm").string() + "\" rescales its values as stored x 1 + 0, but \"" +
                               (mixed / "plane0.dcm").string() + "\" of the same series as stored x 1 - 1024"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(dir / "refused" / "mixed"));
}
