// The narrator panel's list over small library trees: the rows, their
// places, labels, icons and actions, the default selection and its
// highlight, the folders, the two groups opened and closed, and the filter
// of what uses an opened project.
#include "NarratorToolTestSupport.h"

#include "libraries/VolumeLibrary.h"

namespace LumivoxTest {
namespace {

class NarratorToolListTest : public NarratorToolTest {
protected:
    void SetUp() override
    {
        NarratorToolTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NE(BuildPanel(), nullptr);
    }
    void Rebuild() { Menu()->Update(0.0f); }
    std::vector<float> Tops()
    {
        std::vector<float> tops;
        for (const Row& row : Rows())
            tops.push_back(row.top);
        return tops;
    }
    float InternalLength() { return Element<ScrollWindow>("recordings_scrollwindow")->GetInternalLength(); }
};

TEST_F(NarratorToolListTest, EmptyLibrariesShowTheTwoGroups)
{
    Rebuild();
    const std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text, "Narrations");
    EXPECT_EQ(rows[0].action, "narration_rootfolder");
    EXPECT_EQ(rows[0].argument, "narration");
    EXPECT_TRUE(rows[0].open);
    EXPECT_FALSE(rows[0].closed);
    EXPECT_EQ(rows[1].text, "Presentations");
    EXPECT_EQ(rows[1].action, "presentation_folder");
    EXPECT_EQ(Tops(), (std::vector<float>{0.0f, 85.0f}));
    EXPECT_FLOAT_EQ(InternalLength(), 140.0f);
    EXPECT_FLOAT_EQ(Element<ScrollWindow>("recordings_scrollwindow")->GetSnapInterval(), 75.0f);
    EXPECT_EQ(Element<ScrollWindow>("recordings_scrollwindow")->GetAttachMask(), 8) << "the right hand's panel";
    EXPECT_EQ(Menu()->GetSelection(), "");
}

TEST_F(NarratorToolListTest, TheLastRecordingIsSelectedAndHighlighted)
{
    // A new narration goes to the top of its folder: "a" is moved back up,
    // so the library's positions are a 0, b 1, and its list ends in b.
    AddNarration("a");
    AddNarration("b");
    Narrations().UpdateIndex(0, 1, Narrations().GetPathFromFilename("a.vxn"));
    ASSERT_EQ(Narrations().GetIndexByPath(Narrations().GetPathFromFilename("a.vxn")), 0);
    AddPresentation("b");
    Rebuild();
    const std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(RowTexts(), (std::vector<std::string>{"Narrations", "a", "b", "Presentations", "b"}));
    EXPECT_EQ(Tops(), (std::vector<float>{0.0f, 85.0f, 170.0f, 255.0f, 340.0f}));
    EXPECT_EQ(Menu()->GetSelection(), "b");
    EXPECT_FALSE(Menu()->IsPresentationSelected());
    EXPECT_EQ(rows[2].action, "selected_recording");
    EXPECT_EQ(rows[2].argument, "b");
    EXPECT_FALSE(rows[2].open || rows[2].closed) << "a recording row has no icon";
    EXPECT_EQ(rows[4].action, "selected_presentation");
    // Only the recording of that name, not the presentation of the same one.
    EXPECT_FALSE(rows[1].highlighted);
    EXPECT_TRUE(rows[2].highlighted);
    EXPECT_FALSE(rows[4].highlighted);

    Act("selected_presentation", "b");
    Rebuild();
    EXPECT_FALSE(Rows()[2].highlighted);
    EXPECT_TRUE(Rows()[4].highlighted);
}

TEST_F(NarratorToolListTest, ClosedGroupsKeepOnlyTheirHeaders)
{
    AddNarration("a");
    AddPresentation("deck");
    const struct {
        const char* action;
        std::vector<std::string> texts;
        std::vector<float> tops;
    } steps[] = {
        {"narration_rootfolder", {"Narrations", "Presentations", "deck"}, {0.0f, 85.0f, 170.0f}},
        {"presentation_folder", {"Narrations", "Presentations"}, {0.0f, 85.0f}},
        {"narration_rootfolder", {"Narrations", "a", "Presentations"}, {0.0f, 85.0f, 170.0f}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.action);
        Act(step.action);
        Rebuild();
        EXPECT_EQ(RowTexts(), step.texts);
        EXPECT_EQ(Tops(), step.tops);
    }
    EXPECT_TRUE(Rows()[0].open);
    EXPECT_TRUE(Rows()[2].closed) << "the presentations stayed closed";
}

TEST_F(NarratorToolListTest, FoldersAreBrowsedAndTheBackButtonReturnsToTheRoot)
{
    AddNarration("top");
    AddNarration("inner");
    AddFolder("Talks");
    MoveNarration("inner", "Talks");
    Rebuild();
    EXPECT_FALSE(Element("BackButton")->IsVisible());
    std::vector<Row> rows = Rows();
    ASSERT_EQ(RowTexts(), (std::vector<std::string>{"Narrations", "top", "Talks", "Presentations"}));
    EXPECT_EQ(rows[2].action, "narration_subfolder");
    EXPECT_EQ(rows[2].argument, "narration/Talks");
    EXPECT_TRUE(rows[2].closed);

    // Folder paths compare in any letter case.
    Act("narration_subfolder", "narration/talks");
    Rebuild();
    EXPECT_TRUE(Element("BackButton")->IsVisible());
    EXPECT_EQ(RowTexts(), (std::vector<std::string>{"talks", "inner", "Presentations"}));

    Act("previous_dir");
    Rebuild();
    EXPECT_EQ(Menu()->GetCurrentFolder(), SB::Path("narration"));
    EXPECT_FALSE(Element("BackButton")->IsVisible());
    EXPECT_EQ(RowTexts(), (std::vector<std::string>{"Narrations", "top", "Talks", "Presentations"}));
    Act("previous_dir");
    EXPECT_EQ(Menu()->GetCurrentFolder(), SB::Path("narration")) << "the root has no parent here";
}

TEST_F(NarratorToolListTest, TheFilterListsOnlyWhatUsesAnOpenedProject)
{
    AddNarration("brain tour", {"brain"});
    AddNarration("anonymous", {""});
    AddNarration("heart tour", {"heart"});
    AddPresentation("deck", {{"brain", "hash-of-brain", ""}});
    Act("filter_opened_projects", "", 0.0f, true);
    Element<CheckBox>("filter_opened_projects_checkbox")->SetChecked(true);
    Act("filter_opened_projects", "", 0.0f, true);
    Rebuild();
    // No project is open: only a recording that needs a project without a
    // name, and no presentation.
    EXPECT_EQ(RowTexts(), (std::vector<std::string>{"Narrations", "anonymous", "Presentations"}));

    Element<CheckBox>("filter_opened_projects_checkbox")->SetChecked(false);
    Act("filter_opened_projects");
    Rebuild();
    // Newest first, as the library places them.
    EXPECT_EQ(RowTexts(), (std::vector<std::string>{"Narrations", "heart tour", "anonymous", "brain tour",
                                                    "Presentations", "deck"}));
}

} // namespace
} // namespace LumivoxTest
