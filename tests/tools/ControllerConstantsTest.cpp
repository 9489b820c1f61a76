// The controller constants file and which label each button gets: its text,
// the offset keys of the head set and hand, the radial directions, and the
// labels that are hidden.
#include "tools/ControllerConstants.h"
#include "tools/Tool.h"
#include "tools/components/RadialMenuComponent.h"

#include "tools/ScriptedHeadSet.h"

#include "support/LogCapture.h"
#include "support/TempDir.h"

#include "app/core/Core.h"
#include "app/vrscene/ScreenSaver.h"
#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using namespace LumivoxTest;

namespace {

// Keys are joined from the enclosing name and the entry's own name: device vive and
// _trigger_offset give vive_trigger_offset. A text also gets its state at the end, so tool Pen,
// _trigger_str and state 1 give Pen_trigger_str1. The second vive block and the second grip text
// repeat a key with another value, 3.5 for 3 and Hold for Grab, which shows that the later entry
// wins.
const char* const kConstants = R"(<constants>
  <colors><vec4 name="font_color" value="255 255 255 255"/><vec4 name="bg_color" value="0.1 0.2 0.3 0.4"/></colors>
  <offsets>
    <device name="vive"><vec4 name="_trigger_offset" value="1 2 3 0"/></device>
    <device name="win_l"><vec4 name="_trigger_offset" value="4 5 6 0"/></device>
    <component name="radialMenu"><vec4 name="_up_offset" value="7 8 9 0"/></component>
    <device name="vive"><vec4 name="_trigger_offset" value="1 2 3.5 0"/></device>
  </offsets>
  <strings>
    <tool name="Pen">
      <string name="_trigger_str" value="Draw"/>
      <string name="_trigger_str" state="1" value="Erase"/>
      <string name="_menu_str" state="" value="Menu"/>
      <string name="_dial_str" state="0" value="Teleport"/>
      <string name="_grip_str" state="0" value="Grab"/>
      <string name="_grip_str" state="0" value="Hold"/>
    </tool>
  </strings>
</constants>)";

class ControllerConstantsTest : public ::testing::Test {
protected:
    static TempDir& Folder()
    {
        // Shared by the tests of this fixture, because search paths are added to the file system
        // as a whole. A folder for each test would add one more path every time.
        static TempDir folder;
        // The initialiser of a static local runs once, so later calls return the folder without
        // adding its path again.
        static const bool added = [] {
            SB::FileSystem::AddResourcesSearchPath(folder.Path());
            return true;
        }();
        (void)added;
        return folder;
    }

    void SetUp() override
    {
        // The stream is a temporary that is destroyed at the end of this statement. That flushes
        // and closes the file before Load reads it.
        std::ofstream(Folder() / ControllerConstants::kFileName) << kConstants;
        m_constants.Load();
        // The folder stays on the search path, so the file must be gone before a test loads a
        // second set of constants and expects to find none.
        std::filesystem::remove(Folder() / ControllerConstants::kFileName);
        // The configuration outlives a single test, so both teleport settings are put into a known
        // state here.
        ConfigManager::SetBoolVariable("demoMode", false);
        ConfigManager::SetBoolVariable("enableTeleport", true);
        UseHeadSet(m_core, VRBackend::HTC);
        m_tool->m_isRight = true;
    }
    void TearDown() override
    {
        ConfigManager::SetBoolVariable("demoMode", false);
        m_core.GetScreenSaver()->SetIsExhibitMode(false);
    }

    // Asks for a label of the fixture's hand and tool. An empty result means that no label is to
    // be drawn.
    std::optional<ControllerConstants::Label> Resolve(const std::string& suffix, int state = 0)
    {
        return m_constants.ResolveLabel(*m_controller, *m_tool, suffix, state);
    }

    // Declared before the tool, which is given a pointer to it: members are destroyed in reverse
    // order, so the core goes last.
    Core m_core{glm::ivec2(Core::kDefaultDPI), true};
    std::shared_ptr<Tool> m_tool = std::make_shared<Tool>(&m_core, "Pen");
    std::shared_ptr<ScriptedController> m_controller = std::make_shared<ScriptedController>(true);
    ControllerConstants m_constants;
};

