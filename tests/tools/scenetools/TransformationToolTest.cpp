// The transformation tool in both hands, driven through the tool chain by
// the scripted controllers: which project a press grabs, what the buttons
// do in each mode, the two-handed grab, the radial actions and the
// feedback. The projects have a placement and, when asked, surfaces, but no
// volume; a project draws, so the tests run on an off-screen context.
#include "RenderTestSupport.h"

#include "support/KeyFrameMarker.h"
#include "support/GLContextFixture.h"
#include "tools/chain/ChainTestSupport.h"

#include "tools/components/DefaultComponents.h"
#include "tools/scenetools/TransformationTool.h"

#include "narration/NarrationPlayer.h"
#include "app/vrscene/ScreenSaver.h"
#include "meshes/MeshManager.h"
#include "meshes/MeshSet.h"
#include "meshes/SurfaceMesh.h"
#include "narration/KeyFrameManager.h"
#include "projects/VoxelProject.h"
#include "render/GeometryRenderer.h"
#include "volumerender/UserCoordinateFrameTransformation.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/norm.hpp>

namespace LumivoxTest {
namespace {

using Radial = RadialMenuComponent;

constexpr int kGrip = VRController::GripButton;
constexpr int kTrigger = VRController::TriggerButton;
constexpr int kTouchpad = VRController::TouchpadButton;

// A volume project with a placement over a box of -1 to 1 and no volume;
// GiveSurfaces adds a mesh set and a mesh manager.
class GrabProject : public VoxelProject {
public:
    // Sets the placement directly, with no volume loaded. Apart from the position it keeps its
    // defaults, so a project at the origin starts with the identity, which several tests use as
    // their starting matrix.
    GrabProject(IProjectCore* core, bool attached, const glm::vec3& at) : VoxelProject(core, attached)
    {
        m_transformation = std::make_unique<UserCoordinateFrameTransformation>();
        m_transformation->SetPosition(at);
    }
    // Call this before testing anything that moves surfaces alone: a project that has not had this
    // call has no mesh set. The project keeps ownership, and a second call would replace the set
    // behind an earlier reference.
    MeshSet& GiveSurfaces()
    {
        m_meshSet = std::make_shared<MeshSet>(nullptr, m_isAttached);
        m_meshManager = std::make_shared<MeshManager>();
        return *m_meshSet;
    }
    glm::vec3 Position() const { return GetTransformation()->GetPosition(); }
};

// The tolerance bounds the length of the difference in each column, not each element. The fourth
// column is the translation, so there it is a distance in world units.
bool Near(const glm::mat4& a, const glm::mat4& b, float tolerance = 1e-5f)
{
    for (int c = 0; c < 4; ++c)
        if (glm::length(a[c] - b[c]) > tolerance)
            return false;
    return true;
}

// The projects belong to the core once they are handed over; the two pointers here are plain views
// of them and stop being valid when the projects close.
class TransformationToolTest : public ChainTest {
protected:
    void SetUp() override
    {
        // One context for the program: the tools of a chain keep their
        // icons until the fixture's core goes, after TearDown.
        static OffscreenGLContext context;
        ASSERT_TRUE(context.Valid() && context.MakeCurrent()) << context.Error();
        // The chain's tool list is found before the shipped one.
        ChainTest::SetUp();
        RenderResources::Get();
        ConfigManager::SetBoolVariable("enableTeleport", true);
        ConfigManager::SetBoolVariable("showBoundingBox", true);
        ConfigManager::SetIntVariable("avatarColorARGB", 3381759);
        // The right tip starts at the origin, inside the main project's box, and the left one 5
        // above it, outside the boxes of both projects. A test that needs other places moves the
        // tips before it presses.
        Hands(true, true);
        TipTo(true, glm::vec3(0.0f));
        TipTo(false, glm::vec3(0.0f, 5.0f, 0.0f));
    }
    void TearDown() override
    {
        // The projects close while the chain and the context are still there, before the base
        // fixture takes its own part down.
        m_core.CloseProjects();
        ChainTest::TearDown();
    }

    GrabProject* OpenMain()
    {
        // The pointer is taken before the move, since the unique pointer is empty afterwards.
        auto project = std::make_unique<GrabProject>(&m_core, false, glm::vec3(0.0f));
        m_main = project.get();
        m_core.SetProject(std::move(project));
        return m_main;
    }
    // The attached project stands 5 to the right of the main one.
    GrabProject* OpenAttached()
    {
        auto project = std::make_unique<GrabProject>(&m_core, true, glm::vec3(5.0f, 0.0f, 0.0f));
        m_attached = project.get();
        m_core.SetAttachedProject(std::move(project));
        return m_attached;
    }
    // The hand level, its pointer tip (7 cm along -z) at `world`.
    void TipTo(bool rightHand, const glm::vec3& world)
    {
        const auto& controller = rightHand ? m_vr.Right() : m_vr.Left();
        controller->SetOrientation(glm::mat4(1.0f));
        // With the identity orientation the pointer runs along -z, so the controller goes the
        // tip's distance towards +z: a tip at (0.2, 0, 0) puts the controller at (0.2, 0, 0.07).
        controller->SetPosition(world + glm::vec3(0.0f, 0.0f, TransformationTool::kPointerTipDistance));
    }
    // The orientation stays, so the tip moves by the same amount as the controller. Nothing in the
    // scene follows until the next frame runs.
    void Move(bool rightHand, const glm::vec3& by)
    {
        const auto& controller = rightHand ? m_vr.Right() : m_vr.Left();
        controller->SetPosition(controller->GetPosition() + by);
    }
    // Gives the component of the tool that is active in that hand now. Each hand has its own, with
    // its own grab state, while the lock, the held flags and the point pairs are shared through
    // static functions.
    TransformationTool* Logic(bool rightHand) { return ActiveComponent<TransformationTool>(rightHand); }
    void Frame() { m_chain->Update(0.011f); }

