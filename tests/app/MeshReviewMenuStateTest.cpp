// The mesh review menu: the list of the project's mesh tags, its progress
// line and headers, the two sort orders, shortened names, choosing a row,
// and the two ways out.
#include "MenuProjectSupport.h"
#include "MenuTestSupport.h"
#include "support/LogCapture.h"

#include "app/menus/DefaultMenuState.h"
#include "app/menus/MeshReviewMenuState.h"

#include "gui/Button.h"
#include "gui/Label.h"
#include "gui/ScrollWindow.h"

#include "meshes/MeshManager.h"
#include "meshes/MeshSet.h"
#include "meshes/MeshTag.h"

#include "render/Material.h"
#include "render/TextEngine.h"

#include <gtest/gtest.h>

using LumivoxTest::ChannelsProject;
using LumivoxTest::LogCapture;
using LumivoxTest::MenuMachineTest;
using LumivoxTest::TestMenuState;
using LumivoxTest::TestMenuStateOf;
using Names = std::vector<std::string>;

namespace {

// Checks the mesh review menu by reading its element tree back after a project with hand-made tags
// has been opened. The project comes first, because the menu takes its tags when it is pushed.
// Actions are handled while they are sent, but sorting, choosing and updating merely mark the list
// for a refresh, and the rows are rebuilt in the machine's next Update. A test therefore sends,
// updates and then looks the rows up afresh. The tags themselves are shared between the project's
// mesh manager and the menu.
constexpr const char* kUpArrow = "\xE2\x96\xB2";
constexpr const char* kDownArrow = "\xE2\x96\xBC";
// One character of three bytes, which is why a shortened name is compared by its last three bytes
// further down.
constexpr const char* kEllipsisText = "\xE2\x80\xA6";

// 1000 x 1000 pixels at one point per pixel: 60 points are 0.12 units.
constexpr GUIViewport kReviewViewport{1.0f, 1.0f, 1000, 1000, 1.0f, 1.0f};

class MeshReviewMenuStateTest : public MenuMachineTest {
protected:
    void SetUp() override
    {
        MenuMachineTest::SetUp();
        // A fatal failure in the base set-up leaves that function alone and not this one. Without
        // the check the push below could go through a machine pointer that is still null.
        if (HasFatalFailure())
            return;
        // This state lies under everything the tests push, so the stack already has a depth of 1
        // when a test begins.
        m_machine->PushState<DefaultMenuState>();
    }

