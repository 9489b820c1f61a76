// The ray caster tool's logic: the box snapped to whole voxels, the ray
// length held on the radial menu, the box following the controller and its
// lock modes, and placing, resetting and saving in the three session roles.
#include "RayCasterTestSupport.h"

#include <glm/gtc/matrix_transform.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace LumivoxTest {
namespace {

// Checks how the ray caster's box gets its size and pose, and what a release, a reset and a save
// do alone and in a session. Tests of the held buttons and of the following box run whole frames,
// because the logic changes these in its update. The table of session roles calls the logic
// directly, so that no frame comes between an event and its checks. Results are handed to the
// caster by the fixture, and the box, the caster, the octree's cast request and the session's
// world state are then compared. Some tests replace or remove the project while the tool stays in
// the hand.
class RayCasterLogicTest : public RayCasterToolTest {
protected:
    // Holds the radial menu open with the thumb on one of its buttons for
    // `frames` frames; the thumb leaves the pad (without a click) in the
    // last of them, after the tool's update.
    void HoldRadial(float x, float y, int frames)
    {
        // The menu is opened with the thumb in the centre, so the opening frame presses no button
        // and isn't counted in `frames`.
        m_vr->Right()->SetThumb(0.0f, 0.0f, VRController::kTouched);
        m_vr->Queue(ScriptedVR::Press, true, kTouchpad);
        Frames(1);
        m_vr->Right()->SetThumb(x, y, VRController::kTouched | VRController::kPressed);
        // One frame fewer than asked for, as the frame that delivers the untouch still finds the
        // thumb on the button and makes the last step.
        Frames(frames - 1);
        m_vr->Queue(ScriptedVR::Untouch, true, kTouchpad);
        Frames(1);
        m_vr->Right()->SetThumb(0.0f, 0.0f, 0);
    }
    // Compares element by element with an absolute tolerance, so it suits matrices whose entries
    // are of about the size of the scene, not very large ones.
    static bool Near(const glm::mat4& a, const glm::mat4& b, float tolerance = 1e-5f)
    {
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                if (std::fabs(a[c][r] - b[c][r]) > tolerance)
                    return false;
        return true;
    }
};

TEST_F(RayCasterLogicTest, WidthSnapsToWholeVoxelsAcrossX)
{
    // A width is a fraction of the stack's x side. It is turned into voxels, rounded to a whole
    // number of at least one, and turned back: 0.0126 of 200 voxels is 2.52, so 3, and 3 / 200 is
    // 0.015.
    const struct {
        float stackX;
        float voxel;
        float width;
        float snapped;
    } rows[] = {
        {200.0f, 1.0f, 0.0126f, 0.015f},  // 2.52 voxels: 3
        {200.0f, 1.0f, 0.0124f, 0.01f},   // 2.48 voxels: 2
        {200.0f, 1.0f, 0.001f, 0.005f},   // below one voxel: one
        {100.0f, 0.5f, 0.0126f, 0.015f},  // the same voxels in other units
        {64.0f, 1.0f, 0.05f, 0.046875f},  // 3.2 voxels of 1/64: 3
        {400.0f, 4.0f, 0.2f, 0.2f},       // exactly 20 voxels
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.stackX << " / " << row.voxel << ", width " << row.width);
        OpenProject(glm::vec3(row.stackX, 10.0f, 10.0f), glm::vec3(row.voxel));
        // Kept to show that setting the width changes the depth with it but leaves the ray length
        // alone.
        const float distance = Logic()->GetMaxDistance();
        Logic()->SetBoxWidth(row.width);
        EXPECT_NEAR(Logic()->GetBoxWidth(), row.snapped, 1e-6f);
        EXPECT_EQ(Logic()->GetBoxDepth(), Logic()->GetBoxWidth());
        EXPECT_EQ(Logic()->GetMaxDistance(), distance);
        Frames(1);
        EXPECT_NEAR(Logic()->GetBoxWidth(), row.snapped, 1e-6f) << "the update keeps a snapped width";
    }
    // One voxel of a fine volume on a coarse one: the update snaps it to
    // one voxel of that.
    Logic()->SetBoxWidth(0.001f);
    // The last row's project is still open: 400 / 4 is 100 voxels across, so one voxel is 0.01.
    ASSERT_NEAR(Logic()->GetBoxWidth(), 0.01f, 1e-6f);
    // Now there are 20 voxels across. The width of 0.01 is only 0.2 of a voxel there, and the next
    // update raises it to one, 1 / 20 = 0.05, without a call of SetBoxWidth.
    OpenProject(glm::vec3(20.0f, 10.0f, 10.0f), glm::vec3(1.0f));
    Frames(1);
    EXPECT_NEAR(Logic()->GetBoxWidth(), 0.05f, 1e-6f);
    EXPECT_EQ(Logic()->GetBoxDepth(), Logic()->GetBoxWidth());