    GrabProject* m_main = nullptr;
    GrabProject* m_attached = nullptr;
};

TEST_F(TransformationToolTest, WithoutAProjectNoButtonIsTakenAndNothingIsGrabbed)
{
    TransformationTool* logic = Logic(true);
    ASSERT_NE(logic, nullptr);
    // The methods are called directly rather than through the chain, so that the return value,
    // whether the button was taken, can be checked.
    for (const int button : {kGrip, kTrigger, kTouchpad}) {
        EXPECT_FALSE(logic->OnButtonPress(m_vr.Right(), m_vr.Left(), button)) << button;
        EXPECT_FALSE(logic->OnButtonRelease(m_vr.Right(), m_vr.Left(), button)) << button;
    }
    EXPECT_EQ(logic->GetGrabState(), TransformationTool::kNothing);
    EXPECT_FALSE(TransformationTool::IsMainHeld());
    Frame();
    EXPECT_FALSE(m_chain->GetActiveTool(m_vr.Right())->GetComponent<DefaultToolScene>()->IsIndicatorVisible());
}

TEST_F(TransformationToolTest, PressesAreTakenByButtonModeAndSettings)
{
    OpenMain();
    struct Case {
        const char* what;
        int button;
        bool teleport;
        bool exhibit;
        bool capturing;
        int narration;
        int pointSetMode;
        bool taken;
        int grab;
    };
    // Whether a button is taken and whether it starts a grab are separate results: the touchpad
    // can be taken with no grab, and so can the trigger in point-set mode 2. Grip is left alone in
    // mode 1, although it grabs in mode 0.
    const Case cases[] = {
        {"touchpad, teleporting off", kTouchpad, false, false, false, 0, 0, true, 0},
        {"touchpad, teleporting on", kTouchpad, true, false, false, 0, 0, false, 0},
        {"touchpad in exhibit mode", kTouchpad, true, true, false, 0, 0, true, 0},
        {"touchpad while capturing a playback", kTouchpad, true, false, true, 2, 0, true, 0},
        {"touchpad while capturing, paused", kTouchpad, true, false, true, 3, 0, false, 0},
        {"grip", kGrip, true, false, false, 0, 0, true, 1},
        {"trigger", kTrigger, true, false, false, 0, 0, true, 1},
        {"grip in point-set mode", kGrip, true, false, false, 0, 1, false, 0},
        {"trigger in point-set mode", kTrigger, true, false, false, 0, 2, true, 0},
        {"menu button", VRController::MenuButton, true, false, false, 0, 0, false, 0},
    };
    TransformationTool* logic = Logic(true);
    for (const Case& c : cases) {
        // Each row sets all five conditions before its press, so none carries over from the row
        // before.
        ConfigManager::SetBoolVariable("enableTeleport", c.teleport);
        m_core.GetScreenSaver()->SetIsExhibitMode(c.exhibit);
        m_core.GetKeyFrameManager()->SetIsCapturing(c.capturing);
        m_core.GetNarrationPlayer()->SetState(c.narration);
        logic->SetPointSetMode(c.pointSetMode);
        EXPECT_EQ(logic->OnButtonPress(m_vr.Right(), m_vr.Left(), c.button), c.taken) << c.what;
        EXPECT_EQ(logic->GetGrabState(), c.grab) << c.what;
        // The label variant does not tell the two point-set modes apart: either gives 1, and mode
        // 0 gives 0.
        EXPECT_EQ(m_chain->GetActiveTool(m_vr.Right())->m_labelVariant, c.pointSetMode != 0 ? 1 : 0) << c.what;
        // The release is that of the trigger whichever button was pressed, so it also ends a grab
        // begun with the grip. It is taken in every row and leaves the state at 0 for the next.
        EXPECT_TRUE(logic->OnButtonRelease(m_vr.Right(), m_vr.Left(), kTrigger)) << c.what;
        EXPECT_EQ(logic->GetGrabState(), 0) << c.what;
    }
    m_core.GetScreenSaver()->SetIsExhibitMode(false);
    m_core.GetKeyFrameManager()->SetIsCapturing(false);
}

TEST_F(TransformationToolTest, AGrabDuringAPlaybackPausesIt)
{
    OpenMain();
    m_core.GetNarrationPlayer()->SetState(NarrationPlayer::kPlaying);
    // The press alone has to pause the playback; no frame runs before the check.
    Send(ScriptedVR::Press, true, kTrigger);
    EXPECT_EQ(m_core.GetNarrationPlayer()->GetState(), NarrationPlayer::kPaused);
}

// Where the right hand grabs, with the attached project 5 to the right:
// which project it holds, which box turns gold, and which projects follow
// the hand.
TEST_F(TransformationToolTest, TheTipAndTheProjectLockChooseTheTarget)
{
    OpenMain();
    OpenAttached();
    struct Case {
        const char* what;
        glm::vec3 tip;
        bool lock;
        int grab;
        bool mainHeld;
        bool attachedHeld;
    };
    // Grab state 1 is the main project, 2 the attached one and 3 both together. State 3 counts as
    // no choice, so neither project is reported as held and both boxes stay blue. A tip at x = 1
    // lies on the face of the box and counts as outside; the lock gives state 3 wherever the tip
    // is.
    const Case cases[] = {
        {"inside the main box", glm::vec3(0.2f, 0.0f, 0.0f), false, 1, true, false},
        {"inside the attached box", glm::vec3(5.3f, 0.0f, 0.0f), false, 2, false, true},
        {"outside both", glm::vec3(2.5f, 0.0f, 0.0f), false, 3, false, false},
        {"on the main box's face (not inside)", glm::vec3(1.0f, 0.0f, 0.0f), false, 3, false, false},
        {"inside the main box, locked", glm::vec3(0.2f, 0.0f, 0.0f), true, 3, false, false},
        {"inside the attached box, locked", glm::vec3(5.3f, 0.0f, 0.0f), true, 3, false, false},
    };
    const glm::ivec4 gold = TransformationTool::kHeldBoxColour;
    const glm::ivec4 blue = TransformationTool::kFreeBoxColour;
    for (const Case& c : cases) {
        TransformationTool::SetProjectLock(c.lock);
        TipTo(true, c.tip);
        // The positions before the press serve twice: as the base for the expected move and to put
        // the projects back at the end. Without that, each row would start 0.1 higher than the
        // last.
        const glm::vec3 mainAt = m_main->Position();
        const glm::vec3 attachedAt = m_attached->Position();
        Send(ScriptedVR::Press, true, kTrigger);
        // The grab state is settled by the press; the held flags, the colours and the positions
        // are read after the frame below.
        EXPECT_EQ(Logic(true)->GetGrabState(), c.grab) << c.what;
        Move(true, glm::vec3(0.0f, 0.1f, 0.0f));
        Frame();
        EXPECT_EQ(TransformationTool::IsMainHeld(), c.mainHeld) << c.what;
        EXPECT_EQ(TransformationTool::IsAttachedHeld(), c.attachedHeld) << c.what;
        EXPECT_EQ(m_main->GetBoundingBoxColor(), c.mainHeld ? gold : blue) << c.what;
        EXPECT_EQ(m_attached->GetBoundingBoxColor(), c.attachedHeld ? gold : blue) << c.what;
        EXPECT_TRUE(m_main->GetIsBoundingBoxEnabled());
        // Both projects follow in state 3, so each is ruled out just by the state that names the
        // other one. For state 2 the main project must stay exactly where it was.
        const bool mainMoves = c.grab != 2;
        const bool attachedMoves = c.grab != 1;
        EXPECT_LT(glm::distance(m_main->Position(), mainAt + glm::vec3(0.0f, mainMoves ? 0.1f : 0.0f, 0.0f)), 1e-5f)
            << c.what;
        EXPECT_LT(glm::distance(m_attached->Position(),
                                attachedAt + glm::vec3(0.0f, attachedMoves ? 0.1f : 0.0f, 0.0f)),
                  1e-5f)
            << c.what;
        // The flag must be set when the main project moved and stay clear when it did not. It is
        // cleared by hand afterwards, or a row in which the project stays would read the mark of
        // an earlier one.
        EXPECT_EQ(m_main->GetIsTransformationDirty(), mainMoves) << c.what;
        m_main->SetIsTransformationDirty(false);
        m_attached->SetIsTransformationDirty(false);
        Send(ScriptedVR::Unpress, true, kTrigger);
        EXPECT_EQ(Logic(true)->GetGrabState(), 0) << c.what;
        EXPECT_FALSE(TransformationTool::IsMainHeld()) << "a release with the other hand idle lets go";
        EXPECT_FALSE(TransformationTool::IsAttachedHeld());
        // Back to where this case began.
        m_main->GetTransformation()->SetPosition(mainAt);
        m_attached->GetTransformation()->SetPosition(attachedAt);
    }
    // The lock is static and outlives the fixture, so it has to be opened again for the tests that
    // follow.
    TransformationTool::SetProjectLock(false);
}

TEST_F(TransformationToolTest, OneHandCarriesTheProjectAndTurnsItAboutTheHand)
{
    OpenMain();
    TipTo(true, glm::vec3(0.3f, 0.0f, 0.0f));
    // The pivot is the controller's position, (0.3, 0, 0.07), read before the press so that it is
    // the place where the grab begins.
    const glm::vec3 hand = m_vr.Right()->GetPosition();
    Send(ScriptedVR::Press, true, kGrip);
    // A quarter turn of the hand about the vertical, in place.
    const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    m_vr.Right()->SetOrientation(turn);
    Frame();
    // Moves the hand to the origin, turns, and moves back. The project's origin goes from (0, 0,
    // 0) to (-0.3, 0, -0.07), turns to (0, -0.3, -0.07) and ends at (0.3, -0.3, 0). As the
    // placement began as the identity, this product is the whole result.
    const glm::mat4 expected = glm::translate(glm::mat4(1.0f), hand) * turn * glm::translate(glm::mat4(1.0f), -hand);
    EXPECT_TRUE(Near(m_main->GetTransformation()->GetTransform(), expected));
}

TEST_F(TransformationToolTest, TheHandBuzzesEveryFiveCentimetresWhileGrabbing)
{
    OpenMain();
    Send(ScriptedVR::Press, true, kTrigger);
    // Drops whatever the press itself may have sent, so the counts below come from the frames
    // alone.
    m_vr.Right()->pulses.clear();
    Frame(); // the first frame measures from where the hand last buzzed: far
    ASSERT_EQ(m_vr.Right()->pulses.size(), 1u);
    EXPECT_EQ(m_vr.Right()->pulses[0], std::make_pair(0.5f, 0));
    Move(true, glm::vec3(0.04f, 0.0f, 0.0f));
    Frame();
    EXPECT_EQ(m_vr.Right()->pulses.size(), 1u) << "4 cm";
    // The distance counts from the place of the last buzz, not from the last frame: this step is 2
    // cm, but together with the 4 cm before it passes the limit.
    Move(true, glm::vec3(0.02f, 0.0f, 0.0f));
    Frame();
    EXPECT_EQ(m_vr.Right()->pulses.size(), 2u) << "6 cm from the last buzz";
    Send(ScriptedVR::Unpress, true, kTrigger);
    Move(true, glm::vec3(0.2f, 0.0f, 0.0f));
    Frame();
    EXPECT_EQ(m_vr.Right()->pulses.size(), 2u) << "not grabbing";
}

// The scale factor and the half turn, against matrices worked out by hand.
TEST(TransformationToolMaths, TwoHandedMatricesMatchTheHandWorkedOnes)
{
    const glm::mat4 I(1.0f);
    // The factor is the distance now over the distance at the start, 0.8 / 0.4 = 2. A start
    // distance of about zero gives 1 instead; 0.3 / 1e-7 would otherwise enlarge the project three
    // million times.
    EXPECT_FLOAT_EQ(TransformationTool::ScaleFactor(0.8f, 0.4f), 2.0f);
    EXPECT_FLOAT_EQ(TransformationTool::ScaleFactor(0.3f, 0.0f), 1.0f) << "hands that began at one point";
    EXPECT_FLOAT_EQ(TransformationTool::ScaleFactor(0.3f, 1e-7f), 1.0f);

    // Hands along x turning to y: q = (0, 0, |h0||h|, 1) normalised. For
    // unit vectors that is a 90 degree turn, half of it 45 degrees.
    const glm::mat4 half = TransformationTool::HalfTurn(glm::vec3(1, 0, 0), glm::vec3(0, 1, 0));
    EXPECT_TRUE(Near(half, glm::rotate(I, glm::radians(45.0f), glm::vec3(0, 0, 1))));
    // Unnormalised vectors of length 2: q = (0, 0, 4, 1) / sqrt(17), a turn
    // of 2 atan(4); half of it is atan(4) about z.
    const glm::mat4 longer = TransformationTool::HalfTurn(glm::vec3(2, 0, 0), glm::vec3(0, 2, 0));
    EXPECT_TRUE(Near(longer, glm::rotate(I, std::atan(4.0f), glm::vec3(0, 0, 1))));
    // Parallel vectors turn nothing; opposite unit vectors give the zero
    // quaternion, read as the identity.
    EXPECT_TRUE(Near(TransformationTool::HalfTurn(glm::vec3(1, 0, 0), glm::vec3(3, 0, 0)), I));
    // Opposite vectors have no single plane to turn in, so no turn is the answer rather than a
    // division by the quaternion's zero length.
    EXPECT_TRUE(Near(TransformationTool::HalfTurn(glm::vec3(1, 0, 0), glm::vec3(-1, 0, 0)), I));

    // G = translate(1, 2, 3) x scale 0.5; hands from (0, 0, 0) and (1, 0, 0)
    // to (-0.5, 0, 0) and (1.5, 0, 0): twice as far apart, same midpoint.
    const glm::mat4 G = glm::scale(glm::translate(I, glm::vec3(1, 2, 3)), glm::vec3(0.5f));
    const glm::mat4 Gi = glm::inverse(G);
    // The hands' difference is a direction, so just the 3x3 part of the inverse applies: (-1, 0,
    // 0) becomes (-2, 0, 0) under the inverse of scale 0.5. The midpoint in the next line is a
    // point and takes the translation too: (0.5 - 1, -2, -3) x 2 = (-1, -4, -6).
    const glm::vec3 h0 = glm::mat3(Gi) * glm::vec3(-1, 0, 0);
    const glm::vec3 c0 = glm::vec3(Gi * glm::vec4(0.5f, 0, 0, 1));
    const glm::mat4 N = TransformationTool::TwoHandedMatrix(G, Gi, h0, c0, glm::vec3(-0.5f, 0, 0),
                                                            glm::vec3(1.5f, 0, 0), 2.0f);
    // N = G x T(c) x S(2) x T(-c0) with c = c0 = (-1, -4, -6):
    // translate(1, 2, 3) x S(0.5) x T(c0) x S(2) x T(-c0).
    const glm::vec3 c(-1.0f, -4.0f, -6.0f);
    EXPECT_LT(glm::distance(c0, c), 1e-5f);
    // There is no turn in the product because the hands moved apart along their own line, so the
    // two difference vectors are parallel.
    const glm::mat4 expected = G * glm::translate(I, c) * glm::scale(I, glm::vec3(2.0f)) * glm::translate(I, -c);
    EXPECT_TRUE(Near(N, expected));
    // The length of the first column is the scale along x: 0.5 from the starting matrix times the
    // factor 2.
    EXPECT_NEAR(glm::length(glm::vec3(N[0])), 1.0f, 1e-5f) << "scale 0.5 doubled";
    // The midpoint stays where it was in the world.
    EXPECT_LT(glm::distance(glm::vec3(N * glm::vec4(c0, 1)), glm::vec3(0.5f, 0, 0)), 1e-5f);
}

TEST_F(TransformationToolTest, TwoHandsScaleWithoutTurningAndOneHandCarriesOnWithoutAJump)
{
    OpenMain();
    TipTo(true, glm::vec3(0.2f, 0.0f, 0.0f));
    TipTo(false, glm::vec3(-0.2f, 0.0f, 0.0f));
    Send(ScriptedVR::Press, true, kTrigger);
    Frame();
    // The second hand joins after the first has already grabbed and had a frame. Both then report
    // state 1: each holds the main project, and that is what makes the grab two-handed.
    Send(ScriptedVR::Press, false, kTrigger);
    EXPECT_EQ(Logic(true)->GetGrabState(), 1);
    EXPECT_EQ(Logic(false)->GetGrabState(), 1);
    Frame();
    // Apart along their own line, to twice their distance, in 4 frames.
    for (int i = 0; i < 4; ++i) {
        // Each hand goes 0.05 outwards in each of the 4 frames, so the tips go from 0.4 to 0.8
        // apart, a factor of 2. Their midpoint stays at the world origin, where the project
        // stands, so its position must not change.
        Move(true, glm::vec3(0.05f, 0.0f, 0.0f));
        Move(false, glm::vec3(-0.05f, 0.0f, 0.0f));
        Frame();
    }
    ITransformation& placement = *m_main->GetTransformation();
    EXPECT_NEAR(placement.GetScale(), 2.0f, 1e-4f);
    EXPECT_TRUE(Near(placement.GetRotation(), glm::mat4(1.0f)));
    EXPECT_LT(glm::length(placement.GetPosition()), 1e-4f) << "the hands' midpoint stays";

    // The left hand lets go; the right one carries on from here.
    Send(ScriptedVR::Unpress, false, kTrigger);
    EXPECT_EQ(Logic(false)->GetGrabState(), 0);
    // Taken after the release and before any frame. The next frame runs with the right hand still,
    // so a change would mean that its grab was still measured from the pose before the scaling.
    const glm::mat4 before = placement.GetTransform();
    Frame();
    EXPECT_TRUE(Near(placement.GetTransform(), before, 1e-4f)) << "no jump";
    Move(true, glm::vec3(0.0f, 0.1f, 0.0f));
    Frame();
    // The translation stands on the left, so the project moves 0.1 in the world, not 0.2, although
    // its scale is now 2.
    EXPECT_TRUE(Near(placement.GetTransform(), glm::translate(glm::mat4(1.0f), glm::vec3(0, 0.1f, 0)) * before, 1e-4f));
    EXPECT_NEAR(placement.GetScale(), 2.0f, 1e-4f);
}

TEST_F(TransformationToolTest, HandsThatBeganAtOnePointMoveWithoutAJump)
{
    OpenMain();
    TipTo(true, glm::vec3(0.2f, 0.0f, 0.0f));
    // Both hands have the same pose when the grab begins, so their starting distance is zero and
    // their difference has no direction.
    TipTo(false, glm::vec3(0.2f, 0.0f, 0.0f));
    Send(ScriptedVR::Press, true, kTrigger);
    Send(ScriptedVR::Press, false, kTrigger);
    Move(true, glm::vec3(0.1f, 0.0f, 0.0f));
    Frame();
    const glm::mat4 placement = m_main->GetTransformation()->GetTransform();
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            ASSERT_TRUE(std::isfinite(placement[c][r]));
    // The hands end 0.1 apart, but with no starting distance to compare with the scale must stay
    // at 1.
    EXPECT_NEAR(m_main->GetTransformation()->GetScale(), 1.0f, 1e-5f);
}

// --- Radial menu and surfaces --------------------------------------------------

class TransformationRadialTest : public TransformationToolTest {
protected:
    void SetUp() override
    {
        TransformationToolTest::SetUp();
        // The tools are switched after the base fixture has built the chain. The asserts stop a
        // test early if a hand did not get its radial menu, as the tests use the result without
        // checking it again.
        m_chain->SetRightTool(std::string("RadialTransformTool"));
        m_chain->SetLeftTool(std::string("RadialTransformTool"));
        ASSERT_NE(Radial(true), nullptr);
        ASSERT_NE(Radial(false), nullptr);
    }
    // This hides the alias of the same name in a plain call, but a name before :: is looked up
    // among types and namespaces alone. So Radial(true) is this method, while Radial::kUp still
    // means the component's constant.
    RadialMenuComponent* Radial(bool rightHand) { return ActiveComponent<RadialMenuComponent>(rightHand); }
};

// No project is open here, so these labels come from setting up the tool. The upper one depends on
// teleporting, which the fixture turns on.
TEST_F(TransformationRadialTest, InitLabelsTheFiveDirections)
{
    const RadialMenuComponent& radial = *Radial(true);
    EXPECT_EQ(radial.GetLabel(Radial::kCenter), "Cancel");
    EXPECT_EQ(radial.GetLabel(Radial::kUp), "Teleport");
    EXPECT_EQ(radial.GetLabel(Radial::kLeft), "Reset Surfaces");
    EXPECT_EQ(radial.GetLabel(Radial::kRight), "Transform Surfaces Only");
    EXPECT_EQ(radial.GetLabel(Radial::kDown), "Turn On Pointer");
}

TEST_F(TransformationRadialTest, SurfacesOnlyOnOneHandRelabelsTheOtherAndEndsBothGrabs)
{
    OpenMain()->GiveSurfaces();
    TipTo(false, glm::vec3(0.1f, 0.0f, 0.0f));
    Send(ScriptedVR::Press, true, kTrigger);
    Send(ScriptedVR::Press, false, kTrigger);
    ASSERT_NE(Logic(false)->GetGrabState(), 0);
    // The switch changes what a grab moves, so a grab begun before it cannot go on. Pressed on the
    // right hand, it ends the left hand's grab as well.
    Logic(true)->ToggleSurfacesOnly();
    EXPECT_TRUE(m_main->GetMoveMeshOnly());
    EXPECT_EQ(Logic(true)->GetGrabState(), 0);
    EXPECT_EQ(Logic(false)->GetGrabState(), 0);
    // The label names what the button will do next, not the present state, hence "all objects"
    // while surfaces alone are moved.
    EXPECT_EQ(Radial(true)->GetLabel(Radial::kRight), "Transform All Objects");
    EXPECT_EQ(Radial(false)->GetLabel(Radial::kRight), "Transform All Objects");
    Frame();
    EXPECT_FALSE(m_main->GetIsBoundingBoxEnabled()) << "surfaces only: no box";
    EXPECT_TRUE(m_chain->GetActiveTool(m_vr.Right())->GetComponent<DefaultToolScene>()->IsIndicatorVisible());

    // The state belongs to the project, not to the hand that set it, so the other hand can switch
    // it back and both labels follow.
    Logic(false)->ToggleSurfacesOnly();
    EXPECT_FALSE(m_main->GetMoveMeshOnly());
    EXPECT_EQ(Radial(true)->GetLabel(Radial::kRight), "Transform Surfaces Only");
}

TEST_F(TransformationRadialTest, AProjectWithoutSurfacesStaysWholeAndResetsNothing)
{
    OpenMain();
    // There is no mesh set to move, so the request is refused and the label stays; otherwise a
    // grab would have nothing to hold.
    Logic(true)->ToggleSurfacesOnly();
    EXPECT_FALSE(m_main->GetMoveMeshOnly());
    EXPECT_EQ(Radial(true)->GetLabel(Radial::kRight), "Transform Surfaces Only");
    const glm::mat4 placement = m_main->GetTransformation()->GetTransform();
    // The call has to cope with the missing mesh set and must not reset the project's own
    // placement in its stead.
    EXPECT_NO_FATAL_FAILURE(Logic(true)->ResetSurfaces());
    EXPECT_TRUE(Near(m_main->GetTransformation()->GetTransform(), placement));
}

TEST_F(TransformationRadialTest, SurfacesOnlyMovesTheMeshSetAndResetPutsItBack)
{
    MeshSet& set = OpenMain()->GiveSurfaces();
    auto mesh = std::make_shared<SurfaceMesh>("cell");
    // The mesh gets a transform of its own, apart from that of its set, so that the reset can be
    // seen to clear both levels.
    mesh->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 1)));
    set.AddMesh(mesh);
    // This comes before the press because switching ends a running grab.
    Logic(true)->ToggleSurfacesOnly();
    const glm::mat4 placement = m_main->GetTransformation()->GetTransform();
    Send(ScriptedVR::Press, true, kTrigger);
    Move(true, glm::vec3(0.1f, 0.0f, 0.0f));
    Frame();
    EXPECT_TRUE(Near(m_main->GetTransformation()->GetTransform(), placement)) << "the placement stays";
    // The fourth column of the set's transform is its translation: it took the hand's 0.1 along x
    // while the project stayed.
    EXPECT_LT(glm::distance(glm::vec3(set.GetTransform()[3]), glm::vec3(0.1f, 0, 0)), 1e-5f);
    EXPECT_TRUE(set.GetDrawFlag());
    Send(ScriptedVR::Unpress, true, kTrigger);

    // The flag is already set from the move, so it is cleared first; otherwise its value after the
    // reset would prove nothing.
    set.SetDrawFlag(false);
    Logic(true)->ResetSurfaces();
    EXPECT_TRUE(Near(set.GetTransform(), glm::mat4(1.0f)));
    EXPECT_TRUE(Near(mesh->GetTransform(), glm::mat4(1.0f)));
    EXPECT_TRUE(set.GetDrawFlag());
}

