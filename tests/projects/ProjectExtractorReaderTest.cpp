// The region-of-interest reader over a project written by the test and
// opened in the scene: its size, the channels it keeps, the region taken
// once per conversion, and the colours carried over to the new project.
#include "WrittenProjectTestSupport.h"

#include "projects/ProjectExtractorReader.h"
#include "projects/VoxelProjectPresets.h"

#include "annotations/ROIManager.h"
#include "support/ScopedEnv.h"

#include "projectstore/DBAccessor.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace LumivoxTest;

namespace {

// Checks how a region of an open project becomes the input of a new one: a data provider delivers
// the region's voxels in the kept channels, and a separate copy carries colour settings from one
// project database to another. Sources hold a known pattern per voxel and channel, so expected
// values follow from positions. The 16^3 box is centred on the origin, so a region coordinate plus
// 8 gives the voxel index. GetSize comes before ReadBlock, since it fixes the region that blocks
// are cut from. ColorCopyTest works on the databases alone, with no project in the scene.
class ProjectExtractorReaderTest : public ProjectGLTest {
protected:
    void TearDown() override
    {
        // Projects are closed while the core and the folder with their files still exist; the
        // folder goes only with the fixture, after TearDown.
        m_core->CloseProjects();
        ProjectGLTest::TearDown();
    }

    // A 16^3 project of `channels` channels opened as the main project.
    VoxelProject& Open(int channels)
    {
        ProjectRecipe recipe;
        recipe.channels = channels;
        recipe.edge = 16;
        const SB::Path path = WriteProject(m_folder, "source", recipe);
        auto project = std::make_unique<PlacedVoxelProject>(m_core.get(), false, path, glm::vec3(0.0f));
        VoxelProject& opened = *project;
        // Ownership moves to the core, so the returned reference holds only until CloseProjects or
        // the end of the test.
        m_core->SetProject(std::move(project));
        return opened;
    }

