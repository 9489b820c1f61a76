// `lumivox convert` on single-file formats that hold whole volumes (CZI, LIF,
// Imaris/HDF5): the built program runs in a child process on files the test
// writes, and the project it writes is opened here.
#include "volumesources/CZIWriterForTests.h"
#include "volumesources/ImarisTestSupport.h"
#include "volumesources/VolumeFileFixtures.h"
#include "foundation/RasterTestSupport.h"
#include "projectstore/ProjectIO.h"
#include "support/SanitizerBuild.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "ProgramRunSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using LumivoxTest::ShellQuote;
using LumivoxTest::TempDir;
using ProgramRunSupport::Outcome;
using ProgramRunSupport::RunLumivox;
using VolumeFileFixtures::CZIFixture;
using VolumeFileFixtures::ImarisFixture;
using VolumeFileFixtures::LIFFixture;
namespace fs = std::filesystem;

namespace {

// What a converted project must hold: its shape, calibration, and the value
// of voxel (x, y, z) of a channel in a frame.
struct Expected {
    glm::ivec3 size;
    int channels;
    int frames;
    ProjectIO::DataType dataType;
    glm::vec3 voxelSize;
    std::string unit;
    std::function<uint32_t(int x, int y, int z, int channel, int frame)> value;
};

// Converts `input` with the built program and checks the project against
// `expected`: every voxel of every frame and channel, the sources being small
// enough to fit one block.
void ConvertAndCheck(const TempDir& dir, const fs::path& input, const std::string& name, const Expected& expected,
                     const std::vector<std::string>& options = {})
{
    std::vector<std::string> args = {"convert", input.string(), (dir / "projects").string(), "--name", name};
    args.insert(args.end(), options.begin(), options.end());
    const Outcome convert = RunLumivox(dir, args);
    ASSERT_EQ(convert.status, 0) << convert.err;
    // The project keeps the extent its blocks cover; the source's own size
    // shows in the command's report.
    const glm::ivec3& size = expected.size;
    const std::string shape = "(" + std::to_string(size.x) + " x " + std::to_string(size.y) + " x " +
                              std::to_string(size.z) + " voxels, " + std::to_string(expected.frames) + " frame";
    EXPECT_NE(convert.err.find(shape), std::string::npos) << convert.err;
    const std::string voxels = std::to_string(size.x * size.y * size.z * expected.frames);
    EXPECT_NE(convert.out.find("Converted " + voxels + " voxels"), std::string::npos) << convert.out;

    const LumivoxTest::ScopedEnv dataHomeEnv("XDG_DATA_HOME", (dir / "data-home").string());
    const LumivoxTest::ScopedEnv homeRootEnv("LUMIVOX_HOME_ROOT", (dir / "home").string());
    ProjectIO::Project project = ProjectIO::OpenProject(dir / "projects" / name);
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    EXPECT_EQ(project.GetBlockSize(), (size + 3) / 4 * 4);
    EXPECT_EQ(int(project.GetChannelCount()), expected.channels);
    EXPECT_EQ(project.GetFrameCount(), expected.frames);
    EXPECT_EQ(project.GetDataType(), expected.dataType);
    const glm::vec3 voxel = project.GetVoxelSize();
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_NEAR(voxel[axis], expected.voxelSize[axis], 1e-4f) << "axis " << axis;
    EXPECT_EQ(project.GetVoxelUnit(), expected.unit);

    for (int frame = 0; frame < expected.frames; ++frame) {
        Raster block = project.GetBlockSynchronous(frame, 0, MemoryReservation(), false);
        ASSERT_TRUE(block.Valid()) << "frame " << frame;
        int mismatches = 0;
        for (int channel = 0; channel < expected.channels; ++channel)
            for (int z = 0; z < expected.size.z; ++z)
                for (int y = 0; y < expected.size.y; ++y)
                    for (int x = 0; x < expected.size.x; ++x) {
                        const uint32_t want = expected.value(x, y, z, channel, frame);
                        const uint32_t got = expected.dataType == ProjectIO::UINT8
                                                 ? RasterTestSupport::Get<uint8_t>(block, x, y, z, channel)
                                                 : RasterTestSupport::Get<uint16_t>(block, x, y, z, channel);
                        if (got != want && mismatches++ < 5)
                            ADD_FAILURE() << "voxel " << x << "," << y << "," << z << " channel " << channel
                                          << " frame " << frame << ": " << got << " instead of " << want;
                    }
        EXPECT_EQ(mismatches, 0) << "frame " << frame;
    }
    project.Close();
}
} // namespace

