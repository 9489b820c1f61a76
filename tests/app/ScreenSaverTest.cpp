// The exhibit-mode screen saver driven frame by frame: a scripted head set
// (head position, worn flag), the virtual display forced on, and a library
// whose entries point at project files the test writes.
#include "MenuTestSupport.h"

#include "app/core/Core.h"
#include "app/vrscene/ScreenSaver.h"
#include "app/vrscene/VRSelector.h"

#include "support/GLContextFixture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include "vr/NullVR.h"
#include "foundation/ConfigManager.h"
#include "narration/KeyFrameManager.h"
#include "foundation/VRWorldTransform.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

class ScriptedVR : public NullVR {
public:
    glm::vec3 GetHeadPosition() override { return head; }
    bool IsHeadsetWorn() override { return worn; }

    glm::vec3 head{0.0f, 1.6f, 0.0f};
    bool worn = false;
};

// A main project of another kind than a volume, with no core to reach.
class NamedProject : public BaseProject {
public:
    explicit NamedProject(const std::string& name) : BaseProject(nullptr, false) { SetProjectName(name); }
    Type GetType() override { return Type::Base; }
    void OnNonUIRender(int, bool, SB::Camera*) override {}
};

// The core makes GL objects (the virtual display's), in a context of the
// test: its end empties the process-wide caches of them.
class ScreenSaverTest : public LumivoxTest::GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        m_core = std::make_unique<Core>(glm::ivec2(72));
        m_core->GetVRSelector()->SetVR(m_vr);
        m_core->SetUseVirtualDisplay(true);
        ConfigManager::SetStringVariable(ScreenSaver::kKeywordsSetting, "");
    }
    void TearDown() override
    {
        m_core.reset();
        GLTest::TearDown();
    }

    ScreenSaver& Saver() { return *m_core->GetScreenSaver(); }
    KeyFrameManager& KeyFrames() { return *m_core->GetKeyFrameManager(); }

    // Frames of `dt` seconds for `seconds`.
    void Run(float seconds, float dt = 0.1f)
    {
        for (float t = 0.0f; t < seconds - 1e-4f; t += dt)
            Saver().Update(dt);
    }

    void StartSaver()
    {
        Saver().SetIsExhibitMode(true);
        Saver().Update(0.0f);
        Saver().Update(ScreenSaver::kIdleSeconds);
        ASSERT_TRUE(Saver().GetIsScreenSaverOn());
    }

    // An entry whose path is a project file (an Imaris file) unless `file`
    // is false.
    void AddEntry(const std::string& name, const std::string& notes, bool file = true)
    {
        IVolumeLibrary::LibraryEntry entry;
        entry.name = name;
        entry.notes = notes;
        entry.path = (m_files / (name + ".ims")).string();
        if (file)
            std::ofstream(entry.path) << "imaris";
        m_core->GetVolumeLibrary()->PutEntry(entry, "", false);
    }

    void Open(const std::string& name) { m_core->SetProject(std::make_unique<NamedProject>(name)); }

    // The project the next exhibit opened, or "" when it changed nothing.
    std::string NextExhibit()
    {
        m_core->GetCardManager()->RestoreState(CardRecord(), false, false);
        Saver().Update(ScreenSaver::kExhibitSeconds);
        return m_core->GetCardManager()->GetLastRestoredCard().m_projectName;
    }

    LumivoxTest::TempDir m_files;
    // The core reads the machine's projects library: one of the test's own,
    // without the entries other tests filed.
    LumivoxTest::ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_files.Path().string()};
    std::shared_ptr<ScriptedVR> m_vr = std::make_shared<ScriptedVR>();
    std::unique_ptr<Core> m_core;
};

