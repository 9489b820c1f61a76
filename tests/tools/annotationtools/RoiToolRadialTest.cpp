// The ROI tool's radial menu: its buttons in each phase and state, its
// actions, and the Save Surfaces / Discard Surfaces prompt of a meshing run.
#include "RoiToolTestSupport.h"

#include "support/GlmExpect.h"
#include "support/TestMultiplayerClient.h"

#include "meshes/MeshManager.h"
#include "multiplayer/MultiplayerClient.h"
#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/OctreeDriver.h"

#include <cmath>

namespace LumivoxTest {
namespace {

using Radial = RadialMenuComponent;
using ButtonLabels = std::vector<std::string>;

// Adds to the ROI fixture what the menu tests share: the project's renderer, and a menu rebuild
// that shows which buttons the logic wrote. Each test sets manager, renderer or session state
// directly, refreshes the menu, then compares labels or clicks a button and checks what changed.
class RoiToolRadialTest : public RoiToolTest {
protected:
    // The locked pointer is gone once this returns, so the reference holds only while the project
    // keeps its renderer.
    DenseVoxelRenderer& Renderer() { return *m_project->GetDVR().lock(); }
    // The menu rebuilt over buttons that all read "kept" before.
    ButtonLabels Rebuilt()
    {
        // The marker separates a button the refresh blanked, which reads "", from one it never
        // wrote, which still reads "kept".
        for (int direction = 0; direction < 4; ++direction)
            m_radial->SetLabel(direction, "kept");
        m_logic->RefreshRadialMenu();
        return Labels();
    }
};

// With no box drawn, the two Force Rendering buttons appear only without an attached project and
// without a session. With a box, block masks take away the overlapping save and turn "Save ROI"
// into "Lock ROI".
TEST_F(RoiToolRadialTest, TheBoxPhaseButtonsFollowTheBoxTheBlockMasksAndTheSession)
{
    // Labels are in the order of Labels(): up, down, left, right.
    const struct {
        const char* name;
        bool drawn, blockMasks, attached, client;
        ButtonLabels labels;
    } cases[] = {
        {"no box",
         false,
         false,
         false,
         false,
         {"Force Rendering at Maximum Depth", "Force Rendering and Masking at Maximum Depth", "", ""}},
        {"no box, an attached project", false, false, true, false, {"", "", "", ""}},
        {"no box, a session", false, false, false, true, {"", "", "", ""}},
        {"a box", true, false, false, false, {"", "Save ROI for Overlapping Masks", "Discard ROI", "Save ROI"}},
        {"a box, block masks", true, true, false, false, {"", "", "Discard ROI", "Lock ROI"}},
    };
    // Installed once for all cases; each case only switches its state, 2 standing for a session
    // and 0 for none.
    LumivoxTest::TestMultiplayerClient& client = LumivoxTest::InstallTestClient(Core());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Roi().SetIsRoiDrawn(c.drawn);
        Renderer().SetUseBlockMasks(c.blockMasks);
        if (c.attached) {
            auto attached = std::make_unique<ChannelsProject>(&Core(), 1, true);
            attached->SetIsCurrent(false);
            Core().SetAttachedProject(std::move(attached));
        }
        client.SetState(c.client ? 2 : 0);
        EXPECT_EQ(Rebuilt(), c.labels);
        // The attached project and the session are undone here, or they would blank the buttons of
        // later cases. The box and block mask flags need no undoing, as each case sets both.
        Core().SetAttachedProject(nullptr);
        client.SetState(0);
    }
}

// The up button names the action, not the state: it reads "Hide Masks" while masks are shown. Undo
// in merge and delete goes away with block masks. An unknown mode still gets its up and down
// buttons written, while left and right keep what they had.
TEST_F(RoiToolRadialTest, TheMaskPhaseButtonsFollowTheModeAndTheRenderer)
{
    const struct {
        const char* name;
        int mode;
        bool blockMasks, shown;
        ButtonLabels labels;
    } cases[] = {
        {"paint", kRoiPaint, false, true, {"Hide Masks", "Erase Mask", "Previous Mask", "Next Mask"}},
        {"paint, masks hidden", kRoiPaint, false, false, {"Show Masks", "Erase Mask", "Previous Mask", "Next Mask"}},
        {"select", kRoiSelect, false, true, {"Hide Masks", "", "Previous Mask", "Next Mask"}},
        {"merge", kRoiMerge, false, true, {"Hide Masks", "", "Rest Mask ID", "Undo"}},
        {"merge, block masks", kRoiMerge, true, true, {"Hide Masks", "", "Rest Mask ID", ""}},
        {"delete", kRoiDelete, false, true, {"Hide Masks", "", "", "Undo"}},
        {"delete, block masks", kRoiDelete, true, true, {"Hide Masks", "", "", ""}},
        {"dilate", kRoiDilate, false, true, {"Hide Masks", "", "Limit to Current Volume Size", "Reset Limit"}},
        {"unknown mode", 5, false, true, {"Hide Masks", "", "kept", "kept"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Locking the ROI is what moves the menu from the box buttons to the mask buttons.
        LockWithMode(c.mode);
        Renderer().SetUseBlockMasks(c.blockMasks);
        Renderer().SetFillCarved(c.shown);
        EXPECT_EQ(Rebuilt(), c.labels);
    }
}

// Overlapping masks have ids 1 to 16, ordinary ones 1 to 255, and stepping never lands on 0. So
// right from 16 gives 1 when overlapping but 17 otherwise, and left from 0 goes to 16 just as left
// from 1 does.
TEST_F(RoiToolRadialTest, NextAndPreviousMaskWrapWithinTheIdsOfTheMaskKind)
{
    const struct {
        bool overlap;
        uint16_t id;
        int direction;
        uint16_t expected;
    } cases[] = {
        {true, 16, Radial::kRight, 1},  {false, 255, Radial::kRight, 1}, {false, 16, Radial::kRight, 17},
        {true, 1, Radial::kLeft, 16},   {false, 1, Radial::kLeft, 255},  {false, 9, Radial::kLeft, 8},
        {true, 0, Radial::kLeft, 16},
    };
    LockWithMode(kRoiSelect);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + (c.overlap ? " overlapping" : "") + " direction " +
                     std::to_string(c.direction));
        Renderer().SetOverlapMode(c.overlap);
        Roi().SetMaskID(c.id);
        // Cleared first, so that the two dirty flags checked below can only come from this round.
        Roi().SetAreMenusDirty(false, false);
        m_logic->RefreshRadialMenu();
        ClickRadial(c.direction);
        EXPECT_EQ(Roi().GetMaskID(), c.expected);
        EXPECT_EQ(Roi().GetAreMenusDirty(), std::make_pair(true, true));
    }
}

TEST_F(RoiToolRadialTest, ForceMaximumDepthTogglesTheFixedResolutionButSetsTheBoxEachTime)
{
    OctreeDriver& octree = *m_project->GetOctree();
    const Box box = m_project->GetTransformation()->GetBox();
    // Each octree level halves the edge: with a maximum level of 3 the fraction is 0.125, and the
    // ROI box spans an eighth of the volume's box along each axis, starting at its minimum corner.
    const float fraction = std::pow(0.5f, static_cast<float>(octree.GetMaxLevel()));
    // The octree keeps its mode between the rounds, so the first click turns the fixed resolution
    // on and the second turns it off.
    for (bool expected : {true, false}) {
        // The button exists only while no box is drawn, and the zeroed box makes sure that the
        // corners checked below were set by this click.
        Roi().SetIsRoiDrawn(false);
        Roi().SetRoiBB(glm::vec3(0.0f), glm::vec3(0.0f), true);
        m_logic->RefreshRadialMenu();
        ClickRadial(Radial::kUp);
        EXPECT_EQ(octree.GetFixedResolutionMode(), expected);
        EXPECT_TRUE(Roi().GetIsRoiDrawn());
        EXPECT_TRUE(m_logic->GetRoiChanged());
        ExpectVecNear(Roi().GetMin(), box.min);
        ExpectVecNear(Roi().GetMax(), box.min + (box.max - box.min) * fraction);
        EXPECT_FALSE(Renderer().GetUseBlockMasks());
    }

    // With masks: block masks, the paint mode and a mask to paint into.
    Roi().SetIsRoiDrawn(false);
    // A mode other than paint, so that the paint mode found below is the click's doing. The second
    // round above left the fixed resolution off, so this click turns it on again.
    Roi().SetMaskEditMode(kRoiDelete);
    m_logic->RefreshRadialMenu();
    ClickRadial(Radial::kDown);
    EXPECT_TRUE(octree.GetFixedResolutionMode());
    EXPECT_TRUE(Renderer().GetUseBlockMasks());
    EXPECT_TRUE(Renderer().GetHasRoiMask());
    EXPECT_EQ(Roi().GetMaskEditMode(), kRoiPaint);
}

// Each button is clicked first with the meshing flag up and then with it down, with nothing else
// changed between, so the flag alone accounts for the refusal.
TEST_F(RoiToolRadialTest, SavingLocksTheBoxDiscardingDropsItAndAMeshingRunBlocksBoth)
{
    const glm::vec3 low(-0.2f), high(0.3f);
    // Discarded: the box goes, and so does the fixed resolution.
    Roi().SetRoiBB(low, high, true);
    Roi().SetIsRoiDrawn(true);
    // Turned on beforehand, so that finding it off shows that discarding resets it.
    m_project->GetOctree()->SetFixedResolutionMode(true);
    m_logic->RefreshRadialMenu();
    RoiToolLogic::s_taskRunning = true;
    ClickRadial(Radial::kLeft);
    EXPECT_TRUE(Roi().GetIsRoiDrawn()) << "not while a meshing run is on";
    RoiToolLogic::s_taskRunning = false;
    ClickRadial(Radial::kLeft);
    EXPECT_FALSE(Roi().GetIsRoiDrawn());
    EXPECT_FALSE(m_project->GetOctree()->GetFixedResolutionMode());
    ExpectVecNear(Roi().GetMax(), glm::vec3(0.0f));

    // Saved as an ordinary ROI.
    Roi().SetRoiBB(low, high, true);
    Roi().SetIsRoiDrawn(true);
    Roi().SetMaskID(4);
    // Overlap mode starts on because an ordinary save has to turn it off; mask id 4 has to reach
    // the renderer as its current mask value.
    Renderer().SetOverlapMode(true);
    m_logic->RefreshRadialMenu();
    RoiToolLogic::s_taskRunning = true;
    ClickRadial(Radial::kRight);
    EXPECT_FALSE(Roi().GetLocked());
    RoiToolLogic::s_taskRunning = false;
    ClickRadial(Radial::kRight);
    EXPECT_TRUE(Roi().GetLocked());
    EXPECT_FALSE(Renderer().GetOverlapMode());
    EXPECT_EQ(Renderer().GetCurrentMaskValue(), 4);
    ASSERT_EQ(Roi().GetRoiList().size(), 1u);
    EXPECT_EQ(Roi().GetRoiList()[0].id, Roi().GetSelectedRoiID());
    EXPECT_EQ(Roi().GetAreMenusDirty(), std::make_pair(true, true));
    ClickRadial(Radial::kLeft);
    EXPECT_TRUE(Roi().GetLocked()) << "a locked box is not discarded";

    // Saved for overlapping masks: mask 1 of its bits, painting.
    Roi().SetLocked(false);
    // The box is still drawn, so unlocking brings back the box buttons. Delete mode and ordinary
    // masks are set so that the save has to change both.
    Roi().SetMaskEditMode(kRoiDelete);
    Renderer().SetOverlapMode(false);
    m_logic->RefreshRadialMenu();
    ClickRadial(Radial::kDown);
    EXPECT_TRUE(Roi().GetLocked());
    EXPECT_TRUE(Renderer().GetOverlapMode());
    EXPECT_EQ(Roi().GetMaskID(), 1);
    EXPECT_EQ(Roi().GetMaskEditMode(), kRoiPaint);
    // An ordinary save selects its entry in the ROI list; after an overlapping save the selected
    // id is negative.
    EXPECT_LT(Roi().GetSelectedRoiID(), 0);
}

// The test refreshes the menu only once, at the start, so the later label changes come from the
// clicks themselves. The mask toggle and the erase toggle ask the scene for different display
// refreshes, told apart by the second flag.
TEST_F(RoiToolRadialTest, TheMaskToggleAndTheEraseToggleRefreshWhatTheyShow)
{
    LockWithMode(kRoiPaint);
    Renderer().SetFillCarved(true);
    m_logic->RefreshRadialMenu();
    ClickRadial(Radial::kUp);
    EXPECT_FALSE(Renderer().GetFillCarved());
    EXPECT_EQ(m_radial->GetLabel(Radial::kUp), "Show Masks");
    EXPECT_EQ(m_scene->GetMaskDisplayRefreshes().back(), std::make_pair(false, true));

    // Emptied so that the pulse checked below belongs to the erase click.
    m_controller->pulses.clear();
    ClickRadial(Radial::kDown);
    EXPECT_TRUE(m_logic->GetEraseMode());
    EXPECT_EQ(m_radial->GetLabel(Radial::kDown), "Draw Mask");
    EXPECT_EQ(m_scene->GetMaskDisplayRefreshes().back(), std::make_pair(false, false));
    ASSERT_FALSE(m_controller->pulses.empty());
    EXPECT_EQ(m_controller->pulses.back(), std::make_pair(2.0f, 0));
    ClickRadial(Radial::kDown);
    EXPECT_FALSE(m_logic->GetEraseMode());
    EXPECT_EQ(m_radial->GetLabel(Radial::kDown), "Erase Mask");
}

// The prompt needs both the running flag and a lowered intensity mesh flag: while the mesh flag is
// up, updates only wait. Either answer clears the running flag and restores the ordinary menu, but
// only saving adds a mesh set.
TEST_F(RoiToolRadialTest, AFinishedMeshingRunAsksToSaveOrDiscardItsSurfaces)
{
    // The cast holds because SetUp creates the project as a ChannelsProject and stores it under
    // its base type.
    static_cast<ChannelsProject*>(m_project)->MakeMeshSet();
    MeshManager& meshes = *m_project->GetMeshManager();
    for (bool save : {true, false}) {
        SCOPED_TRACE(save ? "save" : "discard");
        RoiToolLogic::SetTaskRunning();
        // While the run goes on the menu is left alone.
        meshes.SetIntensityMeshFlag(true);
        m_logic->Update(0.02f);
        EXPECT_FALSE(m_logic->GetSurfacesPrompt());
        // The press goes straight to the logic, and the surviving marker shows that it did not
        // rebuild the menu during the run.
        m_radial->SetLabel(Radial::kUp, "kept");
        Press(VRController::TouchpadButton);
        EXPECT_EQ(m_radial->GetLabel(Radial::kUp), "kept");

        meshes.SetIntensityMeshFlag(false);
        m_logic->Update(0.02f);
        ASSERT_TRUE(m_logic->GetSurfacesPrompt());
        EXPECT_EQ(Labels(), (ButtonLabels{"Save Surfaces", "Discard Surfaces", "", ""}));
        // View 5 is the right hand's radial menu, which the prompt brings up without a touch.
        EXPECT_TRUE(Core().GetVirtualDisplay()->IsViewVisible(5));

        // Counted anew each round, since the set saved in the first round is still there in the
        // second.
        const size_t saved = meshes.GetSavedMeshSets().size();
        ClickRadial(save ? Radial::kUp : Radial::kDown);
        EXPECT_FALSE(RoiToolLogic::s_taskRunning);
        EXPECT_FALSE(m_logic->GetSurfacesPrompt());
        EXPECT_EQ(meshes.GetSavedMeshSets().size(), saved + (save ? 1 : 0));
        EXPECT_EQ(Labels()[1], "Force Rendering and Masking at Maximum Depth") << "the ordinary menu is back";
    }

    // Closing the ROI menu ends the prompt too.
    RoiToolLogic::SetTaskRunning();
    // The mesh flag is still down from the loop, so a single update raises the prompt.
    m_logic->Update(0.02f);
    ASSERT_TRUE(m_logic->GetSurfacesPrompt());
    m_logic->OnMenuClosed();
    EXPECT_FALSE(RoiToolLogic::s_taskRunning);
    EXPECT_FALSE(m_logic->GetSurfacesPrompt());
    EXPECT_EQ(Labels()[0], "Force Rendering at Maximum Depth");
}

} // namespace
} // namespace LumivoxTest