// Each format converts with its shape, type, calibration and voxels: CZI
// tiles unmirrored, LIF channels of a slice interleaved, every Imaris time
// point and channel at full resolution.
TEST(LumivoxConvertFormatsTest, ConvertsCZILIFAndImarisFiles)
{
    TempDir dir;
    const std::string micrometre = "\xCE\xBCm";
    {
        SCOPED_TRACE("CZI");
        CZIWriterForTests::Write((dir / "tiles.czi").string(), CZIFixture().bytes);
        ConvertAndCheck(dir, dir / "tiles.czi", "czi",
                        {{6, 4, 3}, 2, 1, ProjectIO::UINT16, {0.2f, 0.2f, 1.0f}, micrometre,
                         [](int x, int y, int z, int c, int) { return uint32_t(1000 * c + 100 * z + 10 * y + x); }});
    }
    {
        SCOPED_TRACE("LIF");
        LIFWriterForTests::Write((dir / "stack.lif").string(), LIFFixture().bytes);
        ConvertAndCheck(dir, dir / "stack.lif", "lif",
                        {{5, 3, 2}, 2, 1, ProjectIO::UINT8, {1.0f, 2.0f, 5.0f}, micrometre,
                         [](int x, int y, int z, int c, int) { return uint32_t(100 * c + 20 * z + 5 * y + x); }});
    }
    const ImarisTestSupport::FixtureSpec spec = ImarisFixture();
    const Expected imaris{spec.size, 2, 2, ProjectIO::UINT16, {0.5f, 0.5f, 2.0f}, micrometre,
                          [](int x, int y, int z, int c, int t) {
                              return ImarisTestSupport::PatternValue(x, y, z, 0, t, c, 2);
                          }};
    // The same file named as Imaris names it and as a plain HDF5 file.
    for (const char* file : {"volume.ims", "volume.h5"}) {
        SCOPED_TRACE(file);
        ImarisTestSupport::WriteFixture((dir / file).string(), spec);
        ConvertAndCheck(dir, dir / file, fs::path(file).extension().string().substr(1), imaris);
    }
    // Without a calibration the voxels are of unit size, and so named.
    {
        SCOPED_TRACE("uncalibrated CZI");
        using namespace CZIWriterForTests;
        Write((dir / "plain.czi").string(),
              Build(Metadata(2, 2, 1, 1, "Gray8"), {Tile(0, 0, 2, 2, 0, {1, 2, 3, 4})}).bytes);
        ConvertAndCheck(dir, dir / "plain.czi", "plain",
                        {{2, 2, 1}, 1, 1, ProjectIO::UINT8, {1.0f, 1.0f, 1.0f}, "pixel",
                         [](int x, int y, int, int, int) { return uint32_t(1 + x + 2 * (1 - y)); }});
    }
}

// Files the readers cannot use are refused before anything is written, with
// a message naming the file; a volume file is converted only on its own.
TEST(LumivoxConvertFormatsTest, UnusableFilesExitNonZeroAndWriteNothing)
{
    TempDir dir;
    const auto save = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        CZIWriterForTests::Write((dir / name).string(), bytes);
        return (dir / name).string();
    };
    const std::vector<uint8_t> czi = CZIFixture().bytes;
    const std::vector<uint8_t> lif = LIFFixture().bytes;
    ImarisTestSupport::WriteFixture((dir / "whole.ims").string(), ImarisFixture());
    std::vector<uint8_t> ims;
    {
        std::ifstream in(dir / "whole.ims", std::ios::binary);
        ims.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    CZIWriterForTests::CZIFile directoryFirst =
        CZIWriterForTests::Build(CZIWriterForTests::Metadata(2, 2, 1, 1, "Gray8"),
                                 {CZIWriterForTests::Tile(0, 0, 2, 2, 0, {1, 2, 3, 4})}, "ZISRAWDIRECTORY");
    const std::string text = "not a volume\n";

    struct Case {
        const char* what;
        std::vector<std::string> inputs;
        int status;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"CZI cut short", {save("cut.czi", {czi.begin(), czi.begin() + czi.size() / 2})}, 1, "cut.czi"},
        {"CZI without its file segment", {save("nofile.czi", directoryFirst.bytes)}, 1, "nofile.czi"},
        {"LIF cut in its description", {save("cut.lif", {lif.begin(), lif.begin() + 40})}, 1, "cut.lif"},
        {"text named .ims", {save("text.ims", {text.begin(), text.end()})}, 1, "not an HDF5 file"},
        {"HDF5 cut short", {save("cut.h5", {ims.begin(), ims.begin() + ims.size() / 2})}, 1, "cut.h5"},
        {"CZI with another file", {save("a.czi", czi), save("b.czi", czi)}, 2, "on its own"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        args.insert(args.end(), {(dir / "projects").string(), "--name", "out"});
        const Outcome o = RunLumivox(dir, args);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_FALSE(fs::exists(dir / "projects" / "out"));
    }
    const Outcome timed = RunLumivox(dir, {"convert", save("t.lif", lif), (dir / "projects").string(), "--time-series"});
    EXPECT_EQ(timed.status, 2) << timed.err;
    EXPECT_FALSE(fs::exists(dir / "projects"));
}