    // The fixture's m_project isn't changed by this call, so what follows must not go through it
    // or the helpers built on it.
    m_app.GetCore()->SetProject(nullptr);
    Logic()->SetBoxWidth(0.3f);
    EXPECT_NEAR(Logic()->GetBoxWidth(), 0.05f, 1e-6f) << "nothing to snap to without a project";
}

TEST_F(RayCasterLogicTest, HeldRadialButtonsChangeTheRayLengthWithinItsBounds)
{
    RadialMenuComponent& radial = *Radial();
    EXPECT_EQ(radial.GetLabel(RadialMenuComponent::kUp), "Increase Max Distance");
    EXPECT_EQ(radial.GetLabel(RadialMenuComponent::kDown), "Decrease Max Distance");
    EXPECT_EQ(radial.GetLabel(RadialMenuComponent::kLeft), "Reset Ray Caster");
    EXPECT_EQ(radial.GetLabel(RadialMenuComponent::kRight), "Save Active Site");
    ASSERT_FLOAT_EQ(Logic()->GetMaxDistance(), 0.08f);

    // Every frame with the thumb on the button is one step.
    HoldRadial(0.0f, 0.9f, 100);
    // 100 frames add 0.25 to the starting 0.08, so a step is 0.0025.
    EXPECT_NEAR(Logic()->GetMaxDistance(), 0.33f, 1e-4f);
    EXPECT_FALSE(Logic()->IsIncreaseHeld()) << "letting go of the pad leaves the button";

    // 200 more steps would reach 0.83; the length stops at its upper bound of 0.5.
    HoldRadial(0.0f, 0.9f, 200);
    EXPECT_FLOAT_EQ(Logic()->GetMaxDistance(), 0.5f);
    // 400 steps are 1.0 and would take the length below zero; it stops at 0.0025, which is also
    // the size of one step.
    HoldRadial(0.0f, -0.9f, 400);
    EXPECT_FLOAT_EQ(Logic()->GetMaxDistance(), 0.0025f);
    EXPECT_FALSE(Logic()->IsDecreaseHeld());
}