TEST_F(TransformationRadialTest, TheTeleportButtonFollowsTheSetting)
{
    ConfigManager::SetBoolVariable("enableTeleport", false);
    // The setting is changed first and the button then updated by an explicit call, in both
    // directions, so an emptied label can also come back.
    Logic(true)->UpdateTeleportButton();
    EXPECT_EQ(Radial(true)->GetLabel(Radial::kUp), "");
    ConfigManager::SetBoolVariable("enableTeleport", true);
    Logic(true)->UpdateTeleportButton();
    EXPECT_EQ(Radial(true)->GetLabel(Radial::kUp), "Teleport");
}

TEST_F(TransformationRadialTest, TheWristMenuEndsTheGrabAndSetsTheRightButton)
{
    OpenMain();
    struct Case {
        const char* value;
        const char* label;
    };
    // The order matters. "1" follows a "2", so it has to bring the label back. "x" and "1.5" are
    // no whole numbers and come after a "2", so the label expected is the empty one already there.
    // "7" shows that a number other than 2 gives the usual label.
    const Case cases[] = {{"2", ""}, {"1", "Transform Surfaces Only"}, {"2", ""},
                          {"x", ""},  {"1.5", ""},                     {"0", "Transform Surfaces Only"},
                          {"7", "Transform Surfaces Only"}};
    for (const Case& c : cases) {
        // Each row needs a running grab of its own, or the check that the menu ends it would pass
        // without the menu doing anything. The release at the end of the row readies the trigger
        // for the next press.
        Send(ScriptedVR::Press, true, kTrigger);
        ASSERT_NE(Logic(true)->GetGrabState(), 0);
        Logic(true)->SetPointSetModeFromWristMenu(c.value);
        EXPECT_EQ(Logic(true)->GetGrabState(), 0) << c.value;
        EXPECT_EQ(Radial(true)->GetLabel(Radial::kRight), c.label) << c.value;
        Send(ScriptedVR::Unpress, true, kTrigger);
    }
    Logic(true)->SetPointSetMode(1);
    Logic(true)->ResetPointSetMode();
    EXPECT_EQ(Logic(true)->GetPointSetMode(), 0);
    EXPECT_EQ(m_chain->GetActiveTool(m_vr.Right())->m_labelVariant, 0);
    // After a reset the list is not empty but holds one entry, the one waiting for its first
    // point.
    EXPECT_EQ(TransformationTool::GetPointPairs().size(), 1u);
}

