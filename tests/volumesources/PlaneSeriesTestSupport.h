// Test helpers of the readers that take one picture file per plane (JPEG,
// PNG): series written to a temporary folder, whole-plane reads, and the
// checks that every such reader shares (refused partial reads, zero planes
// for unfit files, decoding on many threads at once).
#pragma once

#include "volumesources/IReader.h"
#include "foundation/RasterTestSupport.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace PlaneSeriesTestSupport {

// The files of a series and the pictures written to them, plane by plane.
template <typename Image>
struct PictureSeries {
    std::vector<std::string> files;
    std::vector<Image> images;
};

// Writes count pictures, make(i) to dir/<stem><i><extension>, with write.
template <typename Image, typename Make>
PictureSeries<Image> WriteSeries(const LumivoxTest::TempDir& dir, const std::string& stem,
                                 const std::string& extension, int count, const Make& make,
                                 void (*write)(const std::filesystem::path&, const Image&))
{
    PictureSeries<Image> series;
    for (int i = 0; i < count; ++i) {
        series.images.push_back(make(i));
        series.files.push_back((dir / (stem + std::to_string(i) + extension)).string());
        write(series.files.back(), series.images.back());
    }
    return series;
}

// Plane z, whole.
inline Raster ReadPlane(IReader& reader, int z)
{
    const glm::ivec3 size = reader.GetSize();
    return reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, 1), 0);
}

// The voxel bytes of row y of plane 0, without the padding.
inline std::vector<uint8_t> RowBytes(const Raster& raster, int y)
{
    const uint8_t* row = raster.GetScanLinePtr(y, 0);
    return std::vector<uint8_t>(row, row + raster.GetScanLineSize());
}

// True when every voxel byte of plane 0 is zero (the row padding is not
// looked at).
inline bool AllVoxelsZero(const Raster& raster)
{
    for (int y = 0; y < raster.GetSize().y; ++y)
        for (uint8_t b : RowBytes(raster, y))
            if (b != 0)
                return false;
    return true;
}

struct BlockRequest {
    glm::ivec3 offset;
    glm::ivec3 size;
};

// Each request for less (or more) than one whole plane asserts with the
// message and gives nothing; the whole plane at wholePlane.offset reads
// without an assertion.
template <size_t N>
void ExpectOnlyWholePlanesRead(IReader& reader, const BlockRequest (&requests)[N], const std::string& message,
                               const BlockRequest& wholePlane)
{
    for (const BlockRequest& request : requests) {
        RasterTestSupport::AssertionRecorder assertions;
        EXPECT_FALSE(reader.ReadBlock(request.offset, request.size, 0).Valid());
        EXPECT_TRUE(assertions.Saw(message));
    }
    RasterTestSupport::AssertionRecorder assertions;
    EXPECT_TRUE(reader.ReadBlock(wholePlane.offset, wholePlane.size, 0).Valid());
    EXPECT_EQ(assertions.Count(), 0u);
}

// Plane z, whose file cannot be read or does not fit the series, fails its
// read with an error naming the file, and a warning names it too.
inline void ExpectReadFailureNamingTheFile(IReader& reader, int z, const std::string& file)
{
    SCOPED_TRACE(file);
    LumivoxTest::LogCapture log;
    try {
        ReadPlane(reader, z);
        ADD_FAILURE() << "plane " << z << " was read";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
    }
    EXPECT_TRUE(log.Contains("W: ")) << log.Text();
    EXPECT_TRUE(log.Contains(file)) << log.Text();
}

// A reader given `limit` as its memory limit refuses the one-file series
// `file`: no planes, and the log holds `logged`.
template <typename Reader>
void ExpectRefusedUnderMemoryLimit(const std::string& file, uint64_t limit, const std::string& logged)
{
    SCOPED_TRACE(file);
    LumivoxTest::LogCapture log;
    Reader reader;
    reader.SetMemoryLimit(limit);
    EXPECT_FALSE(reader.OpenFiles({file}));
    EXPECT_EQ(reader.GetSize(), glm::ivec3(0, 0, 1));
    EXPECT_TRUE(log.Contains(logged)) << log.Text();
}

// Reads planes 0 .. planes - 1 on eight threads, twenty rounds each, every
// thread starting at another plane; gives how many reads isRight refused. A
// read that fails is handed to isRight as an invalid plane.
inline int CountWrongConcurrentReads(IReader& reader, int planes,
                                     const std::function<bool(const Raster& plane, int z)>& isRight)
{
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                const int z = (t + round) % planes;
                Raster plane;
                try {
                    plane = ReadPlane(reader, z);
                } catch (const std::runtime_error&) {
                    plane = Raster();
                }
                if (!isRight(plane, z))
                    ++wrong;
            }
        });
    for (auto& thread : threads)
        thread.join();
    return wrong.load();
}

} // namespace PlaneSeriesTestSupport