TEST_F(ControllerConstantsTest, TheFileFillsColoursOffsetsAndTextsLaterEntriesWinning)
{
    EXPECT_EQ(m_constants.GetVector("bg_color"), glm::vec4(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_EQ(m_constants.GetVector("vive_trigger_offset"), glm::vec4(1.0f, 2.0f, 3.5f, 0.0f));
    EXPECT_EQ(m_constants.GetVector("win_l_trigger_offset"), glm::vec4(4.0f, 5.0f, 6.0f, 0.0f));
    EXPECT_EQ(m_constants.GetVector("radialMenu_up_offset"), glm::vec4(7.0f, 8.0f, 9.0f, 0.0f));
    EXPECT_EQ(m_constants.GetVector("missing"), glm::vec4(0.0f));
    // A string without a state, or with an empty one, is state 0.
    EXPECT_EQ(m_constants.GetString("Pen_trigger_str0"), "Draw");
    EXPECT_EQ(m_constants.GetString("Pen_trigger_str1"), "Erase");
    EXPECT_EQ(m_constants.GetString("Pen_menu_str0"), "Menu");
    EXPECT_EQ(m_constants.GetString("Pen_grip_str0"), "Hold");
    // An unknown text key gives an empty string, just as an unknown vector key gives zeros.
    EXPECT_EQ(m_constants.GetString("Pen_grip_str1"), "");

    ASSERT_TRUE(Resolve("_trigger"));
    EXPECT_EQ(Resolve("_trigger")->text, "Draw");
    EXPECT_EQ(Resolve("_trigger", 1)->text, "Erase");
    EXPECT_FALSE(Resolve("_trigger", 2)) << "no text, no label";

    // Without the file no text exists, so nothing is labelled.
    ControllerConstants empty;
    // Must exist before Load, or the message about the missing file would not be captured.
    LogCapture log;
    empty.Load();
    EXPECT_TRUE(log.Contains("E: Missing file: ControllerConstants.xml\n")) << log.Text();
    EXPECT_EQ(empty.GetString("Pen_trigger_str0"), "");
    EXPECT_FALSE(empty.ResolveLabel(*m_controller, *m_tool, "_trigger", 0));
}

TEST_F(ControllerConstantsTest, OffsetKeysFollowTheHeadSetAndTheHand)
{
    // The vendor chooses the prefix. HTC and the other vendor use one set of places for both
    // hands, while Oculus adds r or l. For Windows Mixed Reality the model string also decides
    // between win and reverb.
    const struct {
        int vendor;
        const char* model;
        bool right;
        const char* offsetKey;
    } cases[] = {
        {VRBackend::HTC, "", true, "vive_trigger_offset"},
        {VRBackend::HTC, "", false, "vive_trigger_offset"},
        {VRBackend::OtherVendor, "", false, "vive_trigger_offset"},
        {VRBackend::Oculus, "", true, "oculus_r_trigger_offset"},
        {VRBackend::Oculus, "", false, "oculus_l_trigger_offset"},
        {VRBackend::WindowsMixedReality, "WindowsMR: 0x045E/0x065B/0/1", false, "win_l_trigger_offset"},
        {VRBackend::WindowsMixedReality, "WindowsMR: 0x045E/0x066A/0/1", false, "reverb_l_trigger_offset"},
        {VRBackend::WindowsMixedReality, "WindowsMR: 0x045E/0x066A/0/2", true, "reverb_r_trigger_offset"},
    };
    for (const auto& c : cases) {
        UseHeadSet(m_core, c.vendor, c.model);
        m_controller->SetIsRight(c.right);
        // The constants hold trigger offsets for vive and win_l alone, so the other rows show that
        // a label needs its text but no entry for its offset.
        const auto label = Resolve("_trigger");
        ASSERT_TRUE(label) << c.offsetKey;
        EXPECT_EQ(label->offsetKey, c.offsetKey);
        std::string reference = c.offsetKey;
        // The ending _offset has 7 characters. Replacing it turns vive_trigger_offset into
        // vive_trigger_ref_offset.
        reference.replace(reference.size() - 7, 7, "_ref_offset");
        EXPECT_EQ(label->refOffsetKey, reference);
    }
    // Without a head set no label is drawn.
    m_core.SetUseVirtualDisplay(false);
    EXPECT_FALSE(Resolve("_trigger"));
}

TEST_F(ControllerConstantsTest, RadialLabelsComeFromTheToolsRadialMenu)
{
    EXPECT_FALSE(Resolve("_up")) << "a tool without a radial menu shows no radial labels";
    RadialMenuComponent& radial = *m_tool->AddComponent<RadialMenuComponent>();
    radial.SetLabel(RadialMenuComponent::kUp, "Undo");
    radial.SetLabel(RadialMenuComponent::kCenter, "Reset");
    UseHeadSet(m_core, VRBackend::Oculus);
    const auto up = Resolve("_up");
    ASSERT_TRUE(up);
    EXPECT_EQ(up->text, "Undo");
    EXPECT_EQ(up->offsetKey, "radialMenu_up_offset") << "one set of places for every head set and hand";
    EXPECT_EQ(up->refOffsetKey, "radialMenu_up_ref_offset");
    EXPECT_EQ(Resolve("_center")->text, "Reset");
    // Down and left were given no text on the radial menu, so they have no label even though the
    // component exists.
    EXPECT_FALSE(Resolve("_down"));
    EXPECT_FALSE(Resolve("_left"));
}

// Any one of demo mode, disabled teleporting and exhibit mode hides the label. A setting is put
// back before the next is tried, so just one is in force at each check.
TEST_F(ControllerConstantsTest, TeleportLabelsHideWhereTeleportingIsOff)
{
    ASSERT_TRUE(Resolve("_dial"));
    ConfigManager::SetBoolVariable("demoMode", true);
    EXPECT_FALSE(Resolve("_dial"));
    EXPECT_TRUE(Resolve("_trigger")) << "other labels stay";
    ConfigManager::SetBoolVariable("demoMode", false);
    ConfigManager::SetBoolVariable("enableTeleport", false);
    EXPECT_FALSE(Resolve("_dial"));
    ConfigManager::SetBoolVariable("enableTeleport", true);
    m_core.GetScreenSaver()->SetIsExhibitMode(true);
    EXPECT_FALSE(Resolve("_dial"));
}

} // namespace
