// Test helpers: Imaris-layout HDF5 files written with the HDF5 library, the
// voxel pattern they hold, and assertion capture that tolerates worker
// threads.
#pragma once

#include "foundation/MessageBox.h"
#include "foundation/RasterTestSupport.h"
#include "support/AssertCapture.h"

#include <hdf5.h>

#include <glm/common.hpp>
#include <glm/vec3.hpp>
#include <glm/vector_relational.hpp>
#include <glm/vec4.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ImarisTestSupport {

// What a fixture file holds.
struct FixtureSpec {
    glm::ivec3 size{16, 16, 16}; // full resolution
    int levels = 1;              // "ResolutionLevel 0" .. levels - 1
    int frames = 1;
    int channels = 1;
    // Bytes per voxel of unsigned integer data (1, 2, 4), or 0 for 32-bit floats.
    int bytes = 2;
    glm::vec3 extMin{0.0f};
    glm::vec3 extMax{16.0f};
    std::string unit = "um";
    bool imageInfo = true; // "DataSetInfo/Image" with sizes and extents
    // The size "X", "Y" and "Z" state when it is not `size` (the data's);
    // (0, 0, 0): `size`.
    glm::ivec3 statedSize{0};
    bool timeInfo = true;  // "DataSetInfo/TimeInfo/FileTimePoints"
    int statedFrames = 0;  // what "FileTimePoints" states when not 0; `frames` otherwise
    // Scene: "Points<k>" groups (absent where the optional is not set).
    std::vector<std::vector<glm::vec4>> points;
    std::vector<int> pointGroupNumbers; // group number of each entry of `points`; default 0, 1, ...
    struct Filament {
        std::vector<std::array<float, 5>> vertices;
        std::vector<std::array<int64_t, 2>> segments;
    };
    std::vector<Filament> filaments;
    // Data sets chunked and left unwritten: a file of a few kilobytes whose
    // data sets state `size` (reads give zeros).
    bool unwritten = false;
    // A voxel value overriding the pattern, or -1 to keep it.
    std::function<int64_t(int x, int y, int z, int level)> overrideValue;
};

// The size of level l: each axis halved l times, truncating, never below 1.
inline glm::ivec3 LevelSize(const glm::ivec3& size, int level)
{
    glm::ivec3 s = size;
    for (int i = 0; i < level; ++i)
        s = glm::max(s / 2, glm::ivec3(1));
    return s;
}

// The pattern value of a voxel, wrapped to the data's range.
inline uint32_t PatternValue(int x, int y, int z, int level, int frame, int channel, int bytes)
{
    const uint32_t v = uint32_t(x * 3 + y * 5 + z * 7 + level * 11 + frame * 13 + channel * 17 + 1);
    if (bytes == 1)
        return v & 0xFF;
    if (bytes == 2)
        return v % 0xFFFF; // 0xFFFF stays free for markers
    return v;
}

inline void WriteTextAttribute(hid_t object, const char* name, const std::string& text)
{
    // As Imaris stores them: an array of one-byte strings.
    const hsize_t count = text.size();
    hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, 1);
    hid_t space = H5Screate_simple(1, &count, nullptr);
    hid_t attribute = H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(attribute, type, text.data());
    H5Aclose(attribute);
    H5Sclose(space);
    H5Tclose(type);
}

inline std::string Number(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.9g", value);
    return text;
}

// Creation properties of groups or datasets (kind) that record no object
// times; made once per kind and kept.
inline hid_t UntimedCreation(hid_t kind)
{
    static const hid_t groups = [] {
        hid_t properties = H5Pcreate(H5P_GROUP_CREATE);
        H5Pset_obj_track_times(properties, 0);
        return properties;
    }();
    static const hid_t datasets = [] {
        hid_t properties = H5Pcreate(H5P_DATASET_CREATE);
        H5Pset_obj_track_times(properties, 0);
        return properties;
    }();
    return kind == H5P_GROUP_CREATE ? groups : datasets;
}

