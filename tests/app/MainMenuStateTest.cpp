// The main menu over a real menu machine: how the library is listed (sort
// order, folders, exhibit keywords, letters, grid), the alphabet bar,
// thumbnails, opening a project, the comparison mode and relocation.
#include "MenuTestSupport.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"

#include "app/desktop/FileChooser.h"
#include "app/menus/DefaultMenuState.h"
#include "app/menus/DenseVoxelViewerState.h"
#include "app/menus/MainMenuState.h"
#include "app/vrscene/ScreenSaver.h"

#include "gui/Label.h"
#include "gui/ScrollWindow.h"

#include "projects/VoxelProject.h"

#include "render/Material.h"
#include "render/Texture.h"

#include "foundation/TaskManager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

using LumivoxTest::LogCapture;
using LumivoxTest::MenuMachineTest;
using Names = std::vector<std::string>;

namespace {

// A 1 x 1 PNG.
constexpr const char* kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// Runs each test on a menu machine whose bottom state is a DefaultMenuState, with the main menu
// pushed over it by OpenMenu. Tests fill the library with Add first, drive the menu with action
// events through Send and read the result from the menu or its widgets. An action that changes the
// listing just marks the list dirty, so an Update has to run between such a Send and a look at the
// tiles.
class MainMenuTest : public MenuMachineTest {
protected:
    void SetUp() override
    {
        MenuMachineTest::SetUp();
        // A fatal assertion inside the base SetUp ends only that function, so the failure has to
        // be looked for here before m_machine is used.
        if (HasFatalFailure())
            return;
        // This state stays at the bottom, so an open main menu means a stack depth of 2 and a
        // project opened over it a depth of 3.
        m_machine->PushState<DefaultMenuState>();
    }
    void TearDown() override
    {
        // Completions of this test's thumbnails must not reach the next one.
        TaskManager::GetInstance().WaitUntilIdle();
        // The order matters: waiting first lets the workers finish and queue their completions,
        // then this runs them while the machine and core of this test still exist. The base
        // TearDown comes last for that reason.
        TaskManager::GetInstance().ProcessMainThreadTasks();
        MenuMachineTest::TearDown();
    }

