// The ROI tool's mask phase: what a press, a held trigger and a release ask
// of the renderer in each mask edit mode, the undo pairs of a merge, model
// space, the brush previews and the stroke sent to a session.
#include "RoiToolTestSupport.h"

#include "support/GlmExpect.h"

#include "foundation/Palette.h"
#include "multiplayer/MultiplayerClient.h"
#include "support/TestMultiplayerClient.h"

#include <cstring>

namespace LumivoxTest {
namespace {

// Names the step whose renderer calls a table row compares. Whatever the value, the row presses
// first: kHold then adds one Update and kRelease one release, and for those two the press's own
// calls are dropped, so a row sees the effect of a single step.
enum class TriggerEvent { kPress, kHold, kRelease };

// Runs the table against one recorder, whose settings and the project's mask id carry over between
// rows, so each row sets them again. The release rows show when the probed id is taken: select
// with 5 probed ends on mask 5, while paint with 5 probed stays on 1.
TEST_F(RoiToolTest, EachModeAsksTheRendererForItsPasses)
{
    const struct {
        const char* name;
        int mode;
        bool blockMasks;
        // The mask id the recorder reports under the pointer. Zero means nothing was hit, and a
        // release then leaves the current id alone, as in the delete release that stays on 1.
        uint16_t probed;
        TriggerEvent event;
        // The passes in the order they were asked for, joined by "; ". An empty string means the
        // step must ask for nothing.
        const char* calls;
        // How far the save counter moves. With block masks the paint and delete releases commit
        // blocks instead, so their rows expect 0 where the plain rows expect 1.
        int saves;
        int maskId;
        bool triggerDown;
    } cases[] = {
        {"paint press", kRoiPaint, false, 0, TriggerEvent::kPress, "", 0, 1, true},
        {"paint hold", kRoiPaint, false, 0, TriggerEvent::kHold, "paint 0", 0, 1, true},
        {"paint hold, block masks", kRoiPaint, true, 0, TriggerEvent::kHold, "paint 0; reset block flags", 0, 1, true},
        {"paint release keeps the id", kRoiPaint, false, 5, TriggerEvent::kRelease, "no mask volumes", 1, 1, false},
        {"paint release, block masks", kRoiPaint, true, 5, TriggerEvent::kRelease, "no mask volumes; commit blocks", 0, 1,
         false},
        {"select press", kRoiSelect, false, 0, TriggerEvent::kPress, "probe 0", 0, 1, false},
        {"select press, block masks", kRoiSelect, true, 0, TriggerEvent::kPress, "probe 0; reset block flags", 0, 1,
         false},
        {"select hold", kRoiSelect, false, 0, TriggerEvent::kHold, "", 0, 1, false},
        {"select release", kRoiSelect, false, 5, TriggerEvent::kRelease, "no mask volumes", 0, 5, false},
        {"select release, block masks", kRoiSelect, true, 5, TriggerEvent::kRelease, "no mask volumes", 0, 5, false},
        {"merge press, nothing probed", kRoiMerge, false, 0, TriggerEvent::kPress, "probe 0", 0, 1, true},
        {"merge press, a mask probed", kRoiMerge, false, 3, TriggerEvent::kPress, "probe 1", 0, 1, true},
        {"merge hold", kRoiMerge, false, 3, TriggerEvent::kHold, "probe 1", 0, 1, true},
        {"merge release", kRoiMerge, false, 3, TriggerEvent::kRelease, "no mask volumes", 1, 3, false},
        {"delete press", kRoiDelete, false, 0, TriggerEvent::kPress, "probe 2", 0, 1, true},
        {"delete hold", kRoiDelete, false, 0, TriggerEvent::kHold, "probe 2", 0, 1, true},
        {"delete release", kRoiDelete, false, 0, TriggerEvent::kRelease, "no mask volumes", 1, 1, false},
        {"delete release, block masks", kRoiDelete, true, 4, TriggerEvent::kRelease, "no mask volumes; commit blocks", 0,
         4, false},
        {"dilate press", kRoiDilate, false, 0, TriggerEvent::kPress, "dilate", 0, 1, true},
        {"dilate release", kRoiDilate, false, 7, TriggerEvent::kRelease, "no mask volumes; stop dilating", 1, 1, false},
        {"unknown mode", 9, false, 7, TriggerEvent::kRelease, "no mask volumes", 1, 7, false},
    };
    RecordingMaskPasses& passes = RecordPasses();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LockWithMode(c.mode);
        // Every row starts from mask 1, so an id of 3, 5 or 7 afterwards can only have come from
        // the probe.
        m_project->SetMaskID(1, false);
        passes.blockMasks = c.blockMasks;
        passes.probed = c.probed;
        // Empties the recorder of what the lock, the mask id change and the previous row's closing
        // release may have asked for.
        passes.Take();
        // The counter runs on across rows, so only the difference is compared.
        const int saves = Roi().GetRoiMaskSaveCount();
        EXPECT_TRUE(Press(kRoiTrigger));
        if (c.event != TriggerEvent::kPress)
            passes.Take();
        if (c.event == TriggerEvent::kHold)
            m_logic->Update(0.02f);
        if (c.event == TriggerEvent::kRelease) {
            EXPECT_TRUE(Release(kRoiTrigger));
        }
        EXPECT_EQ(passes.Take(), c.calls);
        EXPECT_EQ(Roi().GetRoiMaskSaveCount() - saves, c.saves);
        EXPECT_EQ(Roi().GetMaskID(), c.maskId);
        EXPECT_EQ(m_logic->GetTriggerDown(), c.triggerDown);
        // Lets the trigger up for the press and hold rows, or the next row would start with it
        // held. It comes after the checks so that its own passes and save are not counted here.
        Release(kRoiTrigger);
    }
}

TEST_F(RoiToolTest, AMeshingRunOrAnUnlockedRoiStopsTheMaskCallbacks)
{
    RecordingMaskPasses& passes = RecordPasses();
    LockWithMode(kRoiSelect);
    // The flag is static and so shared by every instance of the logic. It has to be lowered again
    // before the second press, which then probes with the same mode and lock: the flag alone held
    // back the first.
    RoiToolLogic::s_taskRunning = true;
    Press(kRoiTrigger);
    EXPECT_EQ(passes.Take(), "");
    RoiToolLogic::s_taskRunning = false;
    Press(kRoiTrigger);
    EXPECT_EQ(passes.Take(), "probe 0");
}

// The press pushes the pair (2, 3) and the three updates push (4, 3), (5, 3) and (6, 3). Undo
// takes the newest, 6, and leaves 5, 4 and 2 to be popped in that order.
TEST_F(RoiToolTest, HoldingAMergePushesAnUndoPairEachFrameAndUndoAppliesTheLast)
{
    RecordingMaskPasses& passes = RecordPasses();
    LockWithMode(kRoiMerge);
    passes.probed = 3;
    passes.pair = {2, 3};
    Press(kRoiTrigger);
    for (uint16_t second : {4, 5, 6}) {
        // A different pair before each update makes every push recognisable on the stack.
        passes.pair = {second, 3};
        m_logic->Update(0.02f);
    }
    EXPECT_EQ(passes.Take(), "probe 1; probe 1; probe 1; probe 1");
    m_logic->RefreshRadialMenu();
    EXPECT_EQ(m_radial->GetLabel(RadialMenuComponent::kRight), "Undo");
    ClickRadial(RadialMenuComponent::kRight);
    EXPECT_EQ(passes.Take(), "pair 6,3; mask volumes");
    for (int second : {5, 4, 2})
        EXPECT_EQ(Roi().PopUndoIdPair(), ROIManager::IdPair(second, 3));
    // The pair (0, 0) is what an empty stack returns, so a caller has to treat it as nothing to
    // undo.
    EXPECT_EQ(Roi().PopUndoIdPair(), ROIManager::IdPair(0, 0));
    ClickRadial(RadialMenuComponent::kRight);
    EXPECT_EQ(passes.Take(), "") << "an empty stack undoes nothing";
}

// With a scale of 2 the tip (0.1, 0.2, 0.3) becomes (0.05, 0.1, 0.15) in model space. Radii shrink
// alike: brush size 3 is 0.012 in the world and reaches the renderer as 0.006.
TEST_F(RoiToolTest, ProbesAndBrushesWorkInModelSpace)
{
    m_project->GetTransformation()->SetScale(2.0f);
    RecordingMaskPasses& passes = RecordPasses();
    const glm::vec3 tip(0.1f, 0.2f, 0.3f);
    const glm::vec3 model = m_project->GetTransformation()->WorldToModel(tip);
    ExpectVecNear(model, tip / 2.0f, 1e-4f);
    MoveTipTo(tip);
    LockWithMode(kRoiSelect);
    Press(kRoiTrigger);
    ExpectVecNear(passes.position, model, 1e-5f);
    EXPECT_FLOAT_EQ(passes.radius, 0.002f);

    LockWithMode(kRoiPaint);
    m_logic->SetBrushSize(3);
    Press(kRoiTrigger);
    // The paint pass runs in the update, not in the press, so position and radius are only
    // recorded after this call.
    m_logic->Update(0.02f);
    ExpectVecNear(passes.position, model, 1e-5f);
    EXPECT_FLOAT_EQ(passes.radius, 0.006f);
}

// Palette entries repeat after 16 without falling back to entry 0: mask 17 takes entry 1, mask 16
// keeps entry 16, and entry 0 is left to mask 0. Merge is dim yellow until a mask is probed and
// full yellow afterwards.
TEST_F(RoiToolTest, ThePreviewShowsTheModeTheMaskColourAndTheBrush)
{
    const glm::ivec4 white(255), shaded(191);
    const struct {
        const char* name;
        int mode;
        int maskId;
        bool erase, painting;
        int brushType;
        uint16_t probed;
        // A sphere is a single vertex carrying colour and size. Brush type 2 draws none, so its
        // colour and size are placeholders that are not compared.
        int spheres;
        glm::ivec4 colour;
        float size;
    } cases[] = {
        {"mask 17", kRoiPaint, 17, false, false, 0, 0, 1, GetPaletteColorIntRGBA(1), 0.02f},
        {"mask 16", kRoiPaint, 16, false, false, 0, 0, 1, GetPaletteColorIntRGBA(16), 0.02f},
        {"mask 0", kRoiPaint, 0, false, false, 0, 0, 1, GetPaletteColorIntRGBA(0), 0.02f},
        {"erasing", kRoiPaint, 3, true, false, 0, 0, 1, white, 0.02f},
        {"erasing while painting", kRoiPaint, 3, true, true, 0, 0, 1, shaded, 0.02f},
        {"another brush", kRoiPaint, 3, false, true, 2, 0, 0, {}, 0.0f},
        {"select", kRoiSelect, 3, false, false, 0, 0, 1, {200, 200, 200, 255}, 0.004f},
        {"merge", kRoiMerge, 3, false, false, 0, 0, 1, {51, 51, 0, 255}, 0.004f},
        {"merge, a mask probed", kRoiMerge, 3, false, false, 0, 2, 1, {255, 255, 0, 255}, 0.004f},
        {"delete", kRoiDelete, 3, false, false, 0, 0, 1, {255, 0, 0, 255}, 0.004f},
        {"dilate", kRoiDilate, 3, false, false, 0, 0, 1, {0, 0, 255, 255}, 0.004f},
        {"unknown mode", 7, 3, false, false, 0, 0, 1, {0, 0, 0, 0}, 0.004f},
    };
    RecordingMaskPasses& passes = RecordPasses();
    const glm::vec3 tip(0.1f, -0.1f, 0.2f);
    MoveTipTo(tip);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LockWithMode(c.mode);
        Roi().SetMaskID(static_cast<uint16_t>(c.maskId));
        ConfigManager::SetIntVariable("ROIBrushType", c.brushType);
        passes.probed = c.probed;
        // Erase mode is a toggle that survives from row to row, so it is clicked only when it
        // differs. The row that erases while painting inherits it from the row before, and the
        // next one turns it off.
        if (m_logic->GetEraseMode() != c.erase) {
            m_logic->RefreshRadialMenu();
            ClickRadial(RadialMenuComponent::kDown);
            ASSERT_EQ(m_logic->GetEraseMode(), c.erase);
        }
        if (c.painting)
            Press(kRoiTrigger);
        passes.Take();
        // Clearing after the press leaves exactly one update's preview in the geometry to be
        // counted.
        Geometry().Clear(false);
        m_logic->Update(0.02f);
        if (c.painting) {
            EXPECT_EQ(passes.Take(), std::string(c.erase ? "erase " : "paint ") + std::to_string(c.brushType));
            // Released before the early continue below, or a row without a sphere would leave the
            // trigger held for the next.
            Release(kRoiTrigger);
        }
        const std::vector<GlowVertex>& vertices = Geometry().GetVertices();
        ASSERT_EQ(static_cast<int>(vertices.size()), c.spheres);
        if (c.spheres == 0)
            continue;
        EXPECT_EQ(glm::ivec4(vertices[0].r, vertices[0].g, vertices[0].b, vertices[0].a), c.colour);
        EXPECT_FLOAT_EQ(vertices[0].size, c.size);
        ExpectVecNear(glm::vec3(vertices[0].x, vertices[0].y, vertices[0].z), tip, 1e-5f);
    }
}

