// The first-use tour: its file, its timed and event-ended steps, the
// actions it marks.
#include "app/core/Tutorial.h"

#include "ApplicationTestSupport.h"

#include "support/LogCapture.h"
#include "support/TempDir.h"

#include "foundation/FileSystem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The tests' own resource folder. Resource folders are searched in the order
// they were added, and other tests of this program add the shipped data
// (with its own "Tutorial.xml"): this one is added before main, so it comes
// first whatever runs before. It holds the file only while a test runs.
struct TutorialFolder {
    TutorialFolder() { SB::FileSystem::AddResourcesSearchPath(folder.Path()); }
    LumivoxTest::TempDir folder;
};
TutorialFolder g_tutorialFolder;

class TutorialTest : public ::testing::Test {
protected:
    static LumivoxTest::TempDir& Folder() { return g_tutorialFolder.folder; }

    void TearDown() override
    {
        std::filesystem::remove(Folder() / Tutorial::kFileName);
        Tour().Stop();
    }

    static Tutorial& Tour() { return ::Tutorial::GetInstance(); }

    // Writes the file and loads it.
    static void Load(const std::string& steps)
    {
        std::ofstream(Folder() / Tutorial::kFileName, std::ios::binary) << "<tutorial>" << steps << "</tutorial>";
        Tour().Load();
    }
};

TEST_F(TutorialTest, StepsAreReadInOrderWithTheirFlags)
{
    Load(R"(<step name="a" duration="1500" text="Hello" endevent="MenuMoveStep">
              <var name="yes" value="yes"/><var name="one" value="1"/><var name="true" value="true"/>
              <var name="True" value="True"/><var name="zero" value="0"/><var name="false" value="false"/>
              <var name="none"/><var name="later" value="true"/><var name="later" value="0"/>
              <var name="again" value="false"/><var name="again" value="1"/>
            </step>
            <note name="ignored"/>
            <step name="b" duration="0x10"/>
            <step/>)");
    const auto& steps = Tour().GetSteps();
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].name, "a");
    EXPECT_EQ(steps[0].text, "Hello");
    EXPECT_EQ(steps[0].endEvent, "MenuMoveStep");
    EXPECT_EQ(steps[0].duration, 1500);
    EXPECT_EQ(steps[1].duration, 16);
    EXPECT_EQ(steps[2].name, "");
    EXPECT_EQ(steps[2].duration, 0);
    EXPECT_TRUE(steps[2].flags.empty());

    // Nothing is blocked until the tour runs.
    EXPECT_FALSE(Tour().IsActionBlocked("yes"));
    Tour().Start();
    const struct {
        const char* flag;
        bool blocked;
    } cases[] = {{"yes", true},    {"one", true},   {"true", true},   {"True", true},  {"zero", false},
                 {"false", false}, {"none", false}, {"later", false}, {"again", true}, {"unlisted", false}};
    for (const auto& c : cases)
        EXPECT_EQ(Tour().IsActionBlocked(c.flag), c.blocked) << c.flag;
}

TEST_F(TutorialTest, ATimedStepEndsOnTheFirstUpdatePastItsDuration)
{
    Load(R"(<step duration="1500" endevent="Never"><var name="NoObjectMover" value="1"/></step>
            <step duration="0" endevent="TeleportPress"/>)");
    Tour().Update(10.0f);
    EXPECT_FALSE(Tour().IsActive()) << "an inactive tour counts nothing";
    EXPECT_EQ(Tour().GetElapsedMs(), 0);

    Tour().Start();
    EXPECT_TRUE(Tour().IsActionBlocked("NoObjectMover"));
    Tour().Update(1.0f);
    Tour().Update(0.5f);
    EXPECT_EQ(Tour().GetElapsedMs(), 1500);
    EXPECT_EQ(Tour().GetCurrentStep(), 0) << "exactly the duration does not end the step";
    // Frame times are counted in whole milliseconds, truncated.
    Tour().Update(0.0009f);
    EXPECT_EQ(Tour().GetCurrentStep(), 0);
    Tour().Update(0.001f);
    EXPECT_EQ(Tour().GetCurrentStep(), 1);
    EXPECT_EQ(Tour().GetElapsedMs(), 0);
    EXPECT_FALSE(Tour().IsActionBlocked("NoObjectMover"));

    // A step without a duration waits for its event however long it takes.
    Tour().Update(3600.0f);
    EXPECT_EQ(Tour().GetCurrentStep(), 1);
    EXPECT_TRUE(Tour().IsActive());
}

