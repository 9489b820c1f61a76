// The shipped button labels and first-use tour: complete for every head-set
// family, hand and tool, and naming only what the tools report and ask.
#include "tools/ControllerConstants.h"

#include "support/LogCapture.h"

#include "app/core/Tutorial.h"
#include "foundation/FileSystem.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include <filesystem>
#include <set>
#include <string>

namespace {

const std::filesystem::path kShippedData = LUMIVOX_DATA_DIR;

// Both tests call this first, since the loaders they use look files up through the resource search
// path.
void UseShippedData()
{
    // A function-local static is initialised once per process, so the folder joins the search path
    // a single time however many tests call this.
    static const bool added = [] {
        SB::FileSystem::AddResourcesSearchPath(kShippedData);
        return true;
    }();
    (void)added;
}

TEST(ShippedControllerConstantsTest, EveryFamilyAndHandPlacesEveryLabelAndEveryToolHasLabels)
{
    UseShippedData();
    ControllerConstants constants;
    constants.Load();
    EXPECT_GT(constants.GetVector("font_color").a, 0.0f);
    EXPECT_GT(constants.GetVector("bg_color").a, 0.0f);
    // Takes the name without its ending: "oculus_r_grip" checks "oculus_r_grip_offset" for the
    // label and "oculus_r_grip_ref_offset" for the button. An all-zero vector counts as not
    // placed. The trace puts the stem into each failure, as the many calls share these lines.
    const auto placed = [&constants](const std::string& stem) {
        SCOPED_TRACE(stem);
        const glm::vec4 label = constants.GetVector(stem + "_offset");
        const glm::vec4 button = constants.GetVector(stem + "_ref_offset");
        EXPECT_NE(label, glm::vec4(0.0f));
        EXPECT_NE(button, glm::vec4(0.0f));
        // A label sits off its button, within a hand's reach of the controller.
        EXPECT_GT(glm::length(glm::vec3(label - button)), 0.01f);
        // The vec3 conversion drops w, so only the position is measured. A label at x = 0.05 with
        // its button at x = 0.03 lies 0.02 away and passes both limits.
        EXPECT_LT(glm::length(glm::vec3(label)), 0.2f);
    };
    // The suffix follows the device name directly, so it has to bring its own leading underscore.
    // "vive" has one set for both hands; the other families have one for each.
    for (const char* device : {"vive", "oculus_r", "oculus_l", "win_r", "win_l", "reverb_r", "reverb_l"})
        for (const char* suffix : ControllerConstants::kButtonSuffixes)
            placed(std::string(device) + suffix);
    for (const char* suffix : ControllerConstants::kRadialSuffixes)
        placed(std::string("radialMenu") + suffix);
    // Right-hand labels sit on the right, left-hand ones on the left.
    EXPECT_GT(constants.GetVector("oculus_r_grip_offset").x, 0.0f);
    EXPECT_LT(constants.GetVector("oculus_l_grip_offset").x, 0.0f);

    pugi::xml_document tools;
    // Fatal, because an empty document would let the loop below pass without checking a tool.
    ASSERT_TRUE(tools.load_file((kShippedData / "Toolchain.xml").c_str()));
    for (const pugi::xml_node& tool : tools.child("tools").children("tool")) {
        const std::string name = tool.attribute("name").as_string();
        EXPECT_FALSE(constants.GetString(name + "_trigger_str0").empty()) << name;
        EXPECT_EQ(constants.GetString(name + "_menu_str0"), "Menu") << name;
    }
    // Every labelled tool is a tool of the list.
    pugi::xml_document file;
    ASSERT_TRUE(file.load_file((kShippedData / ControllerConstants::kFileName).c_str()));
    for (const pugi::xml_node& tool : file.child("constants").child("strings").children("tool")) {
        const std::string name = tool.attribute("name").as_string();
        // pugixml returns a null node when nothing matches, and that converts to false.
        EXPECT_TRUE(tools.child("tools").find_child_by_attribute("tool", "name", name.c_str())) << name;
    }
}

TEST(ShippedTutorialTest, TheTourHasTimedAndEventEndedStepsInTheToolsOwnWords)
{
    UseShippedData();
    Tutorial& tutorial = Tutorial::GetInstance();
    // Has to exist before Load, so that it catches what loading logs.
    LumivoxTest::LogCapture log;
    tutorial.Load();
    EXPECT_FALSE(log.Contains("Missing file")) << log.Text();
    const std::set<std::string> flags = {"NoObjectMover", "TriggerButton", "MenuButton", "GripButton"};
    const std::set<std::string> events = {"MenuMoveStep", "TeleportPress", "TeleportUnpress"};
    // Collected over all steps: the checks in the loop refuse unknown names, and the comparisons
    // at the end require every known name to be used at least once.
    std::set<std::string> flagsUsed, eventsUsed;
    int timed = 0;
    for (const TutorialStep& step : tutorial.GetSteps()) {
        SCOPED_TRACE(step.name);
        EXPECT_FALSE(step.text.empty());
        // A step ends by its time or by its event; one with neither never ends.
        EXPECT_TRUE(step.duration > 0 || !step.endEvent.empty());
        // The comparison adds 1 or 0, so this counts steps with a positive duration, including
        // those that also have an end event.
        timed += step.duration > 0;
        if (!step.endEvent.empty()) {
            EXPECT_EQ(events.count(step.endEvent), 1u) << step.endEvent;
            eventsUsed.insert(step.endEvent);
        }
        for (const auto& [flag, value] : step.flags) {
            EXPECT_EQ(flags.count(flag), 1u) << flag;
            flagsUsed.insert(flag);
        }
    }
    EXPECT_GT(timed, 0);
    EXPECT_EQ(flagsUsed, flags);
    EXPECT_EQ(eventsUsed, events);
}

} // namespace