    TempDir m_home;
    // Initialised from m_home, so it must stay declared after it. Being a member, it is set before
    // SetUp runs.
    ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
    TempDir m_folder;
};

TEST_F(ProjectExtractorReaderTest, TheSizeIsTheRegionInVoxelsRoundedUp)
{
    VoxelProject& project = Open(1);
    // The region spans 10.5 x 4 x 3 voxels; the half voxel in x must round up to 11 or the
    // region's edge would be lost.
    project.GetROIManager()->SetRoiBB(glm::vec3(-5.0f, -2.0f, 0.0f), glm::vec3(5.5f, 2.0f, 3.0f));
    const DataProvider provider = GetProjectExtractorDataProvider(m_core.get());
    ASSERT_TRUE(provider.Valid());
    EXPECT_EQ(provider.GetSize(), glm::ivec3(11, 4, 3));
    EXPECT_EQ(provider.GetChannelsCount(), ProjectIO::SingleChannel);
    EXPECT_EQ(provider.GetDataType(), ProjectIO::UINT8);
    EXPECT_EQ(provider.GetFrameCount(), 1);
    EXPECT_TRUE(provider.HasSupportOfArbitraryReads());
}

TEST_F(ProjectExtractorReaderTest, KeptChannelsComeInTheListedOrderUnlessAllAreKept)
{
    struct Case {
        int projectChannels;
        std::vector<int32_t> kept;
        std::vector<int> expectedSource; // the source channel of each output channel
    };
    // A list shorter than the project's keeps its own order. One that names as many channels as
    // the project has counts as keeping all, and its order is ignored: {1, 0} of 2 gives 0, 1.
    const Case cases[] = {
        {3, {2, 0}, {2, 0}},
        {3, {1}, {1}},
        {3, {2, 1, 0}, {0, 1, 2}}, // as long as the project's list too
        {2, {1, 0}, {0, 1}}, // the whole list: the project's own order
        {4, {3, 1, 0}, {3, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.kept) + " of " + std::to_string(c.projectChannels));
        // Each case writes its project under the same folder and name, so the one before is closed
        // first.
        m_core->CloseProjects();
        VoxelProject& project = Open(c.projectChannels);
        // Voxels 3 to 8 in x, 5 to 8 in y, 6 to 7 in z.
        project.GetROIManager()->SetRoiBB(glm::vec3(-5.0f, -3.0f, -2.0f), glm::vec3(1.0f, 1.0f, 0.0f));
        DataProvider provider = GetProjectExtractorDataProvider(m_core.get());
        ASSERT_TRUE(provider.Valid());
        provider.SetIncludedChannels(c.kept);
        ASSERT_EQ(static_cast<size_t>(provider.GetChannelsCount()), c.kept.size());
        const glm::ivec3 size = provider.GetSize();
        ASSERT_EQ(size, glm::ivec3(6, 4, 2));
        // The first argument is an offset inside the region, the second an extent. The region
        // starts at voxel (3, 5, 6), so the block starts at (4, 5, 6), as the expected pattern
        // below has it.
        const Raster block = provider.ReadBlock(glm::ivec3(1, 0, 0), glm::ivec3(4, 4, 2), 0);
        ASSERT_TRUE(block.Valid());
        ASSERT_EQ(Raster::GetChannelCount(block.GetDataType()), c.expectedSource.size());
        for (int z = 0; z < 2; ++z)
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    for (size_t k = 0; k < c.expectedSource.size(); ++k)
                        ASSERT_EQ(ComponentOf(block, {x, y, z}, static_cast<int>(k)),
                                  Pattern(glm::ivec3(4 + x, 5 + y, 6 + z), c.expectedSource[k], 0))
                            << x << " " << y << " " << z << " output channel " << k;
    }
}

TEST_F(ProjectExtractorReaderTest, ListsThatCannotBeKeptAreRefused)
{
    Open(3);
    DataProvider provider = GetProjectExtractorDataProvider(m_core.get());
    ASSERT_TRUE(provider.Valid());
    provider.SetIncludedChannels({2, 0});
    // In order: an empty list, an index far out of range, one just past the last channel (2), a
    // negative one, and a list longer than the project's. Each must leave the earlier {2, 0} in
    // force.
    for (const std::vector<int32_t>& refused :
         std::vector<std::vector<int32_t>>{{}, {7}, {0, 3}, {-1}, {0, 1, 2, 0}}) {
        SCOPED_TRACE(testing::PrintToString(refused));
        provider.SetIncludedChannels(refused);
        EXPECT_EQ(provider.GetIncludedChannels(), (std::vector<int32_t>{2, 0}));
        EXPECT_EQ(provider.GetChannelsCount(), ProjectIO::TwoChannels);
    }
    // No project: no provider.
    m_core->CloseProjects();
    EXPECT_FALSE(GetProjectExtractorDataProvider(m_core.get()).Valid());
}

TEST_F(ProjectExtractorReaderTest, TheRegionIsTakenWhenTheSizeIsAsked)
{
    VoxelProject& project = Open(1);
    ROIManager& roi = *project.GetROIManager();
    roi.SetRoiBB(glm::vec3(-8.0f), glm::vec3(-6.0f));
    DataProvider provider = GetProjectExtractorDataProvider(m_core.get());
    // Asking for the size is what takes the region here, so this call must stay ahead of the move
    // below.
    ASSERT_EQ(provider.GetSize(), glm::ivec3(2));
    // The user moves the region while the conversion reads: its blocks
    // still come from the region it was sized for.
    roi.SetRoiBB(glm::vec3(4.0f), glm::vec3(6.0f));
    Raster block = provider.ReadBlock(glm::ivec3(0), glm::ivec3(2), 0);
    EXPECT_EQ(ComponentOf(block, glm::ivec3(1, 1, 1), 0), Pattern(glm::ivec3(1), 0, 0));
    // The next conversion takes the new region.
    ASSERT_EQ(provider.GetSize(), glm::ivec3(2));
    block = provider.ReadBlock(glm::ivec3(0), glm::ivec3(2), 0);
    // Both regions are 2^3, so only the content tells them apart: 4 + 8 = 12 is the new first
    // voxel, and block voxel 1 is 13.
    EXPECT_EQ(ComponentOf(block, glm::ivec3(1, 1, 1), 0), Pattern(glm::ivec3(13), 0, 0));
}

// The colour copy between two project databases.
class ColorCopyTest : public ProjectExtractorReaderTest {
protected:
    void SetUp() override
    {
        ProjectExtractorReaderTest::SetUp();
        ProjectRecipe recipe;
        m_source = ProjectIO::OpenProject(WriteProject(m_folder, "from", recipe));
        m_roi = ProjectIO::OpenProject(WriteProject(m_folder, "roi", recipe));
        ASSERT_EQ(m_source.GetStatus(), ProjectIO::PS_VALID);
        ASSERT_EQ(m_roi.GetStatus(), ProjectIO::PS_VALID);
        m_sourceDb = m_source.GetDBAccessor();
        m_roiDb = m_roi.GetDBAccessor();
    }
    void TearDown() override
    {
        // The accessors are released first, then the projects they came from, all before the base
        // fixture shuts down.
        m_sourceDb = ProjectIO::DBAccessor();
        m_roiDb = ProjectIO::DBAccessor();
        m_source = ProjectIO::Project();
        m_roi = ProjectIO::Project();
        ProjectExtractorReaderTest::TearDown();
    }