// A file whose header states far more than it holds is refused at once,
// within a few megabytes, and leaves no project: a 36-byte JPEG stating a
// 20553 x 20039 picture of four components (1.6 GB a plane) without the
// tables to decode it, and an Imaris file of a few kilobytes whose data sets
// state 2^30 voxels a side.
TEST(LumivoxConvertFormatsTest, HeadersStatingHugeSourcesAreRefusedBeforeAnythingIsBuilt)
{
    TempDir dir;
    const uint8_t jpeg[36] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x14, 0x08, 0x4E, 0x47, 0x50, 0x49, 0x04,
                              0x01, 0x11, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00, 0x04, 0x11, 0x00,
                              0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0xFF, 0xD9};
    std::ofstream(dir / "lying.jpg", std::ios::binary).write(reinterpret_cast<const char*>(jpeg), sizeof(jpeg));
    ImarisTestSupport::FixtureSpec huge;
    huge.size = glm::ivec3(1 << 30);
    huge.unwritten = true;
    ImarisTestSupport::WriteFixture((dir / "huge.ims").string(), huge);
    ASSERT_LT(fs::file_size(dir / "huge.ims"), 1u << 20);

    struct Case {
        const char* file;
        const char* message;
    };
    for (const Case& c : {Case{"lying.jpg", "Quantization table 0x00 was not defined"},
                          Case{"huge.ims", "larger than a project holds"}}) {
        SCOPED_TRACE(c.file);
        const std::string home = (dir / "data-home").string();
        const fs::path peak = dir / "peak-kb";
        // The processor time, not the wall time, so that a busy machine
        // does not fail the run.
        const Outcome o = ProgramRunSupport::RunShellCommand(
            dir,
            "LUMIVOX_HOME_ROOT=" + ShellQuote((dir / "home").string()) + " XDG_DATA_HOME=" + ShellQuote(home) +
                " XDG_CONFIG_HOME=" + ShellQuote(home) + " /usr/bin/time -f '%U %S %M' -o " +
                ShellQuote(peak.string()) + " " + ShellQuote(LUMIVOX_CLI) + " convert " +
                ShellQuote((dir / c.file).string()) + " " + ShellQuote((dir / "projects").string()) + " --name out",
            "cli");
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        // time's last line: user and system seconds and the peak resident
        // kilobytes (after a line on the exit status).
        std::string measured = LumivoxTest::ReadText(peak);
        while (!measured.empty() && std::isspace(static_cast<unsigned char>(measured.back())))
            measured.pop_back();
        std::istringstream last(measured.substr(measured.find_last_of('\n') + 1));
        double user = 0.0, system = 0.0;
        long long kilobytes = 0;
        ASSERT_TRUE(last >> user >> system >> kilobytes) << measured;
        if (!LumivoxTest::kAddressSanitizer) {
            EXPECT_LT(user + system, 2.0) << "processor seconds";
            EXPECT_LT(kilobytes, 200 * 1024) << "peak resident kilobytes";
        }
        EXPECT_FALSE(fs::exists(dir / "projects" / "out"));
    }
}

namespace {

// Runs a tifffile script (Debian's python3-tifffile) in `dir`.
void WriteWithTifffile(const TempDir& dir, const std::string& body)
{
    std::ofstream(dir / "write.py") << "import numpy as np, tifffile\n" << body;
    ASSERT_EQ(std::system(("cd " + ShellQuote(dir.Path().string()) + " && /usr/bin/python3 write.py").c_str()), 0)
        << "needs python3-tifffile";
}

} // namespace

