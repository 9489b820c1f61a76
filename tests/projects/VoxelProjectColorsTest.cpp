/*
 * Checks how a volume project gives its channels colour ids, turns ids into colours and stores
 * them. A project holds its colour matrix, one column per channel, and sends the renderer a
 * switched copy; comparing the two tells a hidden channel from a recoloured one. Changes come from
 * direct calls, the colour-blind setting, voice events and lists in the project file, and a chosen
 * colour goes out to the shared world state, the wrist menu and the voice patterns. The fixture
 * switches colour-blind mode off before a test and puts the old value back afterwards, because
 * that setting outlives the project.
 */
#include "VoxelProjectTestSupport.h"
#include "support/RecordingMultiplayerClient.h"

#include "volumerender/DenseVoxelRenderer.h"
#include "projectstore/DBAccessor.h"
#include "foundation/ConfigManager.h"
#include "app/menus/MenuStateMachine.h"

#include <gtest/gtest.h>

using namespace LumivoxTest;

TEST(VoxelProjectColorNames, NamesAndLookups)
{
    struct Case {
        const char* text;
        VoxelProject::Colors color;
    };
    // Names must match exactly, in case and in spaces, so "Red" and "lightblue" fail. Black is
    // also the answer for an unknown word, so a caller cannot tell a failed lookup from a real
    // black.
    const Case cases[] = {{"red", VoxelProject::Red},       {"light blue", VoxelProject::LightBlue},
                          {"grey", VoxelProject::Grey},     {"black", VoxelProject::Black},
                          {"Red", VoxelProject::Black},     {"lightblue", VoxelProject::Black},
                          {"", VoxelProject::Black},        {"violet", VoxelProject::Violet}};
    for (const Case& c : cases)
        EXPECT_EQ(VoxelProject::GetColorTypeFromStr(c.text), c.color) << c.text;
    for (int c = 0; c < VoxelProject::kColorCount; ++c)
        EXPECT_EQ(VoxelProject::GetColorTypeFromStr(VoxelProject::GetColorNameStr(VoxelProject::Colors(c))), c);
    EXPECT_EQ(VoxelProject::GetColorNameStr(VoxelProject::Colors(12)), "");
    EXPECT_EQ(VoxelProject::GetColorNameStr(VoxelProject::Colors(-1)), "");
    EXPECT_EQ(VoxelProject::GetColorRGB(VoxelProject::Yellow), glm::vec3(1.0f, 0.933f, 0.0f));
}

namespace {

class VoxelProjectColorsTest : public ProjectGLTest {
protected:
    void SetUp() override
    {
        ProjectGLTest::SetUp();
        m_colorBlind = ConfigManager::GetBoolVariable("useColorBlindMode");
        ConfigManager::SetBoolVariable("useColorBlindMode", false);
    }
    void TearDown() override
    {
        ConfigManager::SetBoolVariable("useColorBlindMode", m_colorBlind);
        ProjectGLTest::TearDown();
    }

    // The caller owns the project, and it is not handed to the core. It ends with the test body,
    // before the fixture's members do, so m_folder still exists while the project uses it.
    std::unique_ptr<TestVoxelProject> MakeProject(int channels)
    {
        auto project = std::make_unique<TestVoxelProject>(m_core.get(), false);
        project->Init();
        project->BindProject(MakeGeneratedProject(1, channels, m_folder));
        return project;
    }
    static glm::mat4 Uploaded(TestVoxelProject& project) { return project.GetDVR().lock()->GetColorMatrix(); }

    TempDir m_folder;
    bool m_colorBlind = false;
};

} // namespace

TEST_F(VoxelProjectColorsTest, SwitchesZeroOnlyTheUploadedColumn)
{
    auto project = MakeProject(3);
    project->SetChannelSwitches(true, true, true, true);
    project->SetColorIdForChannel(2, VoxelProject::Orange);
    EXPECT_EQ(Uploaded(*project)[2], glm::vec4(1.0f, 0.4f, 0.0f, 1.0f));

    // Switching off clears the whole uploaded column, the fourth component included, while the
    // project's own matrix keeps orange. That is why the second toggle can bring the colour back
    // without setting it again.
    project->ToggleColorChannelSwitch(2);
    EXPECT_FALSE(project->GetChannelSwitch(2));
    EXPECT_EQ(Uploaded(*project)[2], glm::vec4(0.0f));
    EXPECT_EQ(project->GetColorMatrix()[2], glm::vec4(1.0f, 0.4f, 0.0f, 1.0f));
    EXPECT_EQ(Uploaded(*project)[0], project->GetColorMatrix()[0]);

    project->ToggleColorChannelSwitch(2);
    EXPECT_EQ(Uploaded(*project)[2], glm::vec4(1.0f, 0.4f, 0.0f, 1.0f));

    // Out of range: only the re-upload happens.
    project->ToggleColorChannelSwitch(7);
    EXPECT_EQ(Uploaded(*project), project->GetSwitchedColorMatrix());
}