TEST_F(TransformationRadialTest, ThePointerLineTakesTheAvatarColourInASession)
{
    OpenMain();
    GeometryRenderer& renderer = *m_core.GetGeometryRenderer();
    // The renderer collects vertices until it is cleared, so it is emptied before the frame;
    // otherwise the first vertex would be that of an older one. The pointer has to be on, or the
    // first vertex would belong to something else.
    const auto drawnColour = [&] {
        renderer.Clear(false);
        Frame();
        // The pointer's vertices come first in the frame.
        const GlowVertex& first = renderer.GetVertices().front();
        return glm::ivec3(first.r, first.g, first.b);
    };
    EXPECT_EQ(Radial(true)->GetLabel(Radial::kDown), "Turn On Pointer");
    renderer.Clear(false);
    Frame();
    // The grab indicators draw vertices too, so the count without the pointer is not zero, and the
    // later check asks for more than this number.
    const size_t withoutPointer = renderer.GetVertices().size();
    // The down button's click: the pad pressed (the menu opens), the thumb
    // down, the pad released.
    m_vr.Right()->SetThumb(0.0f, -0.9f, VRController::kTouched);
    Send(ScriptedVR::Press, true, kTouchpad);
    Frame();
    Send(ScriptedVR::Unpress, true, kTouchpad);
    m_vr.Right()->SetThumb(0.0f, 0.0f, 0);
    ASSERT_TRUE(Logic(true)->IsPointerOn());
    EXPECT_EQ(Radial(true)->GetLabel(Radial::kDown), "Turn Off Pointer");
    renderer.Clear(false);
    Frame();
    EXPECT_GT(renderer.GetVertices().size(), withoutPointer);
    // The colour outside a session is measured rather than written down, so the test holds for
    // whatever accent is in use. It is compared again once the client is back in state 0.
    const glm::ivec3 accent = drawnColour();
    for (const int state : {2, 3, 4}) {
        Client().SetState(state);
        EXPECT_EQ(drawnColour(), glm::ivec3(0x33, 0x99, 0xFF)) << state; // 3381759 = 0x3399FF
    }
    Client().SetState(0);
    EXPECT_EQ(drawnColour(), accent);
}

