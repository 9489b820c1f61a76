// A volume project's display presets and saved display settings: the record
// names and encodings in the project database, saving then restoring a
// preset, refused presets, and the cut-plane, cut-plane colour and axis
// records.
#include "DisplaySettingsTestSupport.h"

#include "projects/VoxelProjectPresets.h"

#include "annotations/CutPlaneManager.h"
#include "projectstore/DBAccessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace LumivoxTest;

namespace {

// Looks at the stored records as raw bytes and not through the project's own loading, so a change
// to a key or an encoding fails here even if saving and loading still agree with each other.
class VoxelProjectPresetsTest : public DisplaySettingsTest {
protected:
    static ProjectIO::DBAccessor Db(DisplayProject& project) { return project.GetProjectFile().GetDBAccessor(); }

    // The raw bytes under "<experiment>::<name>"; false when missing.
    static bool Raw(DisplayProject& project, const std::string& name, std::string& bytes)
    {
        ProjectIO::DBAccessor db = Db(project);
        std::string key;
        return db.ExperimentKey(name, key) && db.GetRaw(key, bytes);
    }
    static std::vector<int32_t> Ints(const std::string& bytes)
    {
        // The division drops up to three trailing bytes, so a record of the wrong length can still
        // give the expected numbers. Tests that care about the exact length check the size
        // separately.
        std::vector<int32_t> values(bytes.size() / 4);
        std::memcpy(values.data(), bytes.data(), values.size() * 4);
        return values;
    }
    static std::vector<float> Floats(const std::string& bytes, size_t from)
    {
        // The offset skips a leading count, 4 bytes in the callers here. It must not exceed the
        // size, because the unsigned subtraction would wrap to a huge length.
        std::vector<float> values((bytes.size() - from) / 4);
        std::memcpy(values.data(), bytes.data() + from, values.size() * 4);
        return values;
    }
    // Gives -1 when no render has the name, so callers must check the result before activating it.
    static int IndexOf(DisplayProject& project, const std::string& name)
    {
        for (int i = 0; i < Schemes(project).GetRenderCount(); ++i)
            if (Schemes(project).GetRender(i)->GetName() == name)
                return i;
        return -1;
    }
};

} // namespace

TEST_F(VoxelProjectPresetsTest, UnsavedPresetOnlyBecomesCurrent)
{
    DisplayProject& project = MakeProject();
    for (int preset = 0; preset < 3; ++preset)
        EXPECT_FALSE(project.HasShaderPreset(preset)) << preset;

    const int render = Schemes(project).GetCurrentRenderID();
    const int frameHz = project.GetFrameHzIndex();
    Client().ClearCalls();
    // Selecting a preset without records changes only the preset number: render, rate and colours
    // stay, and no call reaches the client.
    project.SetShaderPreset(1);
    EXPECT_EQ(project.GetShaderPreset(), 1);
    EXPECT_EQ(Schemes(project).GetCurrentRenderID(), render);
    EXPECT_EQ(project.GetFrameHzIndex(), frameHz);
    EXPECT_EQ(project.GetColorIdForChannel(0), VoxelProject::Red);
    EXPECT_TRUE(Client().GetCalls().empty());
}

