// The mask statistics calculator on small projects written through the store,
// with the region's record and mask put straight into the database: the
// measurements of every element type against a plain visit of every voxel,
// boxes reaching past the block tree, the calling order and its refusals, a
// stop from another thread, and the CSV table byte for byte.
#include "analysis/MaskStatsCalculator.h"

#include "volumesources/BlockTree.h"
#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"
#include "projectstore/ProjectIO.h"
#include "foundation/MemoryReservation.h"
#include "foundation/Raster.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

namespace {

std::string ReadFile(const SB::Path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The channel values of voxel p: small integers for integer types, quarters
// with a negative offset for floats.
double VoxelValue(const glm::ivec3& p, int channel, bool isFloat)
{
    const int n = (p.x * 7 + p.y * 13 + p.z * 29 + channel * 41) % 200;
    return isFloat ? n * 0.25 - 10.0 : double(n + channel);
}

template <typename T>
void Store(uint8_t* at, double value)
{
    const T typed = static_cast<T>(value);
    std::memcpy(at, &typed, sizeof(T));
}

// A volume of `type` filled with VoxelValue; half floats stay zero (they are
// never read).
Raster PatternVolume(Raster::DataType type, const glm::ivec3& size)
{
    Raster volume = Raster::ConstructEmpty(type, size);
    const Raster::ComponentKind kind = Raster::GetComponentKind(type);
    const uint32_t bytes = Raster::GetBytesPerComponent(kind);
    const int channels = int(Raster::GetChannelCount(type));
    const bool isFloat = type >= Raster::RF && type <= Raster::RGBAF;
    if (type >= Raster::RHF)
        return volume;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                for (int k = 0; k < channels; ++k) {
                    uint8_t* at = volume.GetScanLinePtr(y, z) + (size_t(x) * channels + k) * bytes;
                    const double v = VoxelValue({x, y, z}, k, isFloat);
                    if (isFloat)
                        Store<float>(at, v);
                    else if (bytes == 1)
                        Store<uint8_t>(at, v);
                    else if (bytes == 2)
                        Store<uint16_t>(at, v);
                    else
                        Store<uint32_t>(at, v);
                }
    return volume;
}

double ChannelAt(const Raster& volume, const glm::ivec3& p, int channel)
{
    const Raster::DataType type = volume.GetDataType();
    const uint32_t bytes = Raster::GetBytesPerComponent(Raster::GetComponentKind(type));
    const uint8_t* at = volume.GetScanLinePtr(p.y, p.z) + size_t(p.x) * volume.GetBytesPerVoxel() + channel * bytes;
    if (type >= Raster::RF && type <= Raster::RGBAF) {
        float v;
        std::memcpy(&v, at, 4);
        return v;
    }
    if (bytes == 1)
        return *at;
    if (bytes == 2) {
        uint16_t v;
        std::memcpy(&v, at, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

// Ids met out of order along the walk (40 first, then lower ones), with
// background in between.
uint16_t PatternId(const glm::ivec3& b)
{
    if ((b.x + 2 * b.y + 3 * b.z) % 7 == 0)
        return 0;
    return uint16_t(40 - ((b.x / 4 + b.y / 5 + b.z / 3) % 5) * 9);
}

// One voxel of an R16 raster (a volume or a mask).
void SetVoxel(Raster& raster, const glm::ivec3& p, uint16_t value)
{
    std::memcpy(raster.GetScanLinePtr(p.y, p.z) + size_t(p.x) * 2, &value, 2);
}

Raster MaskOf(const glm::ivec3& size, uint16_t (*id)(const glm::ivec3&))
{
    Raster mask = Raster::ConstructEmpty(Raster::R16, size);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                SetVoxel(mask, {x, y, z}, id({x, y, z}));
    return mask;
}

// What a plain two-pass visit of every masked voxel of the box finds.
struct Reference {
    uint64_t count = 0;
    double position[3] = {0, 0, 0};
    std::vector<std::vector<double>> values; // per channel
};

std::map<int, Reference> Measure(const Raster& volume, int channels, const Raster& mask, const glm::ivec3& boxOrigin)
{
    std::map<int, Reference> found;
    const glm::ivec3 s = mask.GetSize();
    const glm::dvec3 centre = (glm::dvec3(s) - 1.0) * 0.5;
    for (int z = 0; z < s.z; ++z)
        for (int y = 0; y < s.y; ++y)
            for (int x = 0; x < s.x; ++x) {
                const glm::ivec3 p = boxOrigin + glm::ivec3(x, y, z);
                if (glm::any(glm::lessThan(p, glm::ivec3(0))) || glm::any(glm::greaterThanEqual(p, volume.GetSize())))
                    continue;
                uint16_t id;
                std::memcpy(&id, mask.GetScanLinePtr(y, z) + size_t(x) * 2, 2);
                if (id == 0)
                    continue;
                Reference& r = found[id];
                r.count += 1;
                r.position[0] += x - centre.x;
                r.position[1] += y - centre.y;
                r.position[2] += z - centre.z;
                r.values.resize(channels);
                for (int k = 0; k < channels; ++k)
                    r.values[k].push_back(ChannelAt(volume, p, k));
            }
    return found;
}

void ExpectNear(double actual, double expected, const std::string& what)
{
    EXPECT_NEAR(actual, expected, 1e-9 * std::max(1.0, std::abs(expected))) << what;
}

void ExpectMatches(const std::vector<MaskStat>& results, const std::map<int, Reference>& reference, int channels,
                   double voxelVolume)
{
    ASSERT_EQ(results.size(), reference.size());
    for (const MaskStat& r : results) {
        const std::string id = "mask " + std::to_string(r.maskId);
        ASSERT_EQ(reference.count(r.maskId), 1u) << id;
        const Reference& ref = reference.at(r.maskId);
        EXPECT_EQ(r.voxelCount, ref.count) << id;
        EXPECT_EQ(r.numChannels, channels) << id;
        ExpectNear(r.voxelVolumes, ref.count * voxelVolume, id + " volume");
        const double centroid[3] = {r.centroidX, r.centroidY, r.centroidZ};
        for (int a = 0; a < 3; ++a)
            ExpectNear(centroid[a], ref.position[a] / ref.count, id + " centroid");
        const double* groups[4] = {&r.minR, &r.minG, &r.minB, &r.minA};
        for (int k = 0; k < 4; ++k) {
            // min, max, sum, mean, sum of squared deviations, variance
            const double* g = groups[k];
            if (k >= channels) {
                for (int f = 0; f < 6; ++f)
                    EXPECT_EQ(g[f], 0.0) << id << " channel " << k << " stays zero";
                continue;
            }
            const std::vector<double>& v = ref.values[k];
            double sum = 0;
            for (double x : v)
                sum += x;
            const double mean = sum / v.size();
            double squares = 0;
            for (double x : v)
                squares += (x - mean) * (x - mean);
            const std::string ch = id + " channel " + std::to_string(k);
            EXPECT_EQ(g[0], *std::min_element(v.begin(), v.end())) << ch;
            EXPECT_EQ(g[1], *std::max_element(v.begin(), v.end())) << ch;
            ExpectNear(g[2], sum, ch + " sum");
            ExpectNear(g[3], mean, ch + " mean");
            EXPECT_NEAR(g[5], v.size() > 1 ? squares / (v.size() - 1) : 0.0, 1e-7 * std::max(1.0, squares)) << ch;
        }
    }
}

class MaskStatsCalculatorTest : public ::testing::Test {
protected:
    // A finished octree of height 1 with blocks of 16^3 cut from `volume`
    // (32^3), reopened for reading.
    ProjectIO::Project WriteProject(const Raster& volume, const std::string& name)
    {
        ProjectIO::DataType dataType;
        ProjectIO::Channels channels;
        ProjectIO::RasterTypeToDataTypeAndChannel(volume.GetDataType(), dataType, channels);
        const glm::ivec3 grid = volume.GetSize() / kBlock;
        int height = 0;
        while ((1 << height) < grid.x)
            ++height;
        {
            ProjectIO::Project project = ProjectIO::CreateProject(m_dir.Path(), name);
            project.Init(dataType, channels, kBlock, 1, height);
            std::map<glm::ivec3, int32_t, comparator> leaves;
            int nodes = 0;
            for (int d = 0; d <= height; ++d)
                nodes += 1 << (3 * d);
            FillTable(8, leaves, 0, 0, glm::ivec3(0), nodes, 1 << height);
            for (const auto& [cell, path] : leaves)
                project.AddBlock(volume.Crop(cell * kBlock, kBlock), 0, path, MemoryReservation(), false);
            for (int path = 0; path < nodes - int(leaves.size()); ++path)
                project.AddZeroBlock(0, path);
            project.Wait();
            project.FinilizeConversion();
        }
        ProjectIO::Project reopened = ProjectIO::OpenProject(m_dir / name);
        EXPECT_EQ(reopened.GetStatus(), ProjectIO::PS_VALID);
        return reopened;
    }

    // The region's record (corners about the volume's centre) and, unless
    // null, its mask, into the current experiment.
    static void WriteRoi(ProjectIO::Project& project, int id, const glm::vec3& min, const glm::vec3& max,
                         const Raster* mask)
    {
        ProjectIO::DBAccessor db = project.GetDBAccessor();
        std::string key;
        ASSERT_TRUE(db.ExperimentKey(ProjectIO::RoiMetaKey(id), key));
        RoiMetaRecord record;
        record.id = id;
        record.minimum = min;
        record.maximum = max;
        db.PutRoiMetaRecord(key, record);
        if (mask) {
            ASSERT_TRUE(db.ExperimentKey(ProjectIO::RoiMaskKey(id), key));
            db.PutRaster(key, *mask);
        }
    }

    const glm::ivec3 kBlock{16, 16, 16};
    LumivoxTest::TempDir m_home;
    LumivoxTest::ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
    LumivoxTest::TempDir m_dir;
};

struct TypeCase {
    const char* name;
    Raster::DataType type;
    int channels; // measured
};

const std::string kIntensity = "Min Intensity,Max Intensity,Sum Intensity,Mean Intensity,"
                               "Standard Deviation Intensity";
std::string Group(int k)
{
    const std::string c = "Ch. " + std::to_string(k) + " Intensity";
    return ",Min " + c + ",Max " + c + ",Sum " + c + ",Mean " + c + ",Standard Deviation " + c;
}

const TypeCase kTypes[] = {
    {"R8", Raster::R8, 1},       {"RGB8", Raster::RGB8, 3}, {"R16", Raster::R16, 1},
    {"RG32", Raster::RG32, 2},   {"RGBAF", Raster::RGBAF, 4}, {"RGHF", Raster::RGHF, 0},
};

class MaskStatsTypes : public MaskStatsCalculatorTest, public ::testing::WithParamInterface<TypeCase> {};

} // namespace

TEST_P(MaskStatsTypes, EveryMaskMatchesAVisitOfEveryVoxel)
{
    const TypeCase& c = GetParam();
    const Raster volume = PatternVolume(c.type, glm::ivec3(32));
    ProjectIO::Project project = WriteProject(volume, c.name);
    project.SetVoxelSize(glm::vec3(0.5f, 2.0f, 1.5f));
    // Fractional corners round outwards: the box is voxels [2, 26) x [7, 28)
    // x [0, 19) and meets blocks on all three axes.
    const glm::ivec3 origin(2, 7, 0), size(24, 21, 19);
    const Raster mask = MaskOf(size, PatternId);
    WriteRoi(project, 1, glm::vec3(-13.5f, -9.0f, -16.0f), glm::vec3(9.2f, 12.0f, 2.5f), &mask);

    MaskStatsCalculator calculator;
    calculator.SetProject(project);
    ASSERT_TRUE(calculator.Calculate(project.GetCurrentExperiment(), 1));
    EXPECT_EQ(calculator.GetMaskStatisticsStatus(), MaskStatsStatus::Done);
    EXPECT_EQ(calculator.GetMaskStatisticsProgress(), 100);
    // The first id met is 40; lower ids come later.
    ASSERT_FALSE(calculator.GetResults().empty());
    EXPECT_EQ(calculator.GetResults().front().maskId, 40);
    ExpectMatches(calculator.GetResults(), Measure(volume, c.channels, mask, origin), c.channels, 0.5 * 2.0 * 1.5);

    // The header has one group per channel, unnumbered for one channel.
    const SB::Path csv = m_dir / (std::string(c.name) + ".csv");
    ASSERT_TRUE(calculator.ExportResultsToCSV(csv.string()));
    std::string expected = "Mask,Volume (voxels\xB3),Centroid X (voxels),Centroid Y (voxels),Centroid Z (voxels)";
    if (c.channels == 1)
        expected += "," + kIntensity;
    for (int k = 1; c.channels > 1 && k <= c.channels; ++k)
        expected += Group(k);
    const std::string text = ReadFile(csv);
    EXPECT_EQ(text.substr(0, text.find('\n')), expected);
    // One row per id, each with its columns.
    const size_t columns = 5 + 5 * size_t(c.channels);
    std::istringstream rows(text.substr(text.find('\n') + 1));
    std::string row;
    std::vector<int> ids;
    while (std::getline(rows, row)) {
        EXPECT_EQ(size_t(std::count(row.begin(), row.end(), ',')) + 1, columns) << row;
        ids.push_back(std::stoi(row));
    }
    EXPECT_EQ(ids, (std::vector<int>{4, 13, 22, 31, 40}));
}

INSTANTIATE_TEST_SUITE_P(ElementTypes, MaskStatsTypes, ::testing::ValuesIn(kTypes),
                         [](const ::testing::TestParamInfo<TypeCase>& info) { return info.param.name; });

// A mask stored smaller than its box is sampled as the box would be by
// resizing it; and 32-bit values near the top of their range keep exact sums
// (one such square alone nearly fills 64 bits).
TEST_F(MaskStatsCalculatorTest, ASmallerStoredMaskAndLarge32BitValuesMatchAVisitOfEveryVoxel)
{
    Raster volume = Raster::ConstructEmpty(Raster::R32, glm::ivec3(32));
    for (int z = 0; z < 32; ++z)
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const uint32_t v = 0xFFFFFFFFu - uint32_t(VoxelValue({x, y, z}, 0, false)) * 1000u;
                std::memcpy(volume.GetScanLinePtr(y, z) + size_t(x) * 4, &v, 4);
            }
    ProjectIO::Project project = WriteProject(volume, "large");
    const glm::ivec3 origin(2, 7, 0), size(24, 21, 19);
    const Raster stored = MaskOf(glm::ivec3(10, 9, 7), PatternId);
    WriteRoi(project, 1, glm::vec3(-13.5f, -9.0f, -16.0f), glm::vec3(9.2f, 12.0f, 2.5f), &stored);

    MaskStatsCalculator calculator;
    calculator.SetProject(project);
    ASSERT_TRUE(calculator.Calculate(project.GetCurrentExperiment(), 1));
    ExpectMatches(calculator.GetResults(), Measure(volume, 1, stored.Resize(size), origin), 1, 1.0);
}

TEST_F(MaskStatsCalculatorTest, ABoxReachingPastTheTreeMeasuresWhatLiesInside)
{
    const Raster volume = PatternVolume(Raster::R16, glm::ivec3(32));
    ProjectIO::Project project = WriteProject(volume, "outside");
    // Voxels [-4, 36) x [0, 21) x [13, 56): before the tree along x, past it
    // along x and z. The mask keeps the box's indexing.
    const glm::ivec3 origin(-4, 0, 13), size(40, 21, 43);
    const Raster mask = MaskOf(size, PatternId);
    WriteRoi(project, 1, glm::vec3(-20, -16, -3), glm::vec3(20, 5, 40), &mask);

    MaskStatsCalculator calculator;
    calculator.SetProject(project);
    ASSERT_TRUE(calculator.Calculate(project.GetCurrentExperiment(), 1));
    EXPECT_EQ(calculator.GetMaskStatisticsStatus(), MaskStatsStatus::Done);
    EXPECT_EQ(calculator.GetMaskStatisticsProgress(), 100);
    ExpectMatches(calculator.GetResults(), Measure(volume, 1, mask, origin), 1, 1.0);

    // Wholly outside: visited, nothing measured.
    WriteRoi(project, 2, glm::vec3(20, 20, 20), glm::vec3(30, 30, 30), &mask);
    calculator.Clear();
    EXPECT_TRUE(calculator.Calculate(project.GetCurrentExperiment(), 2));
    EXPECT_EQ(calculator.GetMaskStatisticsStatus(), MaskStatsStatus::Done);
    EXPECT_EQ(calculator.GetMaskStatisticsProgress(), 100);
    EXPECT_TRUE(calculator.GetResults().empty());
}

TEST_F(MaskStatsCalculatorTest, CallingOrderAndRefusals)
{
    const Raster volume = PatternVolume(Raster::R8, glm::ivec3(32));
    ProjectIO::Project project = WriteProject(volume, "order");
    const std::string experiment = project.GetCurrentExperiment();
    const Raster mask = MaskOf(glm::ivec3(8), PatternId);
    WriteRoi(project, 1, glm::vec3(-4), glm::vec3(4), &mask);
    WriteRoi(project, 2, glm::vec3(-4), glm::vec3(4), nullptr);    // no stored mask
    WriteRoi(project, 3, glm::vec3(-4, 2, -4), glm::vec3(4, 2, 4), &mask); // no extent along y

    MaskStatsCalculator calculator;
    EXPECT_EQ(calculator.GetMaskStatisticsStatus(), MaskStatsStatus::Idle);
    EXPECT_EQ(calculator.GetMaskStatisticsProgress(), 0);
    {
        LumivoxTest::LogCapture log;
        EXPECT_FALSE(calculator.Calculate(experiment, 1));
        EXPECT_TRUE(log.Contains("no project")) << log.Text();
    }
    calculator.SetProject(project);

    {
        // Refused before anything starts, reading no mask voxel.
        LumivoxTest::LogCapture log;
        EXPECT_FALSE(calculator.Calculate(experiment, 2));
        EXPECT_TRUE(log.Contains("no stored mask")) << log.Text();
        EXPECT_EQ(calculator.GetMaskStatisticsStatus(), MaskStatsStatus::Idle);
        EXPECT_TRUE(calculator.GetResults().empty());
    }

    ASSERT_TRUE(calculator.Calculate(experiment, 1));
    const std::vector<MaskStat> first = calculator.GetResults();
    ASSERT_FALSE(first.empty());
    // A second calculation without Clear changes nothing.
    EXPECT_FALSE(calculator.Calculate(experiment, 1));
    ASSERT_EQ(calculator.GetResults().size(), first.size());
    for (size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(calculator.GetResults()[i].voxelCount, first[i].voxelCount);
    EXPECT_EQ(calculator.GetMaskStatisticsStatus(), MaskStatsStatus::Done);

    // Stop holds from any state, and a stopped calculator refuses to start.
    calculator.Stop();
    EXPECT_EQ(calculator.GetMaskStatisticsStatus(), MaskStatsStatus::Stopped);
    EXPECT_FALSE(calculator.Calculate(experiment, 1));

    calculator.Clear();
    EXPECT_EQ(calculator.GetMaskStatisticsStatus(), MaskStatsStatus::Idle);
    EXPECT_EQ(calculator.GetMaskStatisticsProgress(), 0);
    EXPECT_TRUE(calculator.GetResults().empty());

    // A box without extent visits nothing and is done.
    EXPECT_TRUE(calculator.Calculate(experiment, 3));
    EXPECT_EQ(calculator.GetMaskStatisticsStatus(), MaskStatsStatus::Done);
    EXPECT_TRUE(calculator.GetResults().empty());

    // SetProject returns to Idle as Clear does.
    calculator.SetProject(project);
    EXPECT_EQ(calculator.GetMaskStatisticsStatus(), MaskStatsStatus::Idle);
    EXPECT_TRUE(calculator.Calculate(experiment, 1));
    EXPECT_EQ(calculator.GetResults().size(), first.size());
}

TEST_F(MaskStatsCalculatorTest, AStopFromAnotherThreadEndsTheWalkAndRefusesWhatTouchesTheResults)
{
    // 128^3 voxels in 512 blocks, all of mask 1: long enough to stop midway.
    const Raster volume = PatternVolume(Raster::R8, glm::ivec3(128));
    ProjectIO::Project project = WriteProject(volume, "stop");
    const Raster mask = MaskOf(glm::ivec3(128), [](const glm::ivec3&) { return uint16_t(1); });
    WriteRoi(project, 1, glm::vec3(-64), glm::vec3(64), &mask);

    MaskStatsCalculator calculator;
    calculator.SetProject(project);
    std::vector<bool> refused;
    std::thread poller([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (calculator.GetMaskStatisticsProgress() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        // The results belong to the running walk: neither export nor reset.
        refused.push_back(!calculator.ExportResultsToCSV((m_dir / "during.csv").string()));
        calculator.Clear();
        calculator.SetProject(ProjectIO::Project(std::shared_ptr<ProjectIO::ProjectImplInterface>()));
        refused.push_back(calculator.GetMaskStatisticsStatus() == MaskStatsStatus::Running);
        calculator.Stop();
    });
    LumivoxTest::LogCapture log;
    const bool finished = calculator.Calculate(project.GetCurrentExperiment(), 1);
    poller.join();

    EXPECT_FALSE(finished);
    EXPECT_EQ(refused, (std::vector<bool>{true, true}));
    EXPECT_TRUE(log.Contains("refused while a calculation runs")) << log.Text();
    EXPECT_EQ(calculator.GetMaskStatisticsStatus(), MaskStatsStatus::Stopped);
    EXPECT_LT(calculator.GetMaskStatisticsProgress(), 100);
    // The records keep what the walk gathered before the stop.
    ASSERT_EQ(calculator.GetResults().size(), 1u);
    EXPECT_GT(calculator.GetResults()[0].voxelCount, 0u);
    EXPECT_LT(calculator.GetResults()[0].voxelCount, uint64_t(128) * 128 * 128);
    EXPECT_FALSE(calculator.Calculate(project.GetCurrentExperiment(), 1));
}

TEST_F(MaskStatsCalculatorTest, TheTableByteForByte)
{
    Raster volume = Raster::ConstructEmpty(Raster::R16, glm::ivec3(32));
    SetVoxel(volume, {10, 3, 1}, 1234);
    SetVoxel(volume, {2, 2, 4}, 10);
    SetVoxel(volume, {4, 2, 4}, 30);
    ProjectIO::Project project = WriteProject(volume, "table");
    project.SetVoxelSize(glm::vec3(0.5f, 2.0f, 4.0f));
    project.SetVoxelUnit("\xCE\xBCm");
    // The whole volume: the box centre is voxel 15.5 on every axis. Id 9 is met
    // first (a lower slice of the same block), as a single voxel; id 5 covers
    // two.
    Raster mask = Raster::ConstructEmpty(Raster::R16, glm::ivec3(32));
    SetVoxel(mask, {10, 3, 1}, 9);
    SetVoxel(mask, {2, 2, 4}, 5);
    SetVoxel(mask, {4, 2, 4}, 5);
    WriteRoi(project, 1, glm::vec3(-16), glm::vec3(16), &mask);
    const Raster background = Raster::ConstructEmpty(Raster::R16, glm::ivec3(32));
    WriteRoi(project, 2, glm::vec3(-16), glm::vec3(16), &background);

    MaskStatsCalculator calculator;
    calculator.SetProject(project);
    ASSERT_TRUE(calculator.Calculate(project.GetCurrentExperiment(), 1));
    ASSERT_EQ(calculator.GetResults().size(), 2u);
    EXPECT_EQ(calculator.GetResults()[0].maskId, 9);

    // A decimal comma in the host's locale never reaches the table.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    const bool comma = std::setlocale(LC_ALL, "de_DE.utf8") != nullptr;
    const SB::Path csv = m_dir / "table.csv";
    const bool exported = calculator.ExportResultsToCSV(csv.string());
    std::setlocale(LC_ALL, previous.c_str());
    ASSERT_TRUE(exported);
    if (!comma)
        ADD_FAILURE() << "no locale with a decimal comma to check against";
    EXPECT_EQ(ReadFile(csv), "Mask,Volume (\xB5m\xB3),Centroid X (\xB5m),Centroid Y (\xB5m),Centroid Z (\xB5m),"
                             "Min Intensity,Max Intensity,Sum Intensity,Mean Intensity,Standard Deviation Intensity"
                             "\n5,8,-6.25,-27,-46,10,30,40,20,14.1421"
                             "\n9,4,-2.75,-25,-58,1234,1234,1234,1234,0");
    // The calculator's own results are sorted too.
    EXPECT_EQ(calculator.GetResults()[0].maskId, 5);
    EXPECT_EQ(calculator.GetResults()[1].maskId, 9);

    // Number formats and unit texts, with the single voxel of id 9 alone.
    struct Case {
        glm::vec3 voxelSize;
        const char* unit;
        const char* row;
        const char* unitText;
    };
    const Case cases[] = {
        {{0.5f, 1.0f, 1.0f}, "??", "\n9,0.5,-2.75,-12.5,-14.5,1234,1234,1234,1234,0", "voxels"},
        {{125.0f, 100.0f, 100.0f}, "", "\n9,1.25e+06,-687.5,-1250,-1450,1234,1234,1234,1234,0", "voxels"},
        {{2e-07f, 1.0f, 1.0f}, "nm", "\n9,2e-07,-1.1e-06,-12.5,-14.5,1234,1234,1234,1234,0", "nm"},
    };
    SetVoxel(mask, {2, 2, 4}, 0);
    SetVoxel(mask, {4, 2, 4}, 0);
    WriteRoi(project, 3, glm::vec3(-16), glm::vec3(16), &mask);
    for (const Case& c : cases) {
        project.SetVoxelSize(c.voxelSize);
        project.SetVoxelUnit(c.unit);
        calculator.Clear();
        ASSERT_TRUE(calculator.Calculate(project.GetCurrentExperiment(), 3));
        ASSERT_TRUE(calculator.ExportResultsToCSV(csv.string()));
        const std::string u = c.unitText;
        EXPECT_EQ(ReadFile(csv), "Mask,Volume (" + u + "\xB3),Centroid X (" + u + "),Centroid Y (" + u +
                                     "),Centroid Z (" + u + ")," + kIntensity + c.row)
            << c.unit;
    }

    // No mask voxel in the box: an empty file, written over the last one.
    calculator.Clear();
    ASSERT_TRUE(calculator.Calculate(project.GetCurrentExperiment(), 2));
    EXPECT_TRUE(calculator.GetResults().empty());
    ASSERT_TRUE(calculator.ExportResultsToCSV(csv.string()));
    EXPECT_EQ(ReadFile(csv), "");
    // A folder cannot be written as a file.
    EXPECT_FALSE(calculator.ExportResultsToCSV(m_dir.Path().string()));

    // Nothing can be written beside the table (a folder stands at its
    // temporary name): the export fails and the earlier table is kept.
    calculator.Clear();
    ASSERT_TRUE(calculator.Calculate(project.GetCurrentExperiment(), 3));
    ASSERT_TRUE(calculator.ExportResultsToCSV(csv.string()));
    const std::string earlier = ReadFile(csv);
    ASSERT_FALSE(earlier.empty());
    SB::Path temporary = csv;
    temporary += ".tmp";
    std::filesystem::create_directory(temporary);
    calculator.Clear();
    ASSERT_TRUE(calculator.Calculate(project.GetCurrentExperiment(), 2));
    EXPECT_FALSE(calculator.ExportResultsToCSV(csv.string()));
    EXPECT_EQ(ReadFile(csv), earlier);
}