TEST_F(TransformationToolTest, TheGrabIndicatorThickensWhileGrabbingAndHidesWhileCapturing)
{
    OpenMain();
    GeometryRenderer& renderer = *m_core.GetGeometryRenderer();
    renderer.Clear(false);
    Frame();
    // Both hands draw their three arrows.
    ASSERT_EQ(renderer.GetVertices().size(), 36u);
    EXPECT_FLOAT_EQ(renderer.GetVertices()[0].size, 0.001f);
    Send(ScriptedVR::Press, true, kTrigger);
    renderer.Clear(false);
    Frame();
    ASSERT_EQ(renderer.GetVertices().size(), 36u);
    const GlowVertex* right = nullptr;
    // The exact comparison works because the size is passed on as the same constant. The vertex
    // found lies in the renderer's own storage, so the pointer must not be used after the next
    // clear.
    for (const GlowVertex& vertex : renderer.GetVertices())
        if (vertex.size == 0.002f)
            right = &vertex;
    EXPECT_NE(right, nullptr) << "the grabbing hand's shafts";
    Send(ScriptedVR::Unpress, true, kTrigger);

    m_core.GetKeyFrameManager()->SetIsCapturing(true);
    renderer.Clear(false);
    Frame();
    EXPECT_TRUE(renderer.GetVertices().empty()) << "not for the local user while capturing";
    // The renderer is empty at this point, so the 18 vertices come from this one call. An index
    // other than -1 stands for another user, and capturing does not hide that hand.
    Logic(true)->DrawGrabIndicator(4);
    EXPECT_EQ(renderer.GetVertices().size(), 18u) << "another user's hand still shows";
    m_core.GetKeyFrameManager()->SetIsCapturing(false);

    Logic(true)->SetPointSetMode(1);
    renderer.Clear(false);
    // The local hand is drawn directly with -1, and capturing is off again, so the point-set mode
    // alone is what hides the arrows.
    Logic(true)->DrawGrabIndicator(-1);
    EXPECT_TRUE(renderer.GetVertices().empty()) << "point-set mode";
}