TEST_F(RayCasterLogicTest, BoxFollowsTheControllerUntilAResultAndAgainAfterReset)
{
    MoveTipTo(glm::vec3(0.1f, 0.3f, 1.2f));
    Frames(1);
    const glm::mat4 first = Logic()->GetBoxTransform();
    // The box is the pose times the box shape, the pose at the controller.
    const ITransformation& placement = *m_project->GetTransformation();
    // Brings the box's sizes, given as fractions, to the model space of this project.
    const float r = placement.GetScale() / placement.GetNormalizingScale();
    const glm::mat4 shape = RayCasterToolLogic::BoxShape(r, Logic()->GetBoxWidth(), Logic()->GetMaxDistance(),
                                                         Logic()->GetBoxDepth());
    EXPECT_TRUE(Near(first, Logic()->GetPose() * shape));
    // The pose is in model space and the controller in world space, so the position is converted
    // before the two are compared.
    const glm::vec3 controller = placement.WorldToModel(m_vr->Right()->GetPosition());
    EXPECT_NEAR(glm::distance(glm::vec3(Logic()->GetPose()[3]), controller), 0.0f, 1e-4f);

    MoveTipTo(glm::vec3(-0.1f, 0.3f, 1.1f));
    Frames(1);
    const glm::mat4 second = Logic()->GetBoxTransform();
    EXPECT_FALSE(Near(first, second)) << "the box follows";

    ReleaseTrigger();
    // The release takes over the box as it stood in the last frame; the controller hasn't moved
    // since.
    EXPECT_TRUE(Near(Caster().GetTransform(), second)) << "placed where it was";
    // Placing alone gives no result. It is handed in here, and from then on the box must ignore
    // the controller.
    GiveResult();
    ASSERT_TRUE(Caster().HasResults());
    // Moved well away and given several frames, so a box that still followed would show a clear
    // difference.
    MoveTipTo(glm::vec3(0.2f, 0.4f, 1.0f));
    Frames(3);
    EXPECT_TRUE(Near(Logic()->GetBoxTransform(), second)) << "a result holds the box";
    EXPECT_TRUE(Near(Caster().GetTransform(), second));

    m_vr->Right()->pulses.clear();
    RadialClick(-0.9f, 0.0f);
    EXPECT_FALSE(Caster().HasResults());
    // Looked for anywhere in the list, as the click on the menu may give pulses of its own.
    EXPECT_NE(std::count(m_vr->Right()->pulses.begin(), m_vr->Right()->pulses.end(), std::pair<float, int>(2.0f, 0)),
              0);
    // The reset only frees the box; it moves to the controller in the next update.
    Frames(1);
    EXPECT_FALSE(Near(Logic()->GetBoxTransform(), second)) << "after the reset the box follows again";
}

TEST_F(RayCasterLogicTest, AxialLockTurnsTheBoxRoundToFaceThePointingDirection)
{
    Logic()->SetLockMode(RayCasterToolLogic::kAxial);
    // The two orientations turn the y axis to +z and to -z, so the controller points in opposite
    // directions along one axis.
    const glm::mat4 towards = glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(1, 0, 0));
    const glm::mat4 away = glm::rotate(glm::mat4(1.0f), glm::radians(-90.0f), glm::vec3(1, 0, 0));
    m_vr->Right()->SetOrientation(towards);
    Frames(1);
    // Which of the two directions counts as flipped is left open; the test asks only that they
    // differ.
    const bool flippedTowards = Logic()->IsFlipped();
    const glm::mat4 a = Logic()->GetBoxTransform();
    const glm::mat4 poseA = Logic()->GetPose();
    m_vr->Right()->SetOrientation(away);
    Frames(1);
    const glm::mat4 b = Logic()->GetBoxTransform();
    ASSERT_NE(Logic()->IsFlipped(), flippedTowards) << "pointing the other way turns the box";
    // The locked pose keeps its turn whatever the controller's; the box
    // turns by 180 degrees about its x axis: x kept, y and z reversed.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(glm::distance(glm::vec3(poseA[c]), glm::vec3(Logic()->GetPose()[c])), 0.0f, 1e-5f);
    // The matrix columns are the box's axes. Reversing two of them and keeping the third is a true
    // rotation, so the box isn't mirrored.
    EXPECT_NEAR(glm::distance(glm::vec3(a[0]), glm::vec3(b[0])), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::distance(glm::vec3(a[1]), -glm::vec3(b[1])), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::distance(glm::vec3(a[2]), -glm::vec3(b[2])), 0.0f, 1e-5f);

    // The flip belongs to the lock. Once unlocked, the next update clears it although the
    // controller still points the same way.
    Logic()->SetLockMode(RayCasterToolLogic::kUnlocked);
    Frames(1);
    EXPECT_FALSE(Logic()->IsFlipped());
}

// What one event did: to the session (the world state's caster transform
// and saved flag) and to the local caster.
enum RayEvent { kRayRelease, kRayReset, kRaySave };
// What the session's caster transform should hold afterwards: the value put there before the
// event, the placed box, or the identity matrix by which a reset is published.
enum RayPublished { kRayNothing, kRayBox, kRayIdentity };