template <typename T>
void WriteTable(hid_t parent, const char* name, hid_t memoryType, hid_t fileType, const std::vector<T>& values,
                hsize_t width)
{
    const hsize_t dims[2] = {values.size() / width, width};
    hid_t space = H5Screate_simple(2, dims, nullptr);
    hid_t dataset =
        H5Dcreate2(parent, name, fileType, space, H5P_DEFAULT, UntimedCreation(H5P_DATASET_CREATE), H5P_DEFAULT);
    if (!values.empty())
        H5Dwrite(dataset, memoryType, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
    H5Dclose(dataset);
    H5Sclose(space);
}

// Writes the file; EXPECTs that the library accepted it. Objects record no
// times, so a spec always gives the same bytes.
inline void WriteFixture(const std::string& path, const FixtureSpec& spec)
{
    hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    ASSERT_GE(file, 0) << path;
    const hid_t groups = UntimedCreation(H5P_GROUP_CREATE);
    const hid_t datasets = UntimedCreation(H5P_DATASET_CREATE);
    hid_t dataSet = H5Gcreate2(file, "DataSet", H5P_DEFAULT, groups, H5P_DEFAULT);
    const hid_t fileType = spec.bytes == 1   ? H5T_STD_U8LE
                           : spec.bytes == 2 ? H5T_STD_U16LE
                           : spec.bytes == 4 ? H5T_STD_U32LE
                                             : H5T_IEEE_F32LE;
    for (int level = 0; level < spec.levels; ++level) {
        const std::string levelName = "ResolutionLevel " + std::to_string(level);
        hid_t levelGroup = H5Gcreate2(dataSet, levelName.c_str(), H5P_DEFAULT, groups, H5P_DEFAULT);
        const glm::ivec3 s = LevelSize(spec.size, level);
        for (int frame = 0; frame < spec.frames; ++frame) {
            const std::string frameName = "TimePoint " + std::to_string(frame);
            hid_t frameGroup = H5Gcreate2(levelGroup, frameName.c_str(), H5P_DEFAULT, groups, H5P_DEFAULT);
            for (int channel = 0; channel < spec.channels; ++channel) {
                const std::string channelName = "Channel " + std::to_string(channel);
                hid_t channelGroup =
                    H5Gcreate2(frameGroup, channelName.c_str(), H5P_DEFAULT, groups, H5P_DEFAULT);
                const hsize_t dims[3] = {hsize_t(s.z), hsize_t(s.y), hsize_t(s.x)};
                hid_t space = H5Screate_simple(3, dims, nullptr);
                if (spec.unwritten) {
                    hid_t chunked = H5Pcopy(datasets);
                    const hsize_t chunk[3] = {std::min<hsize_t>(dims[0], 64), std::min<hsize_t>(dims[1], 64),
                                              std::min<hsize_t>(dims[2], 64)};
                    H5Pset_chunk(chunked, 3, chunk);
                    hid_t data = H5Dcreate2(channelGroup, "Data", fileType, space, H5P_DEFAULT, chunked, H5P_DEFAULT);
                    EXPECT_GE(data, 0) << path;
                    H5Dclose(data);
                    H5Pclose(chunked);
                    H5Sclose(space);
                    H5Gclose(channelGroup);
                    continue;
                }
                hid_t data = H5Dcreate2(channelGroup, "Data", fileType, space, H5P_DEFAULT, datasets, H5P_DEFAULT);
                std::vector<uint32_t> integers;
                std::vector<float> floats;
                const size_t count = size_t(s.x) * s.y * s.z;
                (spec.bytes == 0 ? floats.reserve(count) : integers.reserve(count));
                for (int z = 0; z < s.z; ++z)
                    for (int y = 0; y < s.y; ++y)
                        for (int x = 0; x < s.x; ++x) {
                            int64_t value = spec.overrideValue ? spec.overrideValue(x, y, z, level) : -1;
                            if (value < 0)
                                value = PatternValue(x, y, z, level, frame, channel, spec.bytes);
                            if (spec.bytes == 0)
                                floats.push_back(float(value) + 0.5f);
                            else
                                integers.push_back(uint32_t(value));
                        }
                if (spec.bytes == 0)
                    H5Dwrite(data, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, floats.data());
                else
                    H5Dwrite(data, H5T_NATIVE_UINT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, integers.data());
                H5Dclose(data);
                H5Sclose(space);
                H5Gclose(channelGroup);
            }
            H5Gclose(frameGroup);
        }
        H5Gclose(levelGroup);
    }
    H5Gclose(dataSet);

    hid_t info = H5Gcreate2(file, "DataSetInfo", H5P_DEFAULT, groups, H5P_DEFAULT);
    if (spec.imageInfo) {
        hid_t image = H5Gcreate2(info, "Image", H5P_DEFAULT, groups, H5P_DEFAULT);
        const glm::ivec3 stated = spec.statedSize == glm::ivec3(0) ? spec.size : spec.statedSize;
        WriteTextAttribute(image, "X", std::to_string(stated.x));
        WriteTextAttribute(image, "Y", std::to_string(stated.y));
        WriteTextAttribute(image, "Z", std::to_string(stated.z));
        const char* minNames[3] = {"ExtMin0", "ExtMin1", "ExtMin2"};
        const char* maxNames[3] = {"ExtMax0", "ExtMax1", "ExtMax2"};
        for (int axis = 0; axis < 3; ++axis) {
            WriteTextAttribute(image, minNames[axis], Number(spec.extMin[axis]));
            WriteTextAttribute(image, maxNames[axis], Number(spec.extMax[axis]));
        }
        WriteTextAttribute(image, "Unit", spec.unit);
        H5Gclose(image);
    }
    if (spec.timeInfo) {
        hid_t timeInfo = H5Gcreate2(info, "TimeInfo", H5P_DEFAULT, groups, H5P_DEFAULT);
        WriteTextAttribute(timeInfo, "FileTimePoints", std::to_string(spec.statedFrames ? spec.statedFrames : spec.frames));
        H5Gclose(timeInfo);
    }
    H5Gclose(info);

    if (!spec.points.empty() || !spec.filaments.empty()) {
        hid_t scene = H5Gcreate2(file, "Scene", H5P_DEFAULT, groups, H5P_DEFAULT);
        hid_t content = H5Gcreate2(scene, "Content", H5P_DEFAULT, groups, H5P_DEFAULT);
        for (size_t k = 0; k < spec.points.size(); ++k) {
            const int number = k < spec.pointGroupNumbers.size() ? spec.pointGroupNumbers[k] : int(k);
            const std::string name = "Points" + std::to_string(number);
            hid_t group = H5Gcreate2(content, name.c_str(), H5P_DEFAULT, groups, H5P_DEFAULT);
            std::vector<float> values;
            for (const glm::vec4& p : spec.points[k])
                values.insert(values.end(), {p.x, p.y, p.z, p.w});
            WriteTable(group, "CoordsXYZR", H5T_NATIVE_FLOAT, H5T_IEEE_F32LE, values, 4);
            H5Gclose(group);
        }
        for (size_t k = 0; k < spec.filaments.size(); ++k) {
            const std::string name = "Filaments" + std::to_string(k);
            hid_t group = H5Gcreate2(content, name.c_str(), H5P_DEFAULT, groups, H5P_DEFAULT);
            hid_t graphs = H5Gcreate2(group, "Graphs", H5P_DEFAULT, groups, H5P_DEFAULT);
            std::vector<float> vertices;
            for (const auto& v : spec.filaments[k].vertices)
                vertices.insert(vertices.end(), v.begin(), v.end());
            std::vector<int64_t> segments;
            for (const auto& s : spec.filaments[k].segments)
                segments.insert(segments.end(), s.begin(), s.end());
            WriteTable(graphs, "Vertices", H5T_NATIVE_FLOAT, H5T_IEEE_F32LE, vertices, 5);
            WriteTable(graphs, "Segments", H5T_NATIVE_INT64, H5T_STD_I64LE, segments, 2);
            H5Gclose(graphs);
            H5Gclose(group);
        }
        H5Gclose(content);
        H5Gclose(scene);
    }
    EXPECT_GE(H5Fclose(file), 0) << path;
}

// Every voxel of the block equals the file's voxel at offset + (x, y, z) of
// that level, or 0 where the box leaves the level's extent.
template <typename T>
void ExpectBlockMatches(const Raster& block, const FixtureSpec& spec, const glm::ivec3& offset, int level, int frame,
                        int channel, int component = 0)
{
    ASSERT_TRUE(block.Valid());
    const glm::ivec3 extent = LevelSize(spec.size, level);
    const glm::ivec3 size = block.GetSize();
    int mismatches = 0;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x) {
                const glm::ivec3 p = offset + glm::ivec3(x, y, z);
                const bool inside = glm::all(glm::greaterThanEqual(p, glm::ivec3(0))) &&
                                    glm::all(glm::lessThan(p, extent));
                const T expected =
                    inside ? T(PatternValue(p.x, p.y, p.z, level, frame, channel, spec.bytes)) : T(0);
                const T actual = RasterTestSupport::Get<T>(block, x, y, z, component);
                if (actual != expected && mismatches++ < 5)
                    ADD_FAILURE() << "voxel " << x << "," << y << "," << z << " of the block at " << offset.x << ","
                                  << offset.y << "," << offset.z << " level " << level << ": " << actual
                                  << " instead of " << expected;
            }
    EXPECT_EQ(mismatches, 0);
}