TEST_F(RoiToolTest, TheCubeBrushIsPreviewedAsTwelveLitTrianglesAheadOfTheHand)
{
    RecordingMaskPasses& passes = RecordPasses();
    LockWithMode(kRoiPaint);
    ConfigManager::SetIntVariable("ROIBrushType", 1);
    const glm::vec3 tip(0.1f, 0.0f, 0.0f);
    MoveTipTo(tip);
    Geometry().Clear(false);
    m_logic->Update(0.02f);
    EXPECT_EQ(passes.Take(), "cube rotation");
    EXPECT_EQ(m_tool->m_labelVariant, 1) << "the locked labels";
    // Both lists hold 36 entries, 12 triangles of three corners, so no corner is shared between
    // triangles.
    ASSERT_EQ(Geometry().GetTriangles().size(), 36u);
    ASSERT_EQ(Geometry().GetVertices().size(), 36u);
    glm::vec3 low(1e9f), high(-1e9f);
    for (const GlowVertex& v : Geometry().GetVertices()) {
        low = glm::min(low, glm::vec3(v.x, v.y, v.z));
        high = glm::max(high, glm::vec3(v.x, v.y, v.z));
    }
    // A cube of half-edge 0.02 centred on the pointer tip.
    ExpectVecNear(low, tip - 0.02f, 1e-5f);
    // In x the bounds run from 0.08 to 0.12. They equal the half-edge only while the hand is not
    // turned, as a rotated cube would reach further along the axes.
    ExpectVecNear(high, tip + 0.02f, 1e-5f);
}