    // A project whose mesh manager holds the tags (name, grade).
    ChannelsProject* OpenProject(const std::vector<std::pair<std::string, int>>& tags)
    {
        auto project = std::make_unique<ChannelsProject>(m_core.get(), 1);
        // Taken before the move below empties `project`. The core owns the project from then on,
        // so the returned pointer is good for as long as the core keeps it.
        ChannelsProject* opened = project.get();
        opened->Init();
        opened->MakeMeshSet();
        for (const auto& [name, grade] : tags)
            AddTag(*opened, name, grade);
        m_core->SetProject(std::move(project));
        return opened;
    }
    static std::shared_ptr<MeshTag> AddTag(VoxelProject& project, const std::string& name, int grade)
    {
        auto tag = std::make_shared<MeshTag>();
        tag->name = name;
        // The menu shows grade 0 as Unreviewed, 1 as Good and 2 as Bad, and counts any of these
        // but 0 as reviewed.
        tag->grade = grade;
        project.GetMeshManager()->SetTag(tag);
        return tag;
    }
    // The viewing state's and the volume menu's stand-ins, and the review
    // menu over them, with its first list built.
    MeshReviewMenuState* PushReview(bool overVolumeMenu = true)
    {
        // With the default state below, the stack is 4 deep with the volume menu and 3 deep
        // without it.
        Push("viewer", &m_log);
        if (overVolumeMenu)
            m_machine->PushState<TestMenuStateOf<MenuState::kVolumeActions, true>>();
        MeshReviewMenuState* review = m_machine->PushState<MeshReviewMenuState>();
        review->Update(0.016f);
        return review;
    }
    // The event is delivered before this returns, so a test can check the pending refresh or a
    // popped state right after it.
    void Send(const std::string& action, const std::string& argument = "")
    {
        SB::BasicEvents::GUIAction event;
        event.action = action;
        event.argument = argument;
        m_core->GetEventManager()->Send(event, MenuStateMachine::kMainMenuMask);
    }
    static ScrollWindow* List(MeshReviewMenuState& review)
    {
        // Null if the element is missing or is not a scroll window; the test of the empty list
        // asserts that it is there.
        return dynamic_cast<ScrollWindow*>(review.GetGUIRoot()->FindElement("ScrollList"));
    }
    // Takes any part of the tree, because the rows repeat the same element names: given one row,
    // "ButtonLabel" means that row's label.
    static Label* LabelOf(GUIElement& tree, const std::string& name)
    {
        return dynamic_cast<Label*>(tree.FindElement(name));
    }
    // The rows' full names (the buttons' arguments) and statuses, top to bottom.
    static Names RowNames(MeshReviewMenuState& review)
    {
        Names names;
        ScrollWindow* list = List(review);
        // Child order stands for order on the screen. The test of the rows' spacing backs this by
        // checking that child i has a top offset of 60 * i points.
        for (size_t i = 0; i < list->GetChildCount(); ++i)
            names.push_back(dynamic_cast<Button*>(list->GetChild(i)->FindElement("Button"))->GetArgument());
        return names;
    }
    static Names RowStatuses(MeshReviewMenuState& review)
    {
        Names statuses;
        ScrollWindow* list = List(review);
        for (size_t i = 0; i < list->GetChildCount(); ++i)
            statuses.push_back(LabelOf(*list->GetChild(i), "ButtonStatusLabel")->m_text);
        return statuses;
    }
    std::string Progress(MeshReviewMenuState& review) { return LabelOf(*review.GetGUIRoot(), "ProgressLabel")->m_text; }
};

} // namespace

TEST_F(MeshReviewMenuStateTest, NoTagsShowsAnEmptyListAndZeroOfZero)
{
    OpenProject({});
    MeshReviewMenuState* review = PushReview();
    EXPECT_EQ(review->GetStateId(), 0) << "never mirrored";
    EXPECT_TRUE(review->IsMenuOpen());
    EXPECT_FALSE(review->IsRefreshPending());
    ASSERT_NE(review->GetGUIRoot(), nullptr);
    ASSERT_NE(List(*review), nullptr);
    EXPECT_EQ(List(*review)->GetChildCount(), 0u);
    // The length is 60 points for each row, hence 0 here, while the snap interval stays 60
    // whatever the number of rows.
    EXPECT_EQ(List(*review)->GetInternalLength(), 0.0f);
    EXPECT_EQ(List(*review)->GetSnapInterval(), 60.0f);
    EXPECT_EQ(Progress(*review), "Progress Reviewed: 0 / 0");

    Label* name = LabelOf(*review->GetGUIRoot(), "TextName");
    Label* status = LabelOf(*review->GetGUIRoot(), "TextType");
    ASSERT_NE(name, nullptr);
    ASSERT_NE(status, nullptr);
    // A new menu sorts by name in direction 0, so this header has the up arrow and full white. The
    // other header is dimmed and keeps its trailing space without an arrow.
    EXPECT_EQ(name->m_text, std::string("<b>Name</b> ") + kUpArrow);
    EXPECT_EQ(status->m_text, "<b>Status</b> ");
    EXPECT_EQ(name->m_color, glm::ivec4(255, 255, 255, 255));
    EXPECT_EQ(status->m_color, glm::ivec4(150, 150, 150, 200));
    EXPECT_EQ(name->m_style, 3);
    EXPECT_EQ(status->m_style, 3);
}