// One case of the role table. The fields up to `pending` set the scene and the rest are the
// expected effects. The client states are 0 alone, 1 initialised, 2 connected and 3 recording: 0
// and 1 act here only, 2 publishes only, and 3 does both.
struct RayRoleRow {
    const char* name;
    int clientState;
    RayEvent event;
    bool skipPreview;
    bool pending;       // a cast placed before the event
    RayPublished transform;
    int saved;          // the session's saved flag: -1 untouched
    bool castLocally;   // caster transform, placed flag and a cast request
    bool resetLocally;  // the caster's result cleared
    bool siteSaved;
    bool dirty;         // both menus marked
};

TEST_F(RayCasterLogicTest, SessionRolesDecideWhatIsPublishedAndWhatIsDoneHere)
{
    const RayRoleRow rows[] = {
        {"alone: release casts here", 0, kRayRelease, false, false, kRayNothing, -1, true, false, false, true},
        {"initialised client: alone", 1, kRayRelease, false, false, kRayNothing, -1, true, false, false, true},
        {"connected: release only publishes", 2, kRayRelease, false, false, kRayBox, 0, false, false, false, false},
        {"connected, skip preview: published as saved", 2, kRayRelease, true, false, kRayBox, 1, false, false, false,
         false},
        {"recording: release publishes and casts", 3, kRayRelease, false, false, kRayBox, 0, true, false, false, true},
        {"alone: reset here", 0, kRayReset, false, false, kRayNothing, -1, false, true, false, true},
        {"connected: reset only publishes", 2, kRayReset, false, false, kRayIdentity, -1, false, false, false, false},
        {"recording: reset publishes and resets", 3, kRayReset, false, false, kRayIdentity, -1, false, true, false,
         true},
        {"alone: save here", 0, kRaySave, false, true, kRayNothing, -1, false, true, true, true},
        {"connected: save only publishes", 2, kRaySave, false, true, kRayNothing, 1, false, false, false, false},
        {"recording: save publishes and saves", 3, kRaySave, false, true, kRayNothing, 1, false, true, true, true},
        {"alone: save without a placed cast does nothing", 0, kRaySave, false, false, kRayNothing, -1, false, false,
         false, false},
    };
    Frames(1);
    // Taken once for all rows. No frame runs inside the loop, so the box stays where it is.
    const glm::mat4 box = Logic()->GetBoxTransform();
    // A scale by 7 is neither the box nor the identity, so an untouched transform can be told from
    // a published one.
    const glm::mat4 sentinel = glm::scale(glm::mat4(1.0f), glm::vec3(7.0f));
    for (const RayRoleRow& row : rows) {
        SCOPED_TRACE(row.name);
        RayCaster& caster = Caster();
        // The caster is shared by the rows, so its result, placed flag, saving mode, menu marks
        // and cast request are all put back before each event.
        caster.Reset();
        caster.SetSitePending(row.pending);
        caster.SetAutoSave(row.skipPreview);
        caster.SetDirtyFlags(false, false);
        Octree().RequestCastRays(false);
        if (row.event != kRayRelease)
            GiveResult();
        // Saved sites pile up from row to row, so the check is on the growth and not on the total.
        const size_t sites = caster.GetSites().size();
        Client().SetState(0);
        Client().UpdateRayCasterTransform(sentinel);
        // Starts as the opposite of the value expected, so that a publish shows as a change: false
        // where 1 is expected, true where 0 is. Rows with -1 start as true and must stay so.
        Client().UpdateIsRayCasterSaved(row.saved != 1);
        Client().SetState(row.clientState);
        m_vr->Right()->pulses.clear();

        switch (row.event) {
        case kRayRelease: EXPECT_TRUE(Logic()->OnButtonRelease(m_vr->Right(), nullptr, kTrigger)); break;
        case kRayReset: Logic()->ResetCaster(); break;
        case kRaySave: Logic()->SaveActiveSite(); break;
        }

        // Brings what the client sent back into its world state, where the checks below read it.
        Client().EchoOutgoingUpdate();
        const StateSync::WorldState& world = Client().GetWorldState();
        const glm::mat4 published = row.transform == kRayBox        ? box
                                     : row.transform == kRayIdentity ? glm::mat4(1.0f)
                                                                     : sentinel;
        EXPECT_TRUE(Near(world.Get<glm::mat4>(StateSync::GlobalBlock::RayCasterTransform), published));
        EXPECT_EQ(world.Get<bool>(StateSync::GlobalBlock::IsRayCasterSaved),
                  row.saved == -1 ? row.saved != 1 : row.saved == 1);
        // The reset before the event leaves a transform other than the box, so a match proves that
        // this event placed the caster here.
        EXPECT_EQ(Near(caster.GetTransform(), box), row.castLocally);
        EXPECT_EQ(Octree().GetCastRaysRequested(), row.castLocally);
        if (row.event == kRayRelease)
            EXPECT_EQ(caster.IsSitePending(), row.castLocally);
        // Only the reset and save rows were given a result. A save done here clears it as well, to
        // make way for the next cast.
        if (row.event != kRayRelease)
            EXPECT_EQ(caster.HasResults(), !row.resetLocally);
        EXPECT_EQ(caster.GetSites().size(), sites + (row.siteSaved ? 1 : 0));
        EXPECT_EQ(caster.GetDirtyFlags(), (std::array<bool, 2>{row.dirty, row.dirty}));
        const bool pulsed = !m_vr->Right()->pulses.empty() && m_vr->Right()->pulses.back() == std::pair(2.0f, 0);
        // The pulse goes with the user's reset and not with the clearing of the caster: a
        // connected client pulses though it clears nothing here, and a save clears without
        // pulsing.
        EXPECT_EQ(pulsed, row.event == kRayReset) << "a reset always pulses";
    }
    Client().SetState(0);

    // A release with a result standing, or of another button, is not taken.
    GiveResult();
    // False leaves the event to others. With a result standing, a release must not place a new
    // cast over one that is neither saved nor reset.
    EXPECT_FALSE(Logic()->OnButtonRelease(m_vr->Right(), nullptr, kTrigger));
    Caster().Reset();
    EXPECT_FALSE(Logic()->OnButtonRelease(m_vr->Right(), nullptr, kTouchpad));
}