TEST_F(ScreenSaverTest, StartsAfterFifteenStillSecondsInExhibitModeOnly)
{
    // Outside exhibit mode the frame never updates it; and even updated it
    // needs the virtual display.
    m_core->SetUseVirtualDisplay(false);
    Saver().SetIsExhibitMode(true);
    Run(30.0f);
    EXPECT_FALSE(Saver().GetIsScreenSaverOn());
    m_core->SetUseVirtualDisplay(true);

    Saver().Update(0.0f); // takes the head as its reference
    // Trembling within 0.005 of the reference is stillness.
    for (int frame = 0; frame < 119; ++frame) {
        m_vr->head.x = (frame % 2) ? 0.004f : -0.004f;
        Saver().Update(0.125f);
    }
    EXPECT_FALSE(Saver().GetIsScreenSaverOn());
    EXPECT_FALSE(KeyFrames().GetPlayIntroSequence());
    Saver().Update(0.125f);
    EXPECT_TRUE(Saver().GetIsScreenSaverOn());
    EXPECT_TRUE(m_core->GetIsScreenSaverOn());
    EXPECT_TRUE(KeyFrames().GetPlayIntroSequence());
}

TEST_F(ScreenSaverTest, IdleMovementBelowThresholdRestartsTheCountAboveIt)
{
    Saver().SetIsExhibitMode(true);
    Saver().Update(0.0f);
    Run(10.0f);
    m_vr->head.y += 0.006f;
    Saver().Update(0.1f);
    EXPECT_FLOAT_EQ(Saver().GetIdleTimer(), 0.0f);
    Run(14.8f);
    EXPECT_FALSE(Saver().GetIsScreenSaverOn());
    Run(0.3f);
    EXPECT_TRUE(Saver().GetIsScreenSaverOn());
}

TEST_F(ScreenSaverTest, OnlyAMoveBeyondFiveCentimetresStopsIt)
{
    Open("A");
    StartSaver();
    Saver().Update(10.0f);
    m_vr->head.z += 0.04f;
    Saver().Update(0.1f);
    EXPECT_TRUE(Saver().GetIsScreenSaverOn());
    EXPECT_GT(Saver().GetExhibitTimer(), 10.0f);

    m_vr->head.z += 0.02f; // 0.06 from where it started
    Saver().Update(0.1f);
    EXPECT_FALSE(Saver().GetIsScreenSaverOn());
    EXPECT_FALSE(KeyFrames().GetPlayIntroSequence());
    EXPECT_EQ(Saver().GetExhibitTimer(), 0.0f);
    EXPECT_EQ(Saver().GetIdleTimer(), 0.0f);
}

TEST_F(ScreenSaverTest, PuttingTheHeadSetOnAgainResetsTheCameraOnce)
{
    // In the head set the key frames' view reset places the world anew:
    // the updates in which the world left a marked place.
    SB::VRWorldTransform& world = *m_core->GetVRWorldTransform();
    const auto viewResets = [&](int updates) {
        int moved = 0;
        for (int update = 0; update < updates; ++update) {
            world.SetTranslation(glm::vec3(7.0f));
            Saver().Update(0.1f);
            moved += world.GetTranslation() != glm::vec3(7.0f) ? 1 : 0;
        }
        return moved;
    };
    Saver().SetIsExhibitMode(true);
    m_vr->worn = true;
    EXPECT_EQ(viewResets(2), 1);
    m_vr->worn = false;
    EXPECT_EQ(viewResets(1), 0);
    // Also while the screen saver runs.
    StartSaver();
    m_vr->worn = true;
    EXPECT_EQ(viewResets(2), 1);
}

TEST_F(ScreenSaverTest, ExhibitModeMovesEveryHandThatHoldsAToolToTheTransformTool)
{
    // The shared tool chain records which tool each hand is given; only the
    // right hand holds one.
    auto tools = std::make_shared<LumivoxTest::FakeToolchain>(
        std::vector<std::string>{"CutplaneTool", "transformTool", "RoiTool"});
    tools->right = "RoiTool";
    m_core->GetMenuStateMachine()->SetToolchain(tools);
    // The head set's mode, where views 1 and 2 show unless hidden.
    VirtualDisplay& display = *m_core->GetVirtualDisplay();
    display.SetMode(VirtualDisplay::kHeadSetMode);
    display.SetViewVisible(1, true);
    display.SetViewVisible(2, true);
    Saver().SetIsExhibitMode(false);
    EXPECT_EQ(tools->right, "RoiTool");
    EXPECT_TRUE(display.IsViewVisible(1));
    // Without a tool chain no hand holds a tool, but the views still hide.
    Saver().SetIsExhibitMode(true);
    EXPECT_EQ(tools->right, "RoiTool");
    EXPECT_FALSE(display.IsViewVisible(1));
    EXPECT_FALSE(display.IsViewVisible(2));
    Saver().SetToolchain(tools);
    Saver().SetIsExhibitMode(true);
    EXPECT_EQ(tools->right, "transformTool");
    EXPECT_EQ(tools->left, "");
    Saver().SetIsExhibitMode(false);
    EXPECT_FALSE(Saver().GetIsExhibitMode());
    EXPECT_EQ(tools->right, "transformTool");
}