TEST_F(MeshReviewMenuStateTest, RowsShowEveryTagWithItsStatusSixtyPointsApart)
{
    OpenProject({{"beta", 1}, {"Alpha", 0}, {"gamma", 2}, {"delta", 0}});
    MeshReviewMenuState* review = PushReview();
    // beta and gamma have a grade other than 0, which makes 2 of 4. Bad counts as reviewed just as
    // Good does.
    EXPECT_EQ(Progress(*review), "Progress Reviewed: 2 / 4");
    EXPECT_EQ(RowNames(*review), (Names{"Alpha", "beta", "delta", "gamma"}));
    EXPECT_EQ(RowStatuses(*review), (Names{"Unreviewed", "Good", "Unreviewed", "Bad"}));
    ScrollWindow* list = List(*review);
    EXPECT_EQ(list->GetInternalLength(), 240.0f);
    EXPECT_EQ(list->GetSnapInterval(), 60.0f);

    std::shared_ptr<SB::Material> previousIcon;
    for (size_t i = 0; i < list->GetChildCount(); ++i) {
        SCOPED_TRACE(i);
        GUIElement* row = list->GetChild(i);
        const std::vector<LayoutAnchor>& anchors = row->GetLayoutAnchors();
        // Asserted, not merely expected, because the checks below index the anchors by position:
        // left, top, right, height.
        ASSERT_EQ(anchors.size(), 4u);
        EXPECT_EQ(anchors[0].type, kAnchorLeft);
        EXPECT_EQ(anchors[0].unit, kUnitAbs);
        EXPECT_EQ(anchors[0].value, 0.0f);
        EXPECT_EQ(anchors[1].type, kAnchorTop);
        EXPECT_EQ(anchors[1].unit, kUnitPt);
        EXPECT_FLOAT_EQ(anchors[1].value, 60.0f * static_cast<float>(i));
        EXPECT_EQ(anchors[2].type, kAnchorRight);
        EXPECT_EQ(anchors[2].value, 0.0f);
        EXPECT_EQ(anchors[3].type, kAnchorHeight);
        EXPECT_EQ(anchors[3].unit, kUnitAbs);
        // The height is in absolute units but the top offset in points, so the distance between
        // rows comes from the offset and does not follow from the height.
        EXPECT_FLOAT_EQ(anchors[3].value, 0.15f);

        auto* button = dynamic_cast<Button*>(row->FindElement("Button"));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->GetAction(), "mesh_action");
        EXPECT_EQ(LabelOf(*row, "ButtonLabel")->m_text, RowNames(*review)[i]);
        EXPECT_EQ(LabelOf(*row, "ButtonLabel")->m_style, 1);
        EXPECT_EQ(LabelOf(*row, "ButtonStatusLabel")->m_style, 1);

        // Every row's icon has a material of its own, with the mesh icon.
        const std::shared_ptr<SB::Material>& icon = row->FindElement("icon1")->GetRenderProxy().GetMaterial();
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->GetName(), "AutoGenerated Material");
        ASSERT_EQ(icon->GetTextures().size(), 1u);
        EXPECT_NE(icon->GetTextures()[0], nullptr);
        // Each row is compared with its neighbour above. For the first row that is null, which the
        // assertion on `icon` has already ruled out.
        EXPECT_NE(icon, previousIcon);
        previousIcon = icon;
    }

    // Laid out, the rows' buttons stand 60 points (0.12 units) apart.
    review->GetGUIRoot()->Update(kReviewViewport, 0.0f, true);
    // Written as i + 1 < count because the count is unsigned: count - 1 would wrap round to a huge
    // number for an empty list.
    for (size_t i = 0; i + 1 < list->GetChildCount(); ++i) {
        const float upper = list->GetChild(i)->FindElement("Button")->GetCentre().y;
        const float lower = list->GetChild(i + 1)->FindElement("Button")->GetCentre().y;
        EXPECT_NEAR(upper - lower, 0.12f, 1e-4f) << i;
    }
}