TEST_F(RayCasterLogicTest, ResetReturnsToTheSizesOfTheLastSavedSite)
{
    Logic()->SetBoxWidth(0.03f);
    // 11 steps of 0.0025 take the length from 0.08 to 0.1075.
    HoldRadial(0.0f, 0.9f, 11);
    const float distance = Logic()->GetMaxDistance();
    ASSERT_GT(distance, 0.08f);
    // A save without a placed cast does nothing, so the flag is needed for the sizes to be
    // remembered.
    Caster().SetSitePending(true);
    GiveResult();
    Logic()->SaveActiveSite();
    // Both sizes are moved away from the saved ones, so the reset has something to bring back: the
    // width from 10 voxels to 6, and the length by 11 steps.
    Logic()->SetBoxWidth(0.05f);
    HoldRadial(0.0f, 0.9f, 11);
    ASSERT_GT(Logic()->GetMaxDistance(), distance);
    Logic()->ResetCaster();
    EXPECT_NEAR(Logic()->GetBoxWidth(), 0.03f, 1e-6f);
    EXPECT_FLOAT_EQ(Logic()->GetMaxDistance(), distance);
    EXPECT_FALSE(Logic()->IsIncreaseHeld());

    m_app.GetCore()->SetProject(nullptr);
    m_vr->Right()->pulses.clear();
    Logic()->ResetCaster();
    // Counted exactly, as the list was cleared after the project was removed.
    EXPECT_EQ(m_vr->Right()->pulses.size(), 1u) << "a reset pulses even without a project";
}

} // namespace
} // namespace LumivoxTest