TEST_F(VoxelProjectColorsTest, ChosenColoursAreSharedAndSpoken)
{
    auto project = MakeProject(2);
    RecordingMultiplayerClient& client = m_core->Client();
    project->SetColorIdForChannel(1, VoxelProject::Grey);
    EXPECT_EQ(project->GetColorIdForChannel(1), VoxelProject::Grey);
    EXPECT_EQ(project->GetColorForChannel(1), glm::vec3(0.31f));
    // The shared value holds four colour ids, not colours, even for a project with two channels;
    // the last two are the untouched defaults. The voice pattern below lists the names of the same
    // four.
    EXPECT_EQ(client.World().Get<glm::ivec4>(StateSync::GlobalBlock::ColorMatrix),
              glm::ivec4(VoxelProject::Red, VoxelProject::Grey, VoxelProject::Blue, VoxelProject::White));
    EXPECT_EQ(m_core->GetMenuStateMachine()->GetWristChannelCount(), 2);
    EXPECT_EQ(m_core->Voice().GetCommandPatterns().at(2), "(red|grey|blue|white)");

    // While a narration plays its colours rule.
    client.ClearCalls();
    m_core->GetNarrationPlayer()->SetState(2);
    project->SetColorIdForChannel(1, VoxelProject::Green);
    EXPECT_EQ(project->GetColorIdForChannel(1), VoxelProject::Grey);
    // The recorded calls were cleared before the attempt, so an empty list means that the refused
    // colour was not sent out either.
    EXPECT_TRUE(client.GetCalls().empty());
    m_core->GetNarrationPlayer()->SetState(0);
}