    // The channel count is passed in rather than read from the files, so a case can claim any
    // count; the default of 4 matches kSettings.
    bool Copy(int preset, const std::vector<int32_t>& kept, const std::map<std::string, std::string>& settings,
              int32_t sourceChannels = 4)
    {
        return ProjectExtractorReader::CopyColors(m_sourceDb, m_roiDb, preset, kept, sourceChannels, "Render",
                                                  settings);
    }
    std::string Written(const std::string& entry) const
    {
        std::string key;
        EXPECT_TRUE(m_roiDb.ExperimentKey(entry, key));
        // The fallback differs from every value the tests copy, so an entry that was never written
        // can't pass for a written one.
        return m_roiDb.GetString(key, "<missing>");
    }
    std::vector<int32_t> WrittenSwitches(const std::string& entry) const
    {
        std::string key;
        EXPECT_TRUE(m_roiDb.ExperimentKey(entry, key));
        return m_roiDb.GetIntVector(key);
    }
    std::vector<std::pair<std::string, std::string>> AllRenderEntries() const
    {
        std::string prefix;
        EXPECT_TRUE(m_roiDb.ExperimentKey("renders", prefix));
        std::vector<std::pair<std::string, std::string>> values;
        m_roiDb.GetAllStrings(prefix, values);
        return values;
    }

    ProjectIO::Project m_source;
    ProjectIO::Project m_roi;
    ProjectIO::DBAccessor m_sourceDb;
    ProjectIO::DBAccessor m_roiDb;
};

// Values are separated by spaces, one per channel. Intensity is split: the rgb entry holds
// channels 0 to 2, the alpha entry channel 3. Values differ between channels, so a mixed-up index
// shows.
const std::map<std::string, std::string> kSettings = {
    {"u_channelContrasts", "0.10000 0.20000 0.30000 0.40000"},
    {"u_channelThresholdsLow", "0.00000 0.10000 0.20000 0.30000"},
    {"u_channelThresholdsHigh", "0.50000 0.60000 0.70000 0.80000"},
    {"u_intensity_rgb", "1.00000 2.00000 3.00000"},
    {"u_intensity_alpha", "4.00000"},
    {"u_colour", "0.10000 0.20000"}, // not per channel
};

TEST_F(ColorCopyTest, TheColourSwitchesAndSettingsFollowTheKeptChannels)
{
    WriteIntListToExperiment(m_sourceDb, "colorSwitch::", {5, 6, 7, 8});
    ASSERT_TRUE(Copy(0, {2, 0}, kSettings));
    EXPECT_EQ(WrittenSwitches("colorSwitch::"), (std::vector<int32_t>{7, 5}));
    // Slot 0 takes channel 2 (0.3), slot 1 channel 0 (0.1), and the slots past the kept channels
    // retain the source's values. Slot 1 must read the source's list: one overwritten in place
    // would already hold 0.3 at index 0.
    EXPECT_EQ(Written("renders::Render::u_channelContrasts"), "0.30000 0.10000 0.30000 0.40000");
    EXPECT_EQ(Written("renders::Render::u_channelThresholdsHigh"), "0.70000 0.50000 0.70000 0.80000");
    EXPECT_EQ(Written("renders::Render::u_intensity_rgb"), "3.00000 1.00000 3.00000");
    EXPECT_EQ(Written("renders::Render::u_colour"), "<missing>");
    EXPECT_EQ(Written("renders::Render::u_intensity_alpha"), "<missing>");
}

TEST_F(ColorCopyTest, OneKeptChannelTakesItsOwnValues)
{
    struct Case {
        int32_t channel;
        const char* entry;
        const char* value;
    };
    const Case cases[] = {
        {2, "renders::Render::u_contrast", "0.30000"},
        {1, "renders::Render::u_threshold", "0.10000 0.60000"},
        {3, "renders::Render::u_intensity", "4.00000"}, // the alpha value, whole
        {1, "renders::Render::u_intensity", "2.00000"},
    };
    std::map<std::string, std::string> settings = kSettings;
    settings.erase("u_intensity_rgb");
    // The fourth value is a decoy: channel 3 must take 4 from the alpha entry, not 9 from here.
    settings["u_intensity_rgb"] = "1.00000 2.00000 3.00000 9.00000";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry + std::string(" of channel ") + std::to_string(c.channel));
        // A single channel is written under other names, with its low and high thresholds joined
        // in one entry: channel 1 gives 0.1 and 0.6. The last two cases share an entry, so the
        // later copy must replace the earlier value.
        ASSERT_TRUE(Copy(0, {c.channel}, settings));
        EXPECT_EQ(Written(c.entry), c.value);
        // The names of the source's uniforms are not written for one channel.
        EXPECT_EQ(Written("renders::Render::u_channelContrasts"), "<missing>");
    }
}