TEST_F(TutorialTest, EventsAdvanceTheirOwnStepAndTheLastOneEndsTheTourAtOnce)
{
    Load(R"(<step endevent="MenuMoveStep"/><step endevent="TeleportPress"/>)");
    Tour().CompleteAction("MenuMoveStep");
    EXPECT_FALSE(Tour().IsActive());
    EXPECT_EQ(Tour().GetCurrentStep(), 0) << "events of an inactive tour change nothing";

    Tour().Start();
    for (const char* other : {"TeleportPress", "MenuMoveStepX", "menumovestep", ""})
        Tour().CompleteAction(other);
    EXPECT_EQ(Tour().GetCurrentStep(), 0);
    Tour().Update(0.25f);
    Tour().CompleteAction("MenuMoveStep");
    EXPECT_EQ(Tour().GetCurrentStep(), 1);
    EXPECT_EQ(Tour().GetElapsedMs(), 0);
    Tour().CompleteAction("TeleportPress");
    EXPECT_FALSE(Tour().IsActive());
    EXPECT_EQ(Tour().GetCurrentStep(), 0);
}

TEST_F(TutorialTest, ARunningTourWithoutStepsEndsOnItsNextUpdate)
{
    Load("");
    Tour().Start();
    EXPECT_FALSE(Tour().IsActionBlocked("NoObjectMover"));
    Tour().Update(0.016f);
    EXPECT_FALSE(Tour().IsActive());
}

TEST_F(TutorialTest, AMissingFileIsLoggedWithItsPlaceAndKeepsTheSteps)
{
    Load(R"(<step name="kept"/>)");
    // The shipped tour is a resource of this program too: the missing file
    // is one no folder holds.
    LumivoxTest::LogCapture log;
    Tour().Load("NoSuchTutorial.xml");
    EXPECT_TRUE(log.Contains("E: Missing file: NoSuchTutorial.xml\n")) << log.Text();
    EXPECT_TRUE(log.Contains("File:sources/tutorial/tutorial\nline:90\n")) << log.Text();
    ASSERT_EQ(Tour().GetSteps().size(), 1u);
    EXPECT_EQ(Tour().GetSteps()[0].name, "kept");
}

// The application loads the shipped tour at start-up, starts it on request,
// advances it every frame (showing its text) and stops it when freed.
class TutorialApplicationTest : public LumivoxTest::InitialisedApplicationTest {};

TEST_F(TutorialApplicationTest, TheApplicationLoadsStartsAndAdvancesTheTour)
{
    Tutorial& tutorial = Tutorial::GetInstance();
    ASSERT_GE(tutorial.GetSteps().size(), 2u);
    const int firstStep = tutorial.GetSteps()[0].duration;
    ASSERT_GT(firstStep, 0);
    EXPECT_FALSE(tutorial.IsActive());
    m_app.Update(0.016f);
    EXPECT_EQ(tutorial.GetElapsedMs(), 0);

    m_app.StartTutorial();
    m_app.Update(0.5f);
    EXPECT_EQ(tutorial.GetElapsedMs(), 500);
    EXPECT_EQ(tutorial.GetCurrentStep(), 0);
    m_app.Update(static_cast<float>(firstStep) / 1000.0f);
    EXPECT_EQ(tutorial.GetCurrentStep(), 1);

    m_app.Free();
    EXPECT_FALSE(tutorial.IsActive());
}

} // namespace