TEST_F(MeshReviewMenuStateTest, HeadersSortByNameIgnoringCaseOrByStatus)
{
    // Upper and lower case are mixed on purpose: plain byte order would put Beta and Delta before
    // alpha, while the menu has to give alpha, Beta, Delta, gamma.
    OpenProject({{"alpha", 1}, {"Beta", 0}, {"gamma", 2}, {"Delta", 1}});
    MeshReviewMenuState* review = PushReview();
    const struct {
        const char* action;
        int column;
        int direction;
        Names names;    // empty: the order of equal statuses is not defined
        Names statuses;
    } steps[] = {
        {"", 0, 0, {"alpha", "Beta", "Delta", "gamma"}, {}},
        {"sort_name", 0, 1, {"gamma", "Delta", "Beta", "alpha"}, {}},
        {"sort_name", 0, 0, {"alpha", "Beta", "Delta", "gamma"}, {}},
        {"sort_type", 1, 0, {}, {"Bad", "Good", "Good", "Unreviewed"}},
        {"sort_type", 1, 1, {}, {"Unreviewed", "Good", "Good", "Bad"}},
        {"sort_name", 0, 0, {"alpha", "Beta", "Delta", "gamma"}, {}},
    };
    // The steps build on each other. Sending the active column's action again flips the direction,
    // and changing to the other column starts at 0: the last step expects direction 0 although the
    // status column had just reached 1.
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string("after \"") + step.action + "\", expecting column " + std::to_string(step.column) +
                     " direction " + std::to_string(step.direction));
        // The first step has no action and checks the order the menu starts with.
        if (*step.action) {
            Send(step.action);
            EXPECT_TRUE(review->IsRefreshPending());
            m_machine->Update(0.016f);
        }
        EXPECT_EQ(review->GetSortColumn(), step.column);
        EXPECT_EQ(review->GetSortDirection(), step.direction);
        if (!step.names.empty()) {
            EXPECT_EQ(RowNames(*review), step.names);
        }
        // Direction 0 puts the higher grades first here: 2, 1, 1, 0 reads Bad, Good, Good,
        // Unreviewed. alpha and Delta share grade 1, which is why the steps by status compare no
        // names.
        if (!step.statuses.empty()) {
            EXPECT_EQ(RowStatuses(*review), step.statuses);
        }
        const std::string arrow = step.direction == 0 ? kUpArrow : kDownArrow;
        Label* name = LabelOf(*review->GetGUIRoot(), "TextName");
        Label* status = LabelOf(*review->GetGUIRoot(), "TextType");
        EXPECT_EQ(name->m_text, "<b>Name</b> " + (step.column == 0 ? arrow : ""));
        EXPECT_EQ(status->m_text, "<b>Status</b> " + (step.column == 1 ? arrow : ""));
        EXPECT_EQ(name->m_color.a, step.column == 0 ? 255 : 200);
        EXPECT_EQ(status->m_color.a, step.column == 1 ? 255 : 200);
    }
}

TEST(MeshReviewNames, LongNamesLoseWholeCharactersAndEndInAnEllipsis)
{
    // Ten pixels a character, whatever its byte count.
    const auto width = [](const std::string& text) {
        int characters = 0;
        // In UTF-8 the bytes after a character's first have 10 as their top two bits. Skipping
        // them counts characters: of the bytes C3 A9 the first counts and the second does not, so
        // the pair measures 10 pixels.
        for (unsigned char c : text)
            characters += (c & 0xC0u) != 0x80u ? 1 : 0;
        return 10 * characters;
    };
    const auto repeat = [](const std::string& piece, int times) {
        std::string text;
        for (int i = 0; i < times; ++i)
            text += piece;
        return text;
    };
    // Two limits are at work. A name of up to 540 pixels stays whole, so 54 characters pass; a
    // longer one is cut until it measures less than 510 with its ellipsis. 49 characters and the
    // ellipsis make 500, whereas 50 would make exactly 510, which is too wide.
    const struct {
        const char* what;
        std::string name;
        std::string shown;
    } cases[] = {
        {"exactly 540 px", repeat("a", 54), repeat("a", 54)},
        // With the ellipsis, 49 characters are the most below 510 px.
        {"550 px", repeat("a", 55), repeat("a", 49) + kEllipsisText},
        {"two-byte characters", repeat("\xC3\xA9", 60), repeat("\xC3\xA9", 49) + kEllipsisText},
        {"three-byte characters", repeat("\xE6\xBC\xA2", 70), repeat("\xE6\xBC\xA2", 49) + kEllipsisText},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        // This form takes the measuring function as an argument, so the test needs neither a menu
        // nor a graphics context.
        const std::string shown = MeshReviewMenuState::ShortenName(c.name, width);
        EXPECT_EQ(shown, c.shown) << c.what;
        // The lower limit holds for shortened names alone; one left whole may measure up to 540.
        if (shown != c.name) {
            EXPECT_LT(width(shown), 510) << c.what;
        }
    }
}