TEST_F(VoxelProjectPresetsTest, SaveWritesThePresetRecords)
{
    struct Case {
        int preset;
        const char* colorSwitch;
        const char* playbackHz;
        const char* activeRenderer;
    };
    // Each preset has its own keys. For colours and rate, preset 1 drops the first letter of the
    // key and preset 2 the first two, while the renderer key gets the number appended. Records
    // already stored are found only under these exact spellings.
    const Case cases[] = {{0, "colorSwitch::", "playbackHz", "activeRenderer"},
                          {1, "olorSwitch::", "laybackHz", "activeRenderer1"},
                          {2, "lorSwitch::", "aybackHz", "activeRenderer2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        DisplayProject& project = MakeProject(false, 4);
        // Refused (never saved) but current: the save goes there.
        project.SetShaderPreset(c.preset);
        project.SetColorIdForChannel(1, VoxelProject::Violet);
        // The rate index is 2, 3 or 4 depending on the preset, so each case expects a different
        // stored value.
        project.SetFrameHz(2 + c.preset);
        project.SaveShaderSettings();

        std::string bytes;
        ASSERT_TRUE(Raw(project, c.colorSwitch, bytes));
        // The record starts with the number of channels, followed by one colour id per channel.
        // Only channel 1 was changed, so the others show the colours they started with.
        EXPECT_EQ(Ints(bytes), (std::vector<int32_t>{4, VoxelProject::Red, VoxelProject::Violet, VoxelProject::Blue,
                                                     VoxelProject::White}));
        ASSERT_TRUE(Raw(project, c.playbackHz, bytes));
        EXPECT_EQ(Ints(bytes), std::vector<int32_t>{2 + c.preset});
        EXPECT_EQ(bytes.size(), 4u);
        EXPECT_TRUE(Raw(project, c.activeRenderer, bytes));
        // Saving one preset must not make another one appear to exist, which it would if two
        // presets shared their keys.
        for (int other = 0; other < 3; ++other)
            EXPECT_EQ(project.HasShaderPreset(other), other == c.preset) << other;
    }
}

TEST_F(VoxelProjectPresetsTest, SavedPresetIsRestoredAndShared)
{
    DisplayProject& project = MakeProject(false, 3);
    // The render is looked up by name so that the test does not depend on its place in the list.
    const int mip = IndexOf(project, "MIP");
    ASSERT_GE(mip, 0);

    // Preset 1: MIP, a slider, palette 2, violet channel 0, rate 3.
    project.SetShaderPreset(1);
    Schemes(project).ActivateRender(mip);
    Current(project).FindFloatParameter("Intensity")->value = 3.5f;
    Schemes(project).SetCurrentPalette(2);
    project.SetColorIdForChannel(0, VoxelProject::Violet);
    project.SetFrameHz(3);
    project.SaveShaderSettings();

    // Preset 0: something else.
    project.SetShaderPreset(0);
    Schemes(project).ActivateRender(0);
    // Palette, channel colour and rate all differ from those of preset 1, so a switch back that
    // restored nothing would be caught.
    Schemes(project).SetCurrentPalette(0);
    project.SetColorIdForChannel(0, VoxelProject::Orange);
    project.SetFrameHz(6);
    project.SaveShaderSettings();
    Client().ClearCalls();

    project.SetShaderPreset(1);
    EXPECT_EQ(project.GetShaderPreset(), 1);
    EXPECT_EQ(Schemes(project).GetCurrentRenderID(), mip);
    EXPECT_FLOAT_EQ(Current(project).FindFloatParameter("Intensity")->value, 3.5f);
    // The palette is chosen by index but compared by key, and the same key is what the shared
    // state carries further down.
    EXPECT_EQ(Schemes(project).GetCurrentPaletteID(), PaletteKey(2));
    EXPECT_EQ(project.GetColorIdForChannel(0), VoxelProject::Violet);
    EXPECT_EQ(project.GetFrameHzIndex(), 3);
    // What was restored is shared.
    EXPECT_EQ(Client().World().Get<int32_t>(StateSync::GlobalBlock::ShaderRenderID), mip);
    // The x component carries the colour id of channel 0.
    EXPECT_EQ(Client().World().Get<glm::ivec4>(StateSync::GlobalBlock::ColorMatrix).x, VoxelProject::Violet);
    EXPECT_EQ(Client().World().Dynamic().GetSlotValue<std::string>(StateSync::DynamicState::PaletteHash),
              PaletteKey(2));

    // Going back shows that restoring preset 1 left the records of preset 0 untouched.
    project.SetShaderPreset(0);
    EXPECT_EQ(Schemes(project).GetCurrentRenderID(), 0);
    EXPECT_EQ(project.GetColorIdForChannel(0), VoxelProject::Orange);
    EXPECT_EQ(project.GetFrameHzIndex(), 6);
}

TEST_F(VoxelProjectPresetsTest, BadPresetsAndRatesChangeNothing)
{
    DisplayProject& project = MakeProject();
    project.SetShaderPreset(1);
    project.SetFrameHz(4);
    project.SaveShaderSettings();

    {
        // A preset outside 0 to 2 becomes current, restores nothing, and
        // nothing is saved under it.
        const int32_t rate = project.GetFrameHzIndex();
        // 3 is the first number past the valid range, -1 the one just below it, and 100 lies well
        // outside.
        for (int preset : {3, -1, 100}) {
            // A fresh capture for each number, so the warning found must name the preset of this
            // round.
            LogCapture log;
            project.SetShaderPreset(preset);
            EXPECT_EQ(project.GetShaderPreset(), preset);
            EXPECT_FALSE(project.HasShaderPreset(preset)) << preset;
            EXPECT_EQ(project.GetFrameHzIndex(), rate);
            project.SaveShaderSettings();
            EXPECT_TRUE(log.Contains("Display preset " + std::to_string(preset) + " does not exist")) << log.Text();
            EXPECT_FALSE(project.HasShaderPreset(preset)) << preset;
        }
        // Returns to a preset that can be saved and restored, which the rest of the test needs.
        project.SetShaderPreset(1);
    }

    // A stored rate index that names no rate keeps the current rate.
    std::string key;
    ProjectIO::DBAccessor db = Db(project);
    // This is the key under which preset 1 keeps its rate index.
    ASSERT_TRUE(db.ExperimentKey("laybackHz", key));
    const int32_t bad = 99;
    // Replaces the valid index 4 with 99 in the same four-byte form, so the record is well formed
    // and only its value is out of range.
    db.PutRaw(key, std::string(reinterpret_cast<const char*>(&bad), 4));
    // Moves the current rate to 2 without saving. Finding 2 afterwards proves that the current
    // rate was kept, as the saved one was 4.
    project.SetFrameHz(2);
    LogCapture log;
    // Preset 1 is already current, yet selecting it again reads the records again; the warning
    // about 99 depends on that.
    project.SetShaderPreset(1);
    EXPECT_EQ(project.GetFrameHzIndex(), 2);
    EXPECT_TRUE(log.Contains("playback rate index 99"));
}

TEST_F(VoxelProjectPresetsTest, CutPlanesSaveOnlyUsedSlotsInOrder)
{
    DisplayProject& project = MakeProject();
    std::vector<glm::vec4> list;
    const std::vector<glm::vec4> fallback{glm::vec4(7.0f)};
    // Nothing has been saved yet, so reading has to hand back the fallback, whose value matches
    // none of the planes used below.
    ReadVec4ListFromExperiment(Db(project), list, "cutPlaneList", fallback);
    EXPECT_EQ(list, fallback);

    // Only w differs from zero here. The plane must still be saved, so a slot counts as empty only
    // if all four components are zero, not just the first three.
    const glm::vec4 first(0.0f, 0.0f, 0.0f, -0.5f);
    const glm::vec4 fourth(0.25f, 1.0f, 0.0f, 0.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    project.SetCutPlaneObject(first, false);
    // Three steps lead from slot 0 to slot 3 and leave slots 1 and 2 empty between the two planes.
    for (int i = 0; i < 3; ++i)
        project.NextCutplaneObject();
    project.SetCutPlaneObject(fourth, false);
    // A slot of NaN counts as empty.
    project.NextCutplaneObject();
    project.SetCutPlaneObject(glm::vec4(nan, 0.0f, nan, 0.0f), false);
    project.SaveCutPlanes();

    std::string bytes;
    ASSERT_TRUE(Raw(project, "cutPlaneList", bytes));
    // A four-byte count and two planes of four floats make 36 bytes; the empty slots and the NaN
    // slot take no room.
    ASSERT_EQ(bytes.size(), 4u + 2 * 16);
    EXPECT_EQ(Ints(bytes.substr(0, 4)), std::vector<int32_t>{2});
    EXPECT_EQ(Floats(bytes, 4), (std::vector<float>{0.0f, 0.0f, 0.0f, -0.5f, 0.25f, 1.0f, 0.0f, 0.0f}));
    ReadVec4ListFromExperiment(Db(project), list, "cutPlaneList", fallback);
    // The gap is closed on saving: the plane from slot 3 comes back at position 1, so the order
    // survives but the slot numbers do not.
    EXPECT_EQ(list, (std::vector<glm::vec4>{first, fourth}));
}

TEST_F(VoxelProjectPresetsTest, CutPlaneColoursAndAxesRecords)
{
    DisplayProject& project = MakeProject();
    // Colour 0 recycled: the stored list starts with the old colour 1 and
    // ends with the old colour 0.
    project.GetCutPlaneManager()->MoveColorToBack(0);
    project.SaveCutPlanesColorList();
    std::string bytes;
    ASSERT_TRUE(Raw(project, "cutPlanesColorList", bytes));
    // The count and ten colours of four floats make 164 bytes.
    ASSERT_EQ(bytes.size(), 4u + 10 * 16);
    EXPECT_EQ(Ints(bytes.substr(0, 4)), std::vector<int32_t>{10});
    // With the count skipped, the first four floats are the first colour and the last four the
    // last one. The components are stored on a scale up to 255, not up to 1.
    const std::vector<float> colors = Floats(bytes, 4);
    EXPECT_EQ(std::vector<float>(colors.begin(), colors.begin() + 4),
              (std::vector<float>{0.0f, 102.0f, 0.0f, 255.0f}));
    EXPECT_EQ(std::vector<float>(colors.end() - 4, colors.end()), (std::vector<float>{255.0f, 51.0f, 51.0f, 255.0f}));

    // Axes: the 16 bytes of the four column indexes, no count.
    auto& plots = project.GetMultivariateDataMap();
    // Three columns give the slots (0, 1, 2, -1).
    plots.at(MVD::DataSource::Annotation)
        ->SetDataset(MVD::Dataset("plot", {std::make_shared<MVD::FloatColumn>(), std::make_shared<MVD::FloatColumn>(),
                                           std::make_shared<MVD::FloatColumn>()}));
    project.SaveAnnotationMVDAxisIndex();
    ASSERT_TRUE(Raw(project, "mvdAxisIndex", bytes));
    EXPECT_EQ(Ints(bytes), (std::vector<int32_t>{0, 1, 2, -1}));
    // Four indexes of four bytes fill the record, and the unused fourth slot is stored as -1
    // instead of being left out.
    EXPECT_EQ(bytes.size(), 16u);

    // Without an annotation plot nothing is written.
    DisplayProject& other = MakeProject();
    // A new project is used because the first one already has the record. The byte string still
    // holds the earlier result, so only the return value of Raw counts here.
    other.GetMultivariateDataMap().erase(MVD::DataSource::Annotation);
    other.SaveAnnotationMVDAxisIndex();
    EXPECT_FALSE(Raw(other, "mvdAxisIndex", bytes));
}