TEST_F(ColorCopyTest, APresetReadsAndWritesItsOwnEntries)
{
    // Both lists are present, so reading the wrong one shows: channel 2 is 3 in preset 1's list
    // but 6 in preset 0's. Preset 1's switch entry lacks the first letter, while its render
    // entries carry the number.
    WriteIntListToExperiment(m_sourceDb, "olorSwitch::", {1, 2, 3});
    WriteIntListToExperiment(m_sourceDb, "colorSwitch::", {4, 5, 6});
    ASSERT_TRUE(Copy(1, {2}, kSettings));
    EXPECT_EQ(WrittenSwitches("olorSwitch::"), (std::vector<int32_t>{3}));
    EXPECT_TRUE(WrittenSwitches("colorSwitch::").empty());
    EXPECT_EQ(Written("renders1::Render::u_contrast"), "0.30000");
    EXPECT_EQ(Written("renders::Render::u_contrast"), "<missing>");
    EXPECT_EQ(ProjectExtractorReader::ColorSwitchEntry(13), "");
    EXPECT_EQ(ProjectExtractorReader::RenderEntry(2, "R", "u"), "renders2::R::u");
}

TEST_F(ColorCopyTest, WhatCannotBeCopiedWholeWritesNothing)
{
    std::map<std::string, std::string> noLow = kSettings;
    noLow.erase("u_channelThresholdsLow");
    std::map<std::string, std::string> noAlpha = kSettings;
    noAlpha.erase("u_intensity_alpha");
    const std::vector<int32_t> four = {5, 6, 7, 8};
    struct Case {
        const char* what;
        int preset;
        std::vector<int32_t> kept;
        std::map<std::string, std::string> settings;
        int32_t sourceChannels;
        std::vector<int32_t> switches;
    };
    // Several cases are partly copyable, such as {0, 3}, where channel 0 has an intensity and
    // channel 3 has none. The copy must still write nothing, so everything has to be checked
    // before the first write.
    const Case cases[] = {
        {"a channel the project lacks", 0, {7}, kSettings, 3, four},
        {"a channel beyond the colour list", 0, {3}, kSettings, 4, {5, 6, 7}},
        {"a channel beyond a setting", 0, {0, 3}, {{"u_intensity_rgb", "1.00000 2.00000 3.00000"}}, 4, four},
        {"no low threshold", 0, {1}, noLow, 3, four},
        {"no alpha", 0, {3}, noAlpha, 4, four},
        {"no channel", 0, {}, kSettings, 3, four},
        {"a preset beyond the name", 14, {0}, kSettings, 3, four},
        {"a negative preset", -1, {0}, kSettings, 3, four},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, since the lists differ in length. The target is shared by
        // all cases and has to stay empty throughout.
        WriteIntListToExperiment(m_sourceDb, "colorSwitch::", c.switches);
        EXPECT_FALSE(Copy(c.preset, c.kept, c.settings, c.sourceChannels));
        EXPECT_TRUE(WrittenSwitches("colorSwitch::").empty());
        EXPECT_TRUE(AllRenderEntries().empty());
    }
}

TEST_F(ColorCopyTest, ASourceWithoutColourSwitchesStillGivesItsSettings)
{
    // A missing switch list is accepted, unlike one too short for a kept channel, which makes the
    // whole copy fail.
    ASSERT_TRUE(Copy(0, {1, 0}, kSettings));
    EXPECT_TRUE(WrittenSwitches("colorSwitch::").empty());
    EXPECT_EQ(Written("renders::Render::u_channelContrasts"), "0.20000 0.10000 0.30000 0.40000");
}

TEST_F(ProjectExtractorReaderTest, CopyColorsToROIProjectReadsTheSourceProjectsOwnRecords)
{
    VoxelProject& project = Open(3);
    {
        // The inner scope releases this accessor before the copy runs, so the copy has to find the
        // list through the project itself.
        ProjectIO::DBAccessor db = project.GetProjectFile().GetDBAccessor();
        WriteIntListToExperiment(db, "colorSwitch::", {5, 6, 7});
    }
    ProjectIO::Project roi = ProjectIO::OpenProject(WriteProject(m_folder, "roi", ProjectRecipe()));
    ASSERT_TRUE(ProjectExtractorReader::CopyColorsToROIProject(&project, roi, 0, {2, 0}));
    ProjectIO::DBAccessor db = roi.GetDBAccessor();
    std::string key;
    ASSERT_TRUE(db.ExperimentKey("colorSwitch::", key));
    EXPECT_EQ(db.GetIntVector(key), (std::vector<int32_t>{7, 5}));
    // A null source and a channel the three-channel project lacks are both reported as failure.
    EXPECT_FALSE(ProjectExtractorReader::CopyColorsToROIProject(nullptr, roi, 0, {0}));
    EXPECT_FALSE(ProjectExtractorReader::CopyColorsToROIProject(&project, roi, 0, {7}));
}

} // namespace