TEST_F(TransformationToolTest, AReleaseOnAKeyFrameRecordsIt)
{
    OpenMain();
    KeyFrameManager& keyFrames = *m_core.GetKeyFrameManager();
    LumivoxTest::StandOnWorldStateKeyFrame(keyFrames, m_core.GetWorldState(), 2000, 500);
    // The key frame at 2000 holds for 500, so it covers the times from 2000 up to but not
    // including 2500. A release at 2500 is therefore already off it and must record nothing.
    keyFrames.SetTime(2500, false); // past the hold
    Send(ScriptedVR::Press, true, kTrigger);
    Send(ScriptedVR::Unpress, true, kTrigger);
    EXPECT_FALSE(LumivoxTest::KeyFrameHoldsMarker(keyFrames, 2000)) << "not on a key frame";
    keyFrames.SetTime(2000, false);
    Send(ScriptedVR::Press, true, kTrigger);
    Send(ScriptedVR::Unpress, true, kTrigger);
    EXPECT_TRUE(LumivoxTest::KeyFrameHoldsMarker(keyFrames, 2000));
    // Recording overwrites the key frame that is there: the track still has one entry, at the same
    // time and with the same hold.
    EXPECT_EQ(keyFrames.GetWorldStateTrack()->GetKeyFrameTimes(), (std::map<int, int>{{2000, 500}}));
}