// Measured by the text engine in the "Large" style: the widest run of a
// letter that fits stays whole, one letter more is cut below 510 pixels.
TEST_F(MeshReviewMenuStateTest, NamesAreMeasuredInTheLargeStyle)
{
    OpenProject({});
    MeshReviewMenuState* review = PushReview();
    TextEngine& text = TextEngine::GetInstance();
    const int large = text.GetStyleId("Large");
    const auto measure = [&](const std::string& s) { return text.GetTextSize(s, glm::ivec4(255), large).x; };
    std::string fits = "W";
    // Stops at the longest run that still fits, so one more letter is certain to exceed 540
    // whatever the font's real letter width is.
    while (measure(fits + "W") <= 540)
        fits += "W";
    ASSERT_GT(fits.size(), 5u);
    EXPECT_EQ(review->ShortenName(fits), fits);
    const std::string shortened = review->ShortenName(fits + "W");
    // Guards the line below: with fewer than three bytes the unsigned subtraction would wrap and
    // substr would throw.
    ASSERT_GE(shortened.size(), 3u);
    EXPECT_EQ(shortened.substr(shortened.size() - 3), kEllipsisText);
    EXPECT_LT(measure(shortened), 510);
}

// A click on a row makes its tag the current mesh; the rebuilt list shows
// it in the accent colour. The clicked button is one of the rebuilt rows:
// they listen as soon as they are made.
TEST_F(MeshReviewMenuStateTest, ClickingARowMakesItsTagCurrentAndHighlightsIt)
{
    ChannelsProject* project = OpenProject({{"alpha", 0}, {"beta", 0}, {"gamma", 0}});
    MeshReviewMenuState* review = PushReview();
    const std::shared_ptr<MeshTag> beta = project->GetMeshManager()->GetTags().at("beta");
    // The list is already sorted by name, so this flips the direction and has the rows rebuilt
    // before the click. beta is in the middle in either order, so its index stays 1.
    Send("sort_name");
    m_machine->Update(0.016f);
    ASSERT_EQ(RowNames(*review), (Names{"gamma", "beta", "alpha"}));

    // The rebuilt rows need a layout pass before their centres can serve as click points.
    review->GetGUIRoot()->Update(kReviewViewport, 0.0f, true);
    const glm::vec2 row = List(*review)->GetChild(1)->FindElement("Button")->GetCentre();
    Click(row, 0, MenuStateMachine::kMainMenuMask);
    // The click sets the current mesh at once, but the colour changes with the rebuild in the next
    // update.
    EXPECT_EQ(project->GetMeshSetPtr()->GetCurrentMesh(), beta);
    EXPECT_TRUE(review->IsRefreshPending());
    m_machine->Update(0.016f);
    SB::RenderProxy accent;
    accent.SetColor(GUILoader::GetInstance().GetColorVariable("Accent"));
    for (size_t i = 0; i < 3; ++i) {
        const glm::vec4 colour = List(*review)->GetChild(i)->FindElement("Button")->GetRenderProxy().GetColor();
        // True for exactly one row: beta must have the accent colour, and the other two must not.
        EXPECT_EQ(colour == accent.GetColor(), i == 1) << RowNames(*review)[i];
    }

    Send("mesh_action", "omega");
    EXPECT_EQ(project->GetMeshSetPtr()->GetCurrentMesh(), beta) << "an unknown name is ignored";
    // Nothing changed, so no rebuild is asked for either.
    EXPECT_FALSE(review->IsRefreshPending());
}