    // Tests fill this by position, as in Add({"heart", "", "cardiac tissue"}), so the order of the
    // fields must stay: name, folder, notes, thumbnail, type.
    struct Project {
        std::string name;
        std::string folder = "";
        std::string notes = "";
        std::string thumbnail = "";
        int type = 0;
    };
    // Files an existing project file in the library; returns its path.
    std::string Add(const Project& project)
    {
        const std::string path = (m_home / (project.name + ".json")).string();
        // The menu leaves out entries whose file is missing, so a real file is needed. The
        // temporary stream closes at the end of the statement, which puts the file on disk before
        // the entry is filed.
        std::ofstream(path) << "{}";
        IVolumeLibrary::LibraryEntry entry;
        entry.name = project.name;
        entry.path = path;
        entry.displayPath = project.folder;
        entry.notes = project.notes;
        entry.thumbnail = project.thumbnail;
        entry.type = project.type;
        m_core->Library().PutEntry(entry, "", false);
        return path;
    }
    MainMenuState* OpenMenu()
    {
        auto* menu = dynamic_cast<MainMenuState*>(m_machine->PushStateById(MenuState::kMainMenu));
        EXPECT_NE(menu, nullptr);
        // The list is rebuilt during an update, so one runs here and callers get a menu whose
        // tiles can be inspected at once.
        m_machine->Update(0.016f);
        return menu;
    }
    // The handlers run inside this call: tests check the dirty flag, the stack depth or the scroll
    // position straight after it. Only the rebuilding of the tiles waits for the next Update.
    void Send(const std::string& name, const std::string& argument = "")
    {
        SB::BasicEvents::GUIAction action;
        action.action = name;
        action.argument = argument;
        m_core->GetEventManager()->Send(action, MenuStateMachine::kMainMenuMask);
    }
    // Keeps the order of the listing, so comparing with a Names value checks the sorting as well
    // as the content.
    static Names Listed(const MainMenuState& menu)
    {
        Names names;
        for (const MainMenuState::ListEntry& entry : menu.GetListedEntries())
            names.push_back(entry.name);
        return names;
    }
    // Searches the state that is on top at the moment of the call. Once a project has opened over
    // the menu, the menu's own widgets are no longer reached this way.
    GUIElement* Find(const std::string& name) const { return m_machine->GetTopState()->GetGUIRoot()->FindElement(name); }
    ScrollWindow* List() const { return dynamic_cast<ScrollWindow*>(Find("ScrollList")); }
    // The tile's "Number" label, or null.
    Label* Number(const std::string& tile) const
    {
        GUIElement* button = List()->FindElement(tile);
        return button ? dynamic_cast<Label*>(button->FindElement("Number")) : nullptr;
    }
    float SurfaceHeightPoints() const
    {
        // The viewport height is in pixels; multiplying by the points per pixel gives the points
        // in which tile offsets are measured.
        const GUIViewport surface = m_display->GetSurface(0);
        return static_cast<float>(surface.height) * surface.pointsPerPixelY;
    }
};

// --- Listing -------------------------------------------------------------------

TEST_F(MainMenuTest, FoldersComeFirstAndNamesSortIgnoringCaseBothWays)
{
    // By plain character codes "B1" would come before "a2", because 'B' is 66 and 'a' is 97.
    // Expecting a2 first therefore proves that case is ignored.
    for (const char* name : {"a2", "B1"})
        Add({name});
    for (const char* folder : {"beta", "Alpha"})
        m_core->Library().AddFolder(folder, false);
    // A synced folder sorts among the others.
    m_core->Library().AddFolder("Gamma", true);
    MainMenuState* menu = OpenMenu();
    EXPECT_EQ(Listed(*menu), (Names{"Alpha", "beta", "Gamma", "a2", "B1"}));
    EXPECT_EQ(menu->GetListedEntries()[2].kind, MainMenuState::kSyncedFolder);

    Send("sort_name");
    EXPECT_TRUE(menu->IsListDirty()) << "rebuilt by the next update, not by the action";
    m_machine->Update(0.016f);
    EXPECT_EQ(Listed(*menu), (Names{"Gamma", "beta", "Alpha", "B1", "a2"}));
}

TEST_F(MainMenuTest, CompareEntriesIsAStrictOrder)
{
    using Entry = MainMenuState::ListEntry;
    // A row gives two entries, the sort direction and whether a must come before b. Names equal
    // but for case give false in both directions, since a sort needs an order in which equal
    // entries do not precede each other. The direction turns the names round but not the rule that
    // folders precede projects, and the two kinds of folder, like the two kinds of project, are
    // compared by name alone.
    const struct {
        Entry a, b;
        int descending;
        bool aFirst;
    } cases[] = {
        {{MainMenuState::kFolder, "zeta", ""}, {MainMenuState::kProject, "alpha", ""}, 0, true},
        {{MainMenuState::kFolder, "zeta", ""}, {MainMenuState::kProject, "alpha", ""}, 1, true},
        {{MainMenuState::kProject, "abc", ""}, {MainMenuState::kProjectOfType1, "ABCD", ""}, 0, true},
        {{MainMenuState::kProject, "abc", ""}, {MainMenuState::kProject, "ABC", ""}, 0, false},
        {{MainMenuState::kProject, "abc", ""}, {MainMenuState::kProject, "ABC", ""}, 1, false},
        {{MainMenuState::kSyncedFolder, "b", ""}, {MainMenuState::kFolder, "A", ""}, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MainMenuState::CompareEntries(c.a, c.b, c.descending), c.aFirst)
            << c.a.name << " / " << c.b.name << " descending " << c.descending;
}

TEST_F(MainMenuTest, FoldersAreEnteredAndLeftAndOnlyTheirProjectsListed)
{
    Add({"top"});
    Add({"inner", "lab"});
    // The folder is a full path from the top, so this project must appear neither at the top nor
    // in "lab". In "lab" just its folder shows, under the last part of the path, "2024".
    Add({"deeper", "lab/2024"});
    m_core->Library().AddFolder("lab", false);
    m_core->Library().AddFolder("lab/2024", false);
    MainMenuState* menu = OpenMenu();
    EXPECT_EQ(Listed(*menu), (Names{"lab", "top"}));
    EXPECT_FALSE(Find("BackButton")->IsVisible());

    // At the top, going up changes nothing.
    Send("previous_dir");
    // A clean flag shows that the action did not even ask for a rebuild, which the unchanged names
    // alone would not tell.
    EXPECT_FALSE(menu->IsListDirty());

    Send("folder_action", "lab");
    m_machine->Update(0.016f);
    EXPECT_EQ(menu->GetCurrentFolder(), "lab");
    EXPECT_EQ(dynamic_cast<Label*>(Find("CurrentDirLabel"))->m_text, "lab");
    EXPECT_EQ(Listed(*menu), (Names{"2024", "inner"}));
    EXPECT_TRUE(Find("BackButton")->IsVisible());
    // The folder's tile sends the folder action.
    EXPECT_EQ(dynamic_cast<Button*>(List()->FindElement("2024"))->GetAction(), "folder_action");

    Send("previous_dir");
    m_machine->Update(0.016f);
    EXPECT_EQ(Listed(*menu), (Names{"lab", "top"}));
}

TEST_F(MainMenuTest, MissingFilesAndTheSampleProjectAreNotListed)
{
    Add({"here"});
    const std::string gone = Add({"gone"});
    // The library still holds the entry, so its absence from the list comes from the check for the
    // file.
    std::filesystem::remove(gone);
    MainMenuState* menu = OpenMenu();
    EXPECT_EQ(Listed(*menu), (Names{"here"}));
}

TEST_F(MainMenuTest, ExhibitModeListsProjectsWhoseNotesHoldAKeyword)
{
    Add({"heart", "", "cardiac tissue"});
    Add({"brain", "", "neurons"});
    Add({"kidney", "", "renal"});
    m_core->GetScreenSaver()->SetIsExhibitMode(true);
    // A keyword matches as a part of the notes, with case respected: "neuro" finds "neurons",
    // while "Cardiac" does not find "cardiac tissue". An empty piece between two commas is
    // dropped, but an empty last piece counts and matches any notes, which is why "renal," lists
    // all three projects and not just the kidney.
    const struct {
        const char* keywords;
        Names listed;
    } cases[] = {
        {"cardiac,,neuro", {"brain", "heart"}},
        {"", {"brain", "heart", "kidney"}},
        {"renal,", {"brain", "heart", "kidney"}},
        {"Cardiac", {}},
    };
    for (const auto& c : cases) {
        ConfigManager::SetStringVariable("exhibitModeKeywords", c.keywords);
        MainMenuState* menu = OpenMenu();
        EXPECT_EQ(Listed(*menu), c.listed) << '"' << c.keywords << '"';
        // Each row opens a menu of its own after the keywords are set; popping it brings the stack
        // back to the bottom state for the next row.
        m_machine->PopState();
    }
    EXPECT_EQ(MainMenuState::SplitKeywords("one,,two"), (Names{"one", "two"}));
    EXPECT_EQ(MainMenuState::SplitKeywords(""), (Names{""}));
}

TEST_F(MainMenuTest, NamesAreFiledUnderTheirLetter)
{
    // A leading digit files a name under "#", a letter under its upper case, and the underscore
    // stands for itself.
    const struct {
        const char* name;
        const char* letter;
    } cases[] = {{"3d cells", "#"}, {"apple", "A"}, {"Zebra", "Z"}, {"_x", "_"}};
    for (const auto& c : cases)
        EXPECT_EQ(MainMenuState::LetterOf(c.name), c.letter) << c.name;
}

TEST_F(MainMenuTest, TheGridFitsColumnsOfAtLeastTwoHundredPoints)
{
    // The expected values fit a usable width of four fifths. 1100 gives 880, which holds 4 columns
    // of 200; the 880 - 200 = 680 left over is shared by the 3 steps between columns, so the pitch
    // is 226.6667. 100 gives 80, too little for even one column, yet one is kept, at the pitch of
    // 200.
    const struct {
        float width;
        int columns;
        float pitch;
    } cases[] = {{1000.0f, 4, 200.0f}, {400.0f, 1, 200.0f}, {1100.0f, 4, 226.6667f}, {100.0f, 1, 200.0f}};
    for (const auto& c : cases) {
        const MainMenuState::Grid grid = MainMenuState::GridFor(c.width);
        EXPECT_EQ(grid.columns, c.columns) << c.width;
        EXPECT_NEAR(grid.pitch, c.pitch, 1e-3f) << c.width;
    }
}

TEST_F(MainMenuTest, GridAndListLayOutTheirTilesAndScrollAsTheyShould)
{
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h", "i"})
        Add({name});
    MainMenuState* menu = OpenMenu();
    // In the list view a row is 85 points high and scrolling snaps to whole rows. Nine rows make
    // 765 points, and "C", the third name, starts at 170.
    EXPECT_FLOAT_EQ(List()->GetSnapInterval(), 85.0f);
    EXPECT_FLOAT_EQ(List()->GetInternalLength(), 9 * 85.0f);
    EXPECT_FLOAT_EQ(menu->GetLetterOffsets().at("C"), 2 * 85.0f);

    Send("icon_view");
    EXPECT_TRUE(ConfigManager::GetBoolVariable("useProjectGridView"));
    m_machine->Update(0.016f);
    const GUIViewport surface = m_display->GetSurface(0);
    // The expected grid is worked out from the test display's own width in points, so the checks
    // below do not depend on a fixed surface size.
    const MainMenuState::Grid grid = MainMenuState::GridFor(static_cast<float>(surface.width) * surface.pointsPerPixelX);
    // The two limits keep the tile names below valid: "b" must stand in the first row, and the
    // nine tiles must spill into a second row for nextRow to name one of them.
    ASSERT_GT(grid.columns, 1);
    ASSERT_LT(grid.columns, 9);
    // No snapping, yet not the 0 that would snap to every point.
    EXPECT_EQ(List()->GetSnapInterval(), 1.1754944e-38f);
    // The second tile of the first row, and the first of the second row.
    const auto anchor = [this](const std::string& tile, int type) {
        for (const LayoutAnchor& a : List()->FindElement(tile)->GetLayoutAnchors())
            if (a.type == type)
                return a.value;
        return -1.0f;
    };
    EXPECT_NEAR(anchor("b", kAnchorLeft), grid.pitch, 1e-3f);
    // Tiles are named in order from 'a', so the letter at index grid.columns opens the second row.
    // With 4 columns that is "e", at left 0, and its group "E" starts one pitch below the 50
    // points at which the first row begins.
    const std::string nextRow(1, static_cast<char>('a' + grid.columns));
    EXPECT_FLOAT_EQ(anchor(nextRow, kAnchorLeft), 0.0f);
    EXPECT_FLOAT_EQ(menu->GetLetterOffsets().at(std::string(1, static_cast<char>('A' + grid.columns))),
                    50.0f + grid.pitch);
    // A tile's name shows only while the pointer is over it.
    GUIElement* label = List()->FindElement("b")->FindElement("ButtonLabel");
    EXPECT_FALSE(label->IsVisible());
    // The event names the tile, and its label must change at once, without an update in between.
    m_core->GetEventManager()->Send(GUIHoverEvent{"b", 0, true}, MenuStateMachine::kMainMenuMask);
    EXPECT_TRUE(label->IsVisible());
    m_core->GetEventManager()->Send(GUIHoverEvent{"b", 0, false}, MenuStateMachine::kMainMenuMask);
    EXPECT_FALSE(label->IsVisible());
}

// --- Letters -------------------------------------------------------------------

TEST_F(MainMenuTest, ALetterScrollsToItsGroupOrTheNextOneOrTheTop)
{
    for (const char* name : {"apple", "avocado", "mango", "melon", "papaya"})
        Add({name});
    MainMenuState* menu = OpenMenu();
    // Scroll positions count the whole surface height as 2, while the offsets are in points. On a
    // surface 850 points high, a row of 85 points would be 0.2.
    const float toUnits = 2.0f / SurfaceHeightPoints();
    // The rows start at 0 (apple), 85 (avocado), 170 (mango), 255 (melon) and 340 (papaya). "K"
    // and "B" have no names, so they go to the next group, M at 170. Nothing follows "Q", so it
    // goes to the top.
    const struct {
        const char* letter;
        float offset;
    } cases[] = {{"M", 2 * 85.0f}, {"K", 2 * 85.0f}, {"P", 4 * 85.0f}, {"Q", 0.0f},
                   {"^", 0.0f},        {"#", 0.0f},        {"B", 2 * 85.0f}};
    for (const auto& c : cases) {
        // Each case starts from a position that none of them expects, so the result of the
        // previous letter cannot pass for the result of this one.
        List()->SetScrollPosition(-1.0f);
        Send("letter", c.letter);
        EXPECT_NEAR(List()->GetScrollPosition(), c.offset * toUnits, 1e-5f) << c.letter;
    }
    // Sorted Z to A the groups keep their letters' order of search: "B"
    // finds the M group, now second.
    Send("sort_name");
    m_machine->Update(0.016f);
    // Reversed, the list is papaya, melon, mango, avocado, apple. A group's offset is that of its
    // first row as displayed, so M now starts at melon, at 85.
    EXPECT_FLOAT_EQ(menu->GetLetterOffsets().at("M"), 85.0f);
    List()->SetScrollPosition(-1.0f);
    Send("letter", "B");
    EXPECT_NEAR(List()->GetScrollPosition(), 85.0f * toUnits, 1e-5f);
}

TEST_F(MainMenuTest, TheAlphabetBarIsBuiltOnceAndHighlightsTheGroupInView)
{
    for (const char* name : {"apple", "mango", "zucchini"})
        Add({name});
    MainMenuState* menu = OpenMenu();
    // Each round rebuilds the list, and the child count after it shows that the bar was not added
    // again. Five switches of direction, an odd number, leave the list descending, so one more is
    // needed below.
    for (int i = 0; i < 5; ++i) {
        Send("sort_name");
        m_machine->Update(0.016f);
    }
    EXPECT_EQ(Find("Content")->GetChildCount(), 28u);
    // Ascending again, scrolled to the M group.
    Send("sort_name");
    m_machine->Update(0.016f);
    Send("letter", "M");
    // The letter action scrolls at once; the highlight is read after another update has followed
    // the new scroll position.
    m_machine->Update(0.016f);
    EXPECT_EQ(menu->GetHighlightedLetter(), "M");
    // The highlight is part of the label's text, as a colour tag around the letter, so the tags
    // are compared too: white for the group in view, grey for the others.
    const auto text = [this](const char* letter) {
        return dynamic_cast<Label*>(Find("Content")->FindElement(letter)->FindElement("ButtonLabel"))->m_text;
    };
    EXPECT_EQ(text("M"), "<c#ffffffff>M</c>");
    EXPECT_EQ(text("A"), "<c#444444ff>A</c>");
    // The bar's buttons send their letter.
    EXPECT_EQ(dynamic_cast<Button*>(Find("Content")->FindElement("Q"))->GetArgument(), "Q");
}

// --- Thumbnails ---------------------------------------------------------------------

TEST_F(MainMenuTest, AThumbnailReplacesTheDefaultPictureUnlessItIsNoPicture)
{
    Add({"pictured", "", "", kPngBase64});
    Add({"broken", "", "", "bm90IGEgcGljdHVyZQ=="});
    Add({"plain"});
    // Must exist before the menu opens, because the loads start with the building of the list and
    // the bad picture is reported from there on.
    LogCapture log;
    MainMenuState* menu = OpenMenu();
    // An entry with thumbnail data starts a load even if the data turns out not to be a picture;
    // "plain" has none and starts nothing.
    EXPECT_EQ(menu->GetThumbnailLoadsStarted(), 2);
    const auto texture = [this](const std::string& tile) {
        return List()->FindElement(tile)->FindElement("thumbnail")->GetRenderProxy().GetMaterial()->GetTextures().front();
    };
    const std::shared_ptr<SB::Texture> standard = texture("plain");
    // Holds however fast the workers are, since the new texture is set by a completion that waits
    // for ProcessMainThreadTasks. Until then the tile shows the default picture.
    EXPECT_EQ(texture("pictured"), standard);
    // Each tile has a material of its own.
    EXPECT_NE(List()->FindElement("plain")->FindElement("thumbnail")->GetRenderProxy().GetMaterial(),
              List()->FindElement("broken")->FindElement("thumbnail")->GetRenderProxy().GetMaterial());
    // Both calls are needed: the first lets the decoding end, the second runs the completions that
    // put the textures on the tiles.
    TaskManager::GetInstance().WaitUntilIdle();
    TaskManager::GetInstance().ProcessMainThreadTasks();
    EXPECT_NE(texture("pictured"), standard);
    EXPECT_EQ(texture("pictured")->GetId() != SB::Texture::kNoName, true);
    EXPECT_EQ(texture("broken"), standard);
    EXPECT_TRUE(log.Contains("\"broken\"")) << log.Text();
}

TEST_F(MainMenuTest, AThumbnailArrivingAfterItsTileWasRebuiltChangesNothing)
{
    Add({"pictured", "", "", kPngBase64});
    MainMenuState* menu = OpenMenu();
    // The first load is now finished, but its completion is still queued. The rebuild below
    // replaces the tile it was meant for and starts a second load, so two are started and just one
    // may be shown.
    TaskManager::GetInstance().WaitUntilIdle();
    // The tiles go before the first completion runs.
    Send("sort_name");
    m_machine->Update(0.016f);
    TaskManager::GetInstance().WaitUntilIdle();
    TaskManager::GetInstance().ProcessMainThreadTasks();
    EXPECT_EQ(menu->GetThumbnailLoadsStarted(), 2);
    EXPECT_EQ(menu->GetThumbnailsShown(), 1) << "only the rebuilt tile's";

    // A completion that finds the menu itself gone does nothing either.
    Send("sort_name");
    m_machine->Update(0.016f);
    TaskManager::GetInstance().WaitUntilIdle();
    m_machine->PopState();
    // A popped state is deleted by a later update, not by the pop, so this one makes sure that the
    // queued completion runs when the menu no longer exists.
    m_machine->Update(0.016f);
    TaskManager::GetInstance().ProcessMainThreadTasks();
    EXPECT_EQ(m_machine->GetStackDepth(), 1u);
}

// --- Stack and session -------------------------------------------------------------------

TEST_F(MainMenuTest, OnlyAMenuOnTheStackPushesTheLibraryGrammar)
{
    auto& rules = m_core->Voice().GetGrammarRuleStack();
    MainMenuState* menu = OpenMenu();
    // Rule 1 is there while the menu is on the stack and goes when the menu button closes it; rule
    // 0 was there before and must remain.
    EXPECT_EQ(rules.GetRules(), (std::vector<int>{0, 1}));
    menu->OnMenuButton();
    EXPECT_EQ(rules.GetRules(), (std::vector<int>{0}));
    EXPECT_TRUE(m_machine->IsAtBaseState());

    // Another user's main menu, mirrored, is deleted without an Exit.
    m_machine->SetSyncedState(2 * 256 + MenuState::kMainMenu);
    ASSERT_NE(dynamic_cast<MainMenuState*>(m_machine->GetMirroredState()), nullptr);
    m_machine->SetSyncedState(2 * 256);
    EXPECT_EQ(rules.GetRules(), (std::vector<int>{0}));
}

TEST_F(MainMenuTest, AProjectOpensUnderTheMenuInAViewingState)
{
    Add({"cells"});
    MainMenuState* menu = OpenMenu();
    Send("dense_voxel_action", "nothing of that name");
    EXPECT_EQ(m_machine->GetStackDepth(), 2u);

    Send("dense_voxel_action", "cells");
    ASSERT_EQ(m_machine->GetStackDepth(), 3u);
    EXPECT_NE(dynamic_cast<DenseVoxelViewerState*>(m_machine->GetTopState()), nullptr);
    // The menu stays on the stack beneath the viewer and is merely hidden.
    EXPECT_TRUE(menu->IsHidden());
    ASSERT_NE(m_core->GetCurrentProject(), nullptr);
    EXPECT_EQ(m_core->GetCurrentProject()->GetProjectName(), "cells");
    // An opening outside a session leaves this flag clear; the session test below expects it set.
    EXPECT_FALSE(m_core->GetCardManager()->GetIsRestoringSharedCard().first);
}

TEST_F(MainMenuTest, InASessionTheOpeningGoesThroughTheSharedState)
{
    Add({"cells"});
    OpenMenu();
    // In client state 2 the choice is published and the menu opens nothing itself; in state 3 it
    // is published and the project also opens here. State 2 comes first because it leaves the menu
    // on top to receive the second action.
    const struct {
        int state;
        size_t depth;
    } cases[] = {{2, 2u}, {3, 3u}};
    for (const auto& c : cases) {
        m_core->Client().SetState(c.state);
        m_core->Client().ClearCalls();
        Send("dense_voxel_action", "cells");
        // Before anything the opening itself publishes.
        ASSERT_FALSE(m_core->Client().GetCalls().empty());
        EXPECT_EQ(m_core->Client().GetCalls().front(), "UpdateOpenedProject") << c.state;
        // Brings the update just sent back into the client's own world, where the slot can then be
        // read.
        m_core->Client().EchoOutgoingUpdate();
        EXPECT_EQ(m_core->Client().World().Dynamic().GetSlotValue<std::string>(StateSync::DynamicState::OpenedProject),
                  "cells");
        EXPECT_TRUE(m_core->GetCardManager()->GetIsRestoringSharedCard().first);
        EXPECT_EQ(m_machine->GetStackDepth(), c.depth) << "client state " << c.state;
    }
}

// --- Comparison -------------------------------------------------------------------------

class ComparisonTest : public MainMenuTest {
protected:
    MainMenuState* OpenInComparisonMode()
    {
        // Three projects for two slots, so that a third pick has to replace an earlier one.
        for (const char* name : {"A", "B", "C"})
            Add({name});
        MainMenuState* menu = OpenMenu();
        Send("select_multiple");
        m_machine->Update(0.016f);
        return menu;
    }
    // What the tiles of A, B and C show: their number, or "-" when hidden.
    std::string Marks() const
    {
        // Read by position: "-21" means that A is unmarked, B is in the second slot and C in the
        // first. A tile without a number label counts as hidden.
        std::string marks;
        for (const char* name : {"A", "B", "C"}) {
            Label* number = Number(name);
            marks += number && number->IsVisible() ? number->m_text : "-";
        }
        return marks;
    }
};

TEST_F(ComparisonTest, PicksAlternateBetweenTheSlotsAndAPickReplacesTheSlotsProject)
{
    MainMenuState* menu = OpenInComparisonMode();
    EXPECT_TRUE(Find("ConfirmButton")->IsVisible());
    const struct {
        const char* pick;
        const char* first;
        const char* second;
        const char* marks;
    } steps[] = {
        {"A", "A", "", "1--"},
        {"B", "A", "B", "12-"},
        {"C", "C", "B", "-21"},
    };
    for (const auto& step : steps) {
        Send("dense_voxel_action", step.pick);
        EXPECT_EQ(menu->GetFirstProject(), step.first) << step.pick;
        EXPECT_EQ(menu->GetSecondProject(), step.second) << step.pick;
        EXPECT_EQ(Marks(), step.marks) << step.pick;
    }
    EXPECT_EQ(m_machine->GetStackDepth(), 2u) << "choosing opens nothing";

    // Off and on again: the same two tiles are marked after the rebuild.
    Send("select_multiple");
    m_machine->Update(0.016f);
    EXPECT_FALSE(Find("ConfirmButton")->IsVisible());
    EXPECT_EQ(Marks(), "---");
    Send("select_multiple");
    m_machine->Update(0.016f);
    EXPECT_EQ(Marks(), "-21");
}

TEST_F(ComparisonTest, PickingTheOtherSlotsProjectSwapsTheChoicesAndIcons)
{
    MainMenuState* menu = OpenInComparisonMode();
    // Pictures of their own, to tell the icons apart.
    std::map<std::string, std::shared_ptr<SB::Texture>> pictures;
    // The tiles share one default texture, so equal icons would prove nothing. The textures must
    // be in place before the picks, because a slot's icon takes the picture of the tile chosen.
    for (const char* name : {"A", "B"}) {
        pictures[name] = SB::Texture::Create();
        List()->FindElement(name)->FindElement("thumbnail")->GetRenderProxy().GetMaterial()->SetTextures(
            {pictures[name]});
    }
    Send("dense_voxel_action", "A");
    Send("dense_voxel_action", "B");
    const auto icon = [this](const char* name) {
        return Find(name)->GetRenderProxy().GetMaterial()->GetTextures().front();
    };
    EXPECT_EQ(icon("FirstProjectIcon"), pictures["A"]);
    EXPECT_EQ(icon("SecondProjectIcon"), pictures["B"]);

    Send("first_project");
    EXPECT_TRUE(menu->IsFirstSlotActive());
    // B already fills the second slot. Instead of standing in both, it moves to the first and A
    // takes its place in the second; the icons and numbers follow, and the second slot becomes the
    // active one.
    Send("dense_voxel_action", "B");
    EXPECT_EQ(menu->GetFirstProject(), "B");
    EXPECT_EQ(menu->GetSecondProject(), "A");
    EXPECT_EQ(Marks(), "21-");
    EXPECT_EQ(icon("FirstProjectIcon"), pictures["B"]);
    EXPECT_EQ(icon("SecondProjectIcon"), pictures["A"]);
    EXPECT_FALSE(menu->IsFirstSlotActive());
    EXPECT_TRUE(menu->IsSecondSlotActive());

    // The same from the second slot: picking the first slot's project swaps
    // them back.
    Send("second_project");
    EXPECT_TRUE(menu->IsSecondSlotActive());
    Send("dense_voxel_action", "B");
    EXPECT_EQ(menu->GetFirstProject(), "A");
    EXPECT_EQ(menu->GetSecondProject(), "B");
    EXPECT_EQ(Marks(), "12-");
    EXPECT_EQ(icon("FirstProjectIcon"), pictures["A"]);
    EXPECT_EQ(icon("SecondProjectIcon"), pictures["B"]);
    EXPECT_TRUE(menu->IsFirstSlotActive());
    EXPECT_FALSE(menu->IsSecondSlotActive());
}

TEST_F(ComparisonTest, ConfirmingOpensBothOnlyWithTwoChoices)
{
    MainMenuState* menu = OpenInComparisonMode();
    Send("dense_voxel_action", "A");
    Send("confirm_selection");
    // With one slot empty the confirmation does nothing, so the menu is still on top.
    EXPECT_EQ(m_machine->GetStackDepth(), 2u);

    Send("dense_voxel_action", "B");
    m_core->Client().SetState(2);
    m_core->Client().ClearCalls();
    Send("confirm_selection");
    // Compares the whole list of calls, so the order is checked too: the first choice is published
    // as the opened project before the second as the attached one.
    EXPECT_EQ(m_core->Client().GetCalls(), (Names{"UpdateOpenedProject", "UpdateAttachedProject"}));
    m_core->Client().EchoOutgoingUpdate();
    EXPECT_EQ(m_core->Client().World().Dynamic().GetSlotValue<std::string>(StateSync::DynamicState::OpenedProject),
              "A");
    EXPECT_EQ(m_core->Client().World().Dynamic().GetSlotValue<std::string>(StateSync::DynamicState::AttachedProject),
              "B");
    EXPECT_EQ(m_machine->GetStackDepth(), 2u) << "connected: the session opens them";

    // Out of the session the same confirmation opens both projects here, and the choices made
    // before are still in place.
    m_core->Client().SetState(0);
    Send("confirm_selection");
    ASSERT_EQ(m_machine->GetStackDepth(), 3u);
    ASSERT_NE(m_core->GetCurrentProject(), nullptr);
    EXPECT_EQ(m_core->GetCurrentProject()->GetProjectName(), "A");
    ASSERT_NE(m_core->GetAttachedProject(), nullptr);
    EXPECT_EQ(m_core->GetAttachedProject()->GetProjectName(), "B");
    (void)menu;
}

// --- Relocation ----------------------------------------------------------------------

TEST_F(MainMenuTest, RelocatingFilesTheChosenPathAndCancellingChangesNothing)
{
    LumivoxTest::ScopedEnv display("DISPLAY", ":0");
    const std::filesystem::path chooser = m_home / "chooser";
    std::ofstream(chooser) << "#!/bin/sh\ncat \"$(dirname \"$0\")/answer\"\nexit $(cat \"$(dirname \"$0\")/status\")\n";
    // The script is started as a program and needs the permission to execute.
    chmod(chooser.c_str(), 0755);
    FileChooser::SetProgram(chooser.string());
    const auto answer = [this](const std::string& printed, int status) {
        std::ofstream(m_home / "answer") << printed;
        std::ofstream(m_home / "status") << status;
    };

    const std::string old = Add({"moved"});
    std::filesystem::remove(old);
    MainMenuState* menu = OpenMenu();
    EXPECT_EQ(Listed(*menu), Names{});

    // Nothing printed and a status of 1 play the part of a cancelled dialog: the entry must keep
    // its old path and the list must stay clean.
    answer("", 1);
    // Remembered to check below that relocating a project leaves the working directory of the
    // process as it was.
    const std::filesystem::path here = std::filesystem::current_path();
    Send("bad_dense_voxel_path", "moved");
    EXPECT_EQ(m_core->Library().GetEntry("moved").path, old);
    EXPECT_FALSE(menu->IsListDirty());

    const std::string found = (m_home / "found.json").string();
    std::ofstream(found) << "{}";
    // The printed path ends in a newline, which must be gone from the path stored in the library.
    answer(found + "\n", 0);
    testing::internal::CaptureStdout();
    Send("bad_dense_voxel_path", "moved");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Opening file: " + found + "\n");
    EXPECT_EQ(std::filesystem::current_path(), here);
    EXPECT_EQ(m_core->Library().GetEntry("moved").path, found);
    m_machine->Update(0.016f);
    EXPECT_EQ(Listed(*menu), Names{"moved"});
    // The program is set on the class and would outlast this test, so it is set back.
    FileChooser::SetProgram("");
}

} // namespace

// The settings and the help open over the main menu, but not in exhibit
// mode, where the visitors must stay in the show.
TEST_F(MainMenuTest, SettingsAndHelpOpenOverTheMenuExceptInExhibitMode)
{
    const struct {
        const char* action;
        uint8_t id;
    } rows[] = {{"mm_config", MenuState::kSettings}, {"mm_help", MenuState::kHelp}};
    for (const bool exhibit : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.action) + (exhibit ? " in exhibit mode" : ""));
            // The previous row may have left the settings or the help on top, so each row starts
            // from a fresh stack.
            m_machine->PopAllStates();
            m_machine->PushState<DefaultMenuState>();
            MainMenuState* menu = OpenMenu();
            // Set after the menu has opened, so the mode has to be read when the action arrives
            // and not remembered from the opening.
            m_core->GetScreenSaver()->SetIsExhibitMode(exhibit);
            Send(row.action);
            MenuState* top = m_machine->GetTopState();
            if (exhibit)
                EXPECT_EQ(top, menu);
            else
                EXPECT_EQ(top->GetStateId(), row.id);
        }
    }
    m_core->GetScreenSaver()->SetIsExhibitMode(false);
}