TEST_F(ScreenSaverTest, KeywordsSplitAtCommasAndTrimmed)
{
    struct Row {
        const char* setting;
        std::vector<std::string> keywords;
    };
    const Row rows[] = {
        {"", {""}},
        {"brain", {"brain"}},
        {" brain , heart ", {"brain", "heart"}},
        {"brain,,heart", {"brain", "heart"}},
        {",brain", {"", "brain"}},
        {"brain,", {"brain", ""}},
        {"brain,  ,heart", {"brain", "", "heart"}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ScreenSaver::SplitKeywords(row.setting), row.keywords) << '"' << row.setting << '"';

    std::vector<IVolumeLibrary::LibraryEntry> entries(3);
    entries[0].name = "A";
    entries[0].notes = "a Heart";
    entries[1].name = "B";
    entries[1].notes = "brain and heart";
    entries[2].name = "C";
    entries[2].notes = "";
    // Keyword order first, then library order, each entry once; the case
    // of a keyword counts.
    EXPECT_EQ(ScreenSaver::MatchingNames(entries, "heart"), std::vector<std::string>({"B"}));
    EXPECT_EQ(ScreenSaver::MatchingNames(entries, "heart,Heart"), std::vector<std::string>({"B", "A"}));
    EXPECT_EQ(ScreenSaver::MatchingNames(entries, "brain, "), std::vector<std::string>({"B", "A", "C"}));
    EXPECT_TRUE(ScreenSaver::MatchingNames(entries, "lung").empty());
}

TEST_F(ScreenSaverTest, NextExhibitIsTheFirstMatchAfterTheOpenProjectWrappingRound)
{
    AddEntry("A", "heart");
    AddEntry("B", "brain");
    AddEntry("C", "heart");
    AddEntry("D", "heart", false); // its file is missing
    AddEntry("E", "lung");
    ConfigManager::SetStringVariable(ScreenSaver::kKeywordsSetting, "heart");
    struct Row {
        const char* open; // "" none
        const char* keywords;
        const char* next; // "" unchanged
    };
    const Row rows[] = {
        {"A", "heart", "C"},
        {"C", "heart", "A"},  // D has no project file; round to A
        {"B", "heart", "C"},
        {"E", "heart", "A"},
        {"", "heart", "A"},   // nothing open: from the first entry
        {"A", "brain,lung", "B"},
        {"B", "brain", ""},   // only itself matches: back at itself
        {"Z", "heart", ""},   // open but not in the library: one pass, no change
        {"", "kidney", ""},   // nothing matches
        {"A", "", "B"},       // an empty keyword matches every entry
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.open) + " / " + row.keywords);
        if (*row.open)
            Open(row.open);
        else
            m_core->SetProject(nullptr);
        ConfigManager::SetStringVariable(ScreenSaver::kKeywordsSetting, row.keywords);
        Saver().SetIsExhibitMode(true);
        if (!Saver().GetIsScreenSaverOn())
            StartSaver();
        EXPECT_EQ(NextExhibit(), row.next);
    }
}

TEST_F(ScreenSaverTest, ExhibitsChangeEvery38SecondsWhileAProjectIsOpen)
{
    AddEntry("A", "heart");
    AddEntry("B", "heart");
    ConfigManager::SetStringVariable(ScreenSaver::kKeywordsSetting, "heart");
    Open("A");
    StartSaver();
    Run(37.5f, 0.5f);
    EXPECT_EQ(m_core->GetCardManager()->GetLastRestoredCard().m_projectName, "");
    Run(0.5f, 0.5f);
    EXPECT_EQ(m_core->GetCardManager()->GetLastRestoredCard().m_projectName, "B");
    EXPECT_EQ(Saver().GetExhibitTimer(), 0.0f);
    EXPECT_TRUE(KeyFrames().GetPlayIntroSequence());
}

} // namespace