// Records the text of every assertion dialog, from any thread, while it lives.
using AssertLog = LumivoxTest::ThreadSafeAssertCapture;

// Replaces the 16^3 16-bit data of `channel` (level 0, time point 0) by a
// data set stored outside the file: the raw bytes of `other` (external
// storage), or the same data set of the Imaris file `other` (virtual).
inline void StoreOutside(const std::string& path, int channel, const std::string& other, bool isVirtual)
{
    hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    const std::string name = "DataSet/ResolutionLevel 0/TimePoint 0/Channel " + std::to_string(channel) + "/Data";
    ASSERT_GE(H5Ldelete(file, name.c_str(), H5P_DEFAULT), 0);
    const hsize_t dims[3] = {16, 16, 16};
    hid_t space = H5Screate_simple(3, dims, nullptr);
    hid_t creation = H5Pcreate(H5P_DATASET_CREATE);
    if (isVirtual)
        EXPECT_GE(H5Pset_virtual(creation, space, other.c_str(),
                                 "DataSet/ResolutionLevel 0/TimePoint 0/Channel 0/Data", space), 0);
    else
        EXPECT_GE(H5Pset_external(creation, other.c_str(), 0, 16 * 16 * 16 * 2), 0);
    hid_t data = H5Dcreate2(file, name.c_str(), H5T_STD_U16LE, space, H5P_DEFAULT, creation, H5P_DEFAULT);
    EXPECT_GE(data, 0);
    H5Dclose(data);
    H5Pclose(creation);
    H5Sclose(space);
    H5Fclose(file);
}

// Replaces a channel's data at full resolution with a link to the data set
// `object` of the file `other`.
inline void LinkOutside(const std::string& path, int channel, const std::string& other, const std::string& object)
{
    hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    const std::string name = "DataSet/ResolutionLevel 0/TimePoint 0/Channel " + std::to_string(channel) + "/Data";
    EXPECT_GE(H5Ldelete(file, name.c_str(), H5P_DEFAULT), 0);
    EXPECT_GE(H5Lcreate_external(other.c_str(), object.c_str(), file, name.c_str(), H5P_DEFAULT, H5P_DEFAULT), 0);
    H5Fclose(file);
}

} // namespace ImarisTestSupport