TEST_F(RoiToolTest, PaintingInASessionSendsTheStrokeWithItsFlagsAndBrushType)
{
    RecordPasses();
    LumivoxTest::TestMultiplayerClient& client = LumivoxTest::InstallTestClient(Core());
    client.SetState(2);
    // Discards whatever is already queued, so the bytes read later come from the menu click and
    // the stroke.
    client.TakeOutgoingUpdate();
    ConfigManager::SetIntVariable("ROIBrushType", 1);
    ConfigManager::SetBoolVariable("eraseCurrentMask", true);
    LockWithMode(kRoiPaint);
    Roi().SetMaskID(9);
    m_logic->RefreshRadialMenu();
    ClickRadial(RadialMenuComponent::kDown);
    ASSERT_TRUE(m_logic->GetEraseMode());
    MoveTipTo(glm::vec3(0.1f, 0.2f, 0.3f));
    Press(kRoiTrigger);
    m_logic->Update(0.02f);
    // The hand's radial menu reports itself in a session too: its 9-byte
    // records are passed over.
    const std::string sent = client.TakeOutgoingUpdate();
    std::string update;
    // Only the two menu records have a known length here. Any other id takes the rest of the
    // buffer, so the stroke must come last: a record behind it would be appended and fail the size
    // check.
    for (size_t at = 0; at + 4 <= sent.size();) {
        uint32_t id = 0;
        // Copied rather than cast, since a record that follows a 9-byte one starts at an unaligned
        // offset.
        std::memcpy(&id, sent.data() + at, 4);
        const size_t size = id == 239 || id == 240 ? 9 : sent.size() - at;
        if (size != 9)
            update += sent.substr(at, size);
        at += size;
    }
    client.SetState(0);
    // The state id, then four floats, the flags and sixteen floats.
    ASSERT_EQ(update.size(), 4u + 84u);
    int32_t stateId = 0;
    float position[4];
    uint32_t flags = 0;
    float rotation[16];
    std::memcpy(&stateId, update.data(), 4);
    std::memcpy(position, update.data() + 4, 16);
    std::memcpy(&flags, update.data() + 20, 4);
    std::memcpy(rotation, update.data() + 24, 64);
    EXPECT_EQ(stateId, 516);
    // The sum is 777: mask id 9 in the low bits, with two separate bits set above it.
    EXPECT_EQ(flags, 512u + 256u + 9u);
    ExpectVecNear(glm::vec3(position[0], position[1], position[2]), glm::vec3(0.1f, 0.2f, 0.3f), 1e-5f);
    EXPECT_FLOAT_EQ(position[3], 0.02f);
    EXPECT_FLOAT_EQ(rotation[15], 1.0f);
}

// The view is shown only when the ROI is locked and the renderer fills carved space. Skipping
// suppresses the mask volumes but leaves the display shown, as the second row has it.
TEST_F(RoiToolTest, TheMaskViewFollowsTheLockAndTheRenderersMaskDisplay)
{
    RecordingMaskPasses& passes = RecordPasses();
    const struct {
        bool locked, fillCarved, skip;
        const char* calls;
        bool shown;
    } cases[] = {
        {true, true, false, "mask volumes", true},
        {true, true, true, "no mask volumes", true},
        {false, true, false, "no mask volumes", false},
        {true, false, false, "no mask volumes", false},
    };
    for (const auto& c : cases) {
        Roi().SetLocked(c.locked);
        passes.fillCarved = c.fillCarved;
        m_logic->RefreshMaskView(true, c.skip);
        EXPECT_EQ(passes.Take(), c.calls);
        EXPECT_EQ(m_scene->GetMaskDisplayRefreshes().back(), std::make_pair(c.shown, true));
    }
}

} // namespace
} // namespace LumivoxTest