// The flags are set only for a project grabbed on purpose, which takes two
// projects (alone, the main project is grabbed without a choice).
TEST_F(TransformationToolTest, WithTheBoxesHiddenTheTriggerSetsTheSceneAndMoverFlags)
{
    OpenMain();
    OpenAttached();
    ConfigManager::SetBoolVariable("showBoundingBox", false);
    // The tool is fetched once and kept, so the flags are read from the same two components
    // throughout: the scene's first, then the mover's.
    const Toolchain::ToolPtr tool = m_chain->GetActiveTool(m_vr.Right());
    const auto flags = [&tool] {
        return std::make_pair(tool->GetComponent<DefaultToolScene>()->GetFlag(),
                              tool->GetComponent<DefaultToolObjectMover>()->GetFlag());
    };
    // Outside both boxes: nothing held on purpose, the flags stay.
    TipTo(true, glm::vec3(2.5f, 0.0f, 0.0f));
    Send(ScriptedVR::Press, true, kTrigger);
    Frame();
    EXPECT_EQ(flags(), std::make_pair(false, false));
    Send(ScriptedVR::Unpress, true, kTrigger);
    // Inside the main box.
    TipTo(true, glm::vec3(0.0f));
    Send(ScriptedVR::Press, true, kTrigger);
    Frame();
    EXPECT_EQ(flags(), std::make_pair(true, true));
    Send(ScriptedVR::Unpress, true, kTrigger);
    // The release clears both flags at once, with no frame in between.
    EXPECT_EQ(flags(), std::make_pair(false, false));
    EXPECT_FALSE(m_main->GetIsBoundingBoxEnabled()) << "never shown";
    ConfigManager::SetBoolVariable("showBoundingBox", true);
}

} // namespace
} // namespace LumivoxTest