// TIFF stacks as Fiji and tifffile write them keep their channels and
// calibration: an ImageJ hyperstack's unit, spacing and resolution, an
// OME-TIFF's channels (pages in its dimension order) and physical sizes; a
// --voxel-size replaces what the file says.
TEST(LumivoxConvertFormatsTest, ConvertsImageJAndOMEStacksWithTheirChannelsAndCalibration)
{
    TempDir dir;
    WriteWithTifffile(dir,
                      "z, c, y, x = np.meshgrid(np.arange(4), np.arange(2), np.arange(6), np.arange(8), indexing='ij')\n"
                      "a = (1000 * c + 100 * z + 10 * y + x).astype(np.uint16)\n"
                      "tifffile.imwrite('ij.tif', a, imagej=True, resolution=(2.0, 2.0),\n"
                      "                 metadata={'axes': 'ZCYX', 'spacing': 2.0, 'unit': 'micron'})\n"
                      "tifffile.imwrite('cells.ome.tif', np.ascontiguousarray(a.transpose(1, 0, 2, 3)), ome=True,\n"
                      "                 metadata={'axes': 'CZYX', 'PhysicalSizeX': 0.3, 'PhysicalSizeY': 0.3,\n"
                      "                           'PhysicalSizeZ': 1.2})\n");
    const std::string micrometre = "\xCE\xBCm";
    const auto value = [](int x, int y, int z, int c, int) { return uint32_t(1000 * c + 100 * z + 10 * y + x); };
    {
        SCOPED_TRACE("ImageJ");
        ConvertAndCheck(dir, dir / "ij.tif", "ij", {{8, 6, 4}, 2, 1, ProjectIO::UINT16, {0.5f, 0.5f, 2.0f}, micrometre, value});
    }
    {
        SCOPED_TRACE("OME");
        ConvertAndCheck(dir, dir / "cells.ome.tif", "ome",
                        {{8, 6, 4}, 2, 1, ProjectIO::UINT16, {0.3f, 0.3f, 1.2f}, micrometre, value});
        const Outcome info = RunLumivox(dir, {"info", (dir / "projects" / "ome").string()});
        EXPECT_NE(info.out.find("Voxel size   0.3 x 0.3 x 1.2 " + micrometre), std::string::npos) << info.out;
    }
    {
        SCOPED_TRACE("--voxel-size");
        ConvertAndCheck(dir, dir / "ij.tif", "given",
                        {{8, 6, 4}, 2, 1, ProjectIO::UINT16, {1.0f, 1.0f, 4.0f}, "nm", value}, {"--voxel-size", "1,1,4:nm"});
        ConvertAndCheck(dir, dir / "cells.ome.tif", "kept-unit",
                        {{8, 6, 4}, 2, 1, ProjectIO::UINT16, {0.5f, 0.5f, 3.0f}, micrometre, value},
                        {"--voxel-size", "0.5,0.5,3"});
    }
    for (const char* bad : {"1,1", "1,1,0", "1,-1,2", "1,1,2:", "a,b,c", "1,1,2,3"}) {
        SCOPED_TRACE(bad);
        const Outcome o = RunLumivox(dir, {"convert", (dir / "ij.tif").string(), (dir / "projects").string(), "--name",
                                           "bad", "--voxel-size", bad});
        EXPECT_EQ(o.status, 2) << o.err;
        EXPECT_NE(o.err.find("--voxel-size"), std::string::npos) << o.err;
    }
}

// A stack that cannot be kept whole (more channels than a project holds, a
// file cut short) stops with one line naming the file, and writes nothing.
TEST(LumivoxConvertFormatsTest, StacksThatWouldLosePlanesOrChannelsAreRefused)
{
    TempDir dir;
    WriteWithTifffile(dir,
                      "a = np.arange(5 * 5 * 6 * 8, dtype=np.uint16).reshape(5, 5, 6, 8)\n"
                      "tifffile.imwrite('five.tif', a, imagej=True, metadata={'axes': 'ZCYX'})\n"
                      "tifffile.imwrite('whole.tif', np.zeros((30, 32, 32), np.uint16), imagej=True)\n"
                      "data = open('whole.tif', 'rb').read()\n"
                      "open('cut.tif', 'wb').write(data[:len(data) * 6 // 10])\n"
                      "tifffile.imwrite('plain.tif', np.zeros((30, 32, 32), np.uint16))\n"
                      "data = open('plain.tif', 'rb').read()\n"
                      "open('plaincut.tif', 'wb').write(data[:len(data) * 6 // 10])\n");
    const std::pair<const char*, const char*> cases[] = {
        {"five.tif", "5 channels, more than the 4 a project holds"},
        {"cut.tif", "cut short"},
        {"plaincut.tif", "cut short"},
    };
    for (const auto& [file, message] : cases) {
        SCOPED_TRACE(file);
        const Outcome o = RunLumivox(dir, {"convert", (dir / file).string(), (dir / "projects").string(), "--name", "out"});
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_NE(o.err.find(file), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(message), std::string::npos) << o.err;
        EXPECT_FALSE(fs::exists(dir / "projects" / "out"));
    }
}