// The list shares the tags: a rebuild shows new grades, but a tag made
// after the push waits for the next push.
TEST_F(MeshReviewMenuStateTest, UpdateShowsCurrentGradesOfTheTagsTakenAtThePush)
{
    ChannelsProject* project = OpenProject({{"alpha", 0}, {"beta", 0}});
    MeshReviewMenuState* review = PushReview();
    project->GetMeshManager()->GetTags().at("alpha")->grade = 2;
    AddTag(*project, "omega", 1);
    // The new grade is already in the shared tag, but the line was made at the last rebuild and
    // nobody has asked for another.
    EXPECT_EQ(Progress(*review), "Progress Reviewed: 0 / 2");
    Send("meshReview_update");
    m_machine->Update(0.016f);
    // alpha now counts as reviewed. The total stays 2 because omega, although in the mesh manager,
    // is not among the tags taken at the push.
    EXPECT_EQ(Progress(*review), "Progress Reviewed: 1 / 2");
    EXPECT_EQ(RowStatuses(*review), (Names{"Bad", "Unreviewed"}));
    EXPECT_EQ(review->GetTags().size(), 2u);
}

TEST_F(MeshReviewMenuStateTest, ReturnEndsTheIsolationAndClosesOnlyThisMenu)
{
    ChannelsProject* project = OpenProject({{"alpha", 0}});
    // Switched on beforehand, so that the check after the return shows a real change.
    project->GetMeshSetPtr()->SetIsolateCurrent(true);
    PushReview();
    Send("meshReview_return");
    EXPECT_FALSE(project->GetMeshSetPtr()->GetIsolateCurrent());
    EXPECT_TRUE(m_machine->IsTopState(MenuState::kVolumeActions));
}

TEST_F(MeshReviewMenuStateTest, MenuButtonClosesThisMenuAndTheVolumeMenuInOnePress)
{
    OpenProject({{"alpha", 0}});
    PushReview(true);
    ASSERT_EQ(m_machine->GetStackDepth(), 4u);
    m_machine->OnMenuButton();
    // Two states have gone, the review and the volume menu, which leaves the default state and the
    // viewer.
    ASSERT_EQ(m_machine->GetStackDepth(), 2u);
    EXPECT_EQ(dynamic_cast<TestMenuState*>(m_machine->GetTopState())->name, "viewer");

    // Opened by the review tool right over the viewing state, it leaves
    // that state (and the project) alone.
    m_machine->PopState();
    // The old viewer was popped just before, so this makes a stack of three: default, a new viewer
    // and the review. One press must now take a single state away, ending at the same depth of 2.
    PushReview(false);
    m_machine->OnMenuButton();
    ASSERT_EQ(m_machine->GetStackDepth(), 2u);
    EXPECT_EQ(dynamic_cast<TestMenuState*>(m_machine->GetTopState())->name, "viewer");
    EXPECT_NE(m_core->GetCurrentProject(), nullptr);
}

TEST_F(MeshReviewMenuStateTest, WithoutAProjectTheLayoutShowsAndEveryActionIsUnknown)
{
    // No project is opened here, unlike in the test with no tags, where an empty project still
    // gives the menu its actions.
    MeshReviewMenuState* review = PushReview();
    ASSERT_NE(review->GetGUIRoot(), nullptr);
    EXPECT_EQ(List(*review)->GetChildCount(), 0u);
    EXPECT_TRUE(review->GetActionTable().empty());
    LogCapture log;
    Send("sort_name");
    EXPECT_TRUE(log.Contains("Unknown event: sort_name")) << log.Text();
    // Had the action been known, it would have flipped the direction to 1, since the name column
    // is active from the start.
    EXPECT_EQ(review->GetSortDirection(), 0);
    EXPECT_FALSE(review->IsRefreshPending());
}