TEST_F(VoxelProjectColorsTest, ColorBlindPreset)
{
    struct Case {
        int channels;
        std::array<VoxelProject::Colors, 4> ids;
    };
    // The preset depends on the number of channels. One channel keeps the defaults, two change the
    // first two ids, and four also take light blue and blue.
    const Case cases[] = {
        {1, {VoxelProject::Red, VoxelProject::Green, VoxelProject::Blue, VoxelProject::White}},
        {2, {VoxelProject::Violet, VoxelProject::Yellow, VoxelProject::Blue, VoxelProject::White}},
        {4, {VoxelProject::Violet, VoxelProject::Yellow, VoxelProject::LightBlue, VoxelProject::Blue}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        auto project = MakeProject(c.channels);
        // The round before left the setting on. It goes off first to show that the call then
        // leaves channel 0 red, and the second call on the same project applies the preset.
        ConfigManager::SetBoolVariable("useColorBlindMode", false);
        project->SetColorBlindMode();
        EXPECT_EQ(project->GetColorIdForChannel(0), VoxelProject::Red);
        ConfigManager::SetBoolVariable("useColorBlindMode", true);
        project->SetColorBlindMode();
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(project->GetColorIdForChannel(i), c.ids[static_cast<size_t>(i)]) << "channel " << i;
    }
}

TEST_F(VoxelProjectColorsTest, VoiceSwitchesEveryChannelOfThatColour)
{
    auto project = MakeProject(4);
    project->SetChannelSwitches(true, true, true, true);
    project->SetColorIdForChannel(0, VoxelProject::Green);
    project->SetColorIdForChannel(1, VoxelProject::Black);
    project->SetColorIdForChannel(2, VoxelProject::Green);
    SB::EventManager& events = *m_core->GetEventManager();

    // Toggles the channels whose id matches the spoken name: 0 and 2 are green and go off, 1 is
    // black and stays on.
    events.Send(VoiceCmd::VoiceCommandEvent{2, {"switch", "green"}}, 255);
    EXPECT_FALSE(project->GetChannelSwitch(0));
    EXPECT_TRUE(project->GetChannelSwitch(1));
    EXPECT_FALSE(project->GetChannelSwitch(2));
    EXPECT_EQ(Uploaded(*project)[0], glm::vec4(0.0f));

    // A word that names no colour stands for black.
    events.Send(VoiceCmd::VoiceCommandEvent{2, {"switch", "purple"}}, 255);
    EXPECT_FALSE(project->GetChannelSwitch(1));
    events.Send(VoiceCmd::VoiceCommandEvent{2, {"switch", "black"}}, 255);
    EXPECT_TRUE(project->GetChannelSwitch(1));
    EXPECT_FALSE(project->GetChannelSwitch(0));
    EXPECT_TRUE(project->GetChannelSwitch(3));
    events.Send(VoiceCmd::VoiceCommandEvent{2, {"switch", "black"}}, 255);
    // One word, or another command type: nothing.
    events.Send(VoiceCmd::VoiceCommandEvent{2, {"green"}}, 255);
    events.Send(VoiceCmd::VoiceCommandEvent{3, {"switch", "green"}}, 255);
    EXPECT_FALSE(project->GetChannelSwitch(0));
    // The base project's commands still work.
    const bool room = m_core->Room().GetRoomVisibilityState();
    events.Send(VoiceCmd::VoiceCommandEvent{5, {"toggle", "room"}}, 255);
    EXPECT_NE(m_core->Room().GetRoomVisibilityState(), room);
}

namespace {

std::vector<int32_t> StoredList(ProjectIO::DBAccessor& db, const std::string& name)
{
    std::string key;
    EXPECT_TRUE(db.ExperimentKey(name, key));
    return db.GetIntVector(key);
}

void Store(ProjectIO::DBAccessor& db, const std::string& name, const std::vector<int32_t>& list)
{
    std::string key;
    // A failed assertion leaves this helper, not the test that called it.
    ASSERT_TRUE(db.ExperimentKey(name, key));
    db.WriteIntListToProject(key, list);
}

bool Has(ProjectIO::DBAccessor& db, const std::string& name)
{
    std::string key, value;
    return db.ExperimentKey(name, key) && db.GetRaw(key, value);
}

} // namespace

TEST_F(VoxelProjectColorsTest, MigratesLegacyColourKeysOnce)
{
    auto project = MakeProject(1);
    ProjectIO::DBAccessor db = project->GetProjectFile().GetDBAccessor();
    Store(db, "colorMatrix", {3, 0});
    Store(db, "lorMatrix", {5, 6});
    project->LoadSavedColorMatrix(true);

    EXPECT_FALSE(Has(db, "colorMatrix"));
    EXPECT_FALSE(Has(db, "lorMatrix"));
    // In both lists the first entry becomes 7, White, and the second is kept: {3, 0} turns into
    // {7, 0} and {5, 6} into {7, 6}.
    EXPECT_EQ(StoredList(db, "colorSwitch::"), (std::vector<int32_t>{7, 0}));
    EXPECT_EQ(StoredList(db, "lorSwitch::"), (std::vector<int32_t>{7, 6}));
    // No list was stored for this name, and the migration does not make one up.
    EXPECT_FALSE(Has(db, "olorSwitch::"));
    EXPECT_EQ(project->GetColorIdForChannel(0), VoxelProject::White);
    EXPECT_EQ(project->GetColorIdForChannel(1), VoxelProject::Red);

    // Preset 2 reads its own list.
    project->SetShaderPreset(2);
    // Preset 2 uses the name with its first two letters gone, lorSwitch::, whose second entry is
    // 6, Violet.
    project->LoadSavedColorMatrix(false);
    EXPECT_EQ(project->GetColorIdForChannel(1), VoxelProject::Violet);
}

TEST_F(VoxelProjectColorsTest, StoredListsAreCheckedBeforeUse)
{
    struct Case {
        const char* name;
        std::vector<int32_t> stored;
        bool colorBlind;
        std::array<VoxelProject::Colors, 4> ids;
    };
    // No row below stores an id equal to its channel's default. A new row must not either, since
    // the colour check takes an equal id as a channel that was left alone.
    const auto defaults = std::array<VoxelProject::Colors, 4>{VoxelProject::Red, VoxelProject::Green,
                                                              VoxelProject::Blue, VoxelProject::White};
    // Entries are judged one by one: in {-1, 10, 6} the first two are unknown and leave red and
    // green, 6 gives violet, and the missing fourth leaves white.
    const Case cases[] = {
        {"empty keeps the opening's colours", {}, false, defaults},
        {"four ids", {1, 2, 3, 4}, false, {VoxelProject::Orange, VoxelProject::Yellow, VoxelProject::Green, VoxelProject::LightBlue}},
        {"extra entries ignored", {8, 8, 8, 8, 8, 8}, false, {VoxelProject::Grey, VoxelProject::Grey, VoxelProject::Grey, VoxelProject::Grey}},
        {"unknown ids keep the channel", {-1, 10, 6}, false, {VoxelProject::Red, VoxelProject::Green, VoxelProject::Violet, VoxelProject::White}},
        {"colour-blind mode ignores them", {1, 2, 3, 4}, true, defaults},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder per row keeps one row's stored list from being read by the next. It is declared
        // before the project and so outlives it.
        TempDir folder;
        auto project = std::make_unique<TestVoxelProject>(m_core.get(), false);
        project->Init();
        project->BindProject(MakeGeneratedProject(1, 4, folder));
        ProjectIO::DBAccessor db = project->GetProjectFile().GetDBAccessor();
        if (!c.stored.empty())
            Store(db, "colorSwitch::", c.stored);
        ConfigManager::SetBoolVariable("useColorBlindMode", c.colorBlind);
        project->LoadSavedColorMatrix(false);
        ConfigManager::SetBoolVariable("useColorBlindMode", false);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(project->GetColorIdForChannel(i), c.ids[static_cast<size_t>(i)]) << "channel " << i;
            // A channel given a stored id shows its colour; the others keep theirs.
            const glm::vec3 expected = c.ids[static_cast<size_t>(i)] == defaults[static_cast<size_t>(i)]
                                           ? glm::vec3(glm::mat4(1.0f)[i])
                                           : VoxelProject::GetColorRGB(c.ids[static_cast<size_t>(i)]);
            // A channel left alone shows column i of the identity matrix, (1, 0, 0) for channel 0.
            // For channel 3 that is (0, 0, 0), since the fourth component is dropped, although its
            // id is White.
            EXPECT_EQ(project->GetColorForChannel(i), expected) << "channel " << i;
        }
    }
}
